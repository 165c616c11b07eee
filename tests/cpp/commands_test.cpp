/*
 * Tests the command dispatcher by sending commands by name with JSON arguments through
 * dispatch_command and reading what a Probe records. Each test gets a fixture with fake chat
 * services, its own temporary data folder, an AppState and a YarnHost registered with a test app.
 * The Call helper records whether the name was handled, any answer given before dispatch returned,
 * the final answer after waiting for task threads, and how many answers arrived. The tests cover
 * exact name matching, which thread each command answers on, the exact argument-error texts, and
 * what js_log, set_mask, set_interactive and set_ptt_key print and store.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <typeindex>

#include "chat/chat_services.h"
#include "command_probe.h"
#include "common/app_state.h"
#include "main/commands.h"
#include "platform/fake/credentials.h"
#include "yarn/yarn_host.h"

namespace mewlark {
namespace {

using test::Answer;
using test::Probe;

// Members are built in declaration order before the constructor body runs, so data_home is set up
// before state, yarn and app exist, and the chat fakes are installed last.
class Commands : public ::testing::Test {
protected:
    // No command here reaches the network or the desktop's credential store, and commands that
    // keep files (the stomach) work in a data folder of this test's own.
    Commands() {
        chat::ChatServices fakes;
        // Any command that tries to open an HTTP client gets this error, so no test reaches the
        // network.
        fakes.make_client = [](const platform::http::ClientOptions&)
            -> base::Result<std::unique_ptr<platform::http::Client>> { return base::err("no network here"); };
        fakes.store = std::make_shared<platform::fake::CredentialStore>();
        // The installed services are process-wide, so the destructor must reset them for later
        // tests.
        chat::set_chat_services(fakes);
    }
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable array and not a
    // literal.
    std::string data_home = [] {
        char pattern[] = "/tmp/mewlark-commands-XXXXXX";
        std::string dir = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        return dir;
    }();
    ~Commands() override {
        // Resetting to an empty ChatServices keeps these fakes from reaching code run after this
        // fixture.
        chat::set_chat_services({});
        // Removes the folder and everything the stomach commands wrote into it.
        std::filesystem::remove_all(data_home);
    }

    AppState state;
    YarnHost yarn;
    // The app is given state and yarn keyed by the type_index of their types.
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}});

    // Outcome of one dispatch, kept separate so tests can tell an answer given on the calling
    // thread from one given later by a task.
    struct Call {
        bool handled = false;
        std::optional<Answer> at_return;  // answer given before dispatch returned
        std::optional<Answer> answer;     // answer in the end (waits for tasks)
        // More than one answer here would mean a command answered twice.
        int answers = 0;
    };

    // Takes the answer already present right after dispatch, then waits (up to the Probe's
    // five-second default) only if the name was handled. Unknown names never wait, and the count
    // is read last so late answers are included.
    Call call(const std::string& name, const std::string& args_json, const std::string& label = "main") {
        auto probe = std::make_shared<Probe>();
        shell::Invocation inv = test::invocation(name, args_json, probe, label);
        Call c;
        c.handled = dispatch_command(app, inv);
        c.at_return = probe->now();
        if (c.handled) c.answer = probe->wait();
        c.answers = probe->count();
        return c;
    }
};

// Commands that take no arguments and succeed with them.
const std::set<std::string> kAnswerWithoutArguments = {"key_load", "close_yarn", "stomach_list",
                                                       "stomach_flush", "model_ready", "stop_listen",
                                                       "download_page"};

// Commands whose bodies run on a separate task thread. close_yarn, key_load, stomach_list and
// stomach_flush also appear in kAnswerWithoutArguments, so running off the loop and succeeding on
// {} can both hold.
const std::set<std::string> kTaskCommands = {
    "open_yarn",  "close_yarn",         "yarn_ready",   "move_yarn",     "set_yarn_dragging",
    "bat_yarn",   "spawn_poop",         "ask_brain",    "download_asr_model",
    "check_update", "install_update", "key_load", "key_save", "stomach_list",
};
// Off the loop one at a time, in the order asked.
const std::set<std::string> kSerialCommands = {"eat_file", "stomach_restore", "stomach_flush"};


// Case changes, surrounding whitespace, trailing tab or newline, the empty string and near-miss
// names are all unhandled, and dispatch gives no answer of its own for them.
TEST_F(Commands, NamesMatchExactlyAndUnknownOnesAreLeftToTheShell) {
    for (const char* name : {"JS_LOG", "Js_log", " js_log", "js_log ", "jslog", "js_log\n", "",
                             "set_mask2", "open_yarn\t", "OPEN_YARN"}) {
        SCOPED_TRACE(std::string("name [") + name + "]");
        Call c = call(name, R"({"msg":"hi","x":1,"y":2})");
        EXPECT_FALSE(c.handled);
        EXPECT_EQ(c.answers, 0);  // the shell answers "Command X not found"
    }
}

TEST_F(Commands, EveryCommandIsHandledOnItsThreadAndAnsweredOnce) {
    // The table must hold exactly 29 entries. Adding a command means updating this count, the
    // count below and the two sets above.
    ASSERT_EQ(command_table().size(), 29u);
    std::set<std::string> seen;
    for (const CommandEntry& spec : command_table()) {
        const std::string name(spec.name);
        SCOPED_TRACE(name);
        seen.insert(name);
        // Empty arguments: every body answers at once, with an argument error, its refusal or
        // its result.
        Call c = call(name, "{}");
        ASSERT_TRUE(c.handled);
        ASSERT_TRUE(c.answer.has_value());
        EXPECT_EQ(c.answers, 1);
        // Every command outside kAnswerWithoutArguments must refuse empty arguments.
        if (!kAnswerWithoutArguments.count(name)) {
            EXPECT_FALSE(c.answer->ok);
        }
        if (kTaskCommands.count(name) || kSerialCommands.count(name)) {
            // The sets decide the expected RunsOn value. Task and serial commands must answer on a
            // thread other than the test's.
            EXPECT_EQ(spec.runs, kTaskCommands.count(name) ? RunsOn::Task : RunsOn::Serial);
            EXPECT_NE(c.answer->thread, std::this_thread::get_id());
        } else {
            EXPECT_EQ(spec.runs, RunsOn::Loop);
            // Loop commands must answer synchronously on the calling thread, so at_return is
            // already set when dispatch returns.
            ASSERT_TRUE(c.at_return.has_value()) << "a loop command answers before returning";
            EXPECT_EQ(c.answer->thread, std::this_thread::get_id());
        }
    }
    // A count equal to the table size means no two entries share a name.
    EXPECT_EQ(seen.size(), 29u);
}

struct DecodeCase {
    const char* command;
    const char* args;
    const char* error;  // exact rejection text
};

// Errors take the form "invalid args `key` for command `name`: detail". Keys are checked in
// declared order, so only the first bad key is named even when later keys are also wrong. For
// example, cols 38.5 with string rows still reports cols.
TEST_F(Commands, ArgumentErrorsNameTheFirstBadKey) {
    const DecodeCase cases[] = {
        // missing keys, also when the arguments are not an object at all
        {"js_log", "{}", "invalid args `msg` for command `js_log`: command js_log missing required key msg"},
        {"js_log", "[\"hi\"]", "invalid args `msg` for command `js_log`: command js_log missing required key msg"},
        {"js_log", "null", "invalid args `msg` for command `js_log`: command js_log missing required key msg"},
        {"js_log", R"({"Msg":"hi"})", "invalid args `msg` for command `js_log`: command js_log missing required key msg"},
        {"js_log", R"({"msg":5})", "invalid args `msg` for command `js_log`: invalid type: integer `5`, expected a string"},
        {"js_log", R"({"msg":null})", "invalid args `msg` for command `js_log`: invalid type: null, expected a string"},
        // unsigned integers: checked in declared order, before later keys are looked at
        {"set_mask", R"({"cols":2.5})", "invalid args `cols` for command `set_mask`: invalid type: floating point `2.5`, expected u64"},
        {"set_mask", R"({"cols":-1})", "invalid args `cols` for command `set_mask`: invalid value: integer `-1`, expected u64"},
        {"set_mask", R"({"cols":38.5,"rows":"x","scale":"x","mask":"x"})", "invalid args `cols` for command `set_mask`: invalid type: floating point `38.5`, expected u64"},
        {"set_mask", R"({"cols":2.0,"rows":1,"scale":1,"mask":[]})", "invalid args `cols` for command `set_mask`: invalid type: floating point `2.0`, expected u64"},
        {"set_mask", R"({"cols":"3"})", "invalid args `cols` for command `set_mask`: invalid type: string \"3\", expected u64"},
        {"set_mask", R"({"cols":3})", "invalid args `rows` for command `set_mask`: command set_mask missing required key rows"},
        {"set_mask", R"({"cols":3,"rows":2,"scale":true,"mask":[]})", "invalid args `scale` for command `set_mask`: invalid type: boolean `true`, expected f64"},
        {"set_mask", R"({"cols":3,"rows":2,"scale":1,"mask":"111"})", "invalid args `mask` for command `set_mask`: invalid type: string \"111\", expected a sequence"},
        {"set_mask", R"({"cols":3,"rows":2,"scale":1,"mask":["1",1]})", "invalid args `mask` for command `set_mask`: invalid type: integer `1`, expected a string"},
        // booleans take nothing but true and false
        {"set_interactive", R"({"on":1})", "invalid args `on` for command `set_interactive`: invalid type: integer `1`, expected a boolean"},
        {"set_interactive", R"({"on":"true"})", "invalid args `on` for command `set_interactive`: invalid type: string \"true\", expected a boolean"},
        {"set_ptt_key", R"({"key":["F2"]})", "invalid args `key` for command `set_ptt_key`: invalid type: sequence, expected a string"},
        {"key_save", R"({"value":{}})", "invalid args `value` for command `key_save`: invalid type: map, expected a string"},
        // 32-bit signed integers
        {"bat_yarn", R"({"expectedX":1,"expectedY":1,"direction":2147483648})", "invalid args `direction` for command `bat_yarn`: invalid value: integer `2147483648`, expected i32"},
        {"bat_yarn", R"({"expectedX":1,"expectedY":1,"direction":-2147483649})", "invalid args `direction` for command `bat_yarn`: invalid value: integer `-2147483649`, expected i32"},
        {"bat_yarn", R"({"expectedX":1,"expectedY":1,"direction":1.5})", "invalid args `direction` for command `bat_yarn`: invalid type: floating point `1.5`, expected i32"},
        {"bat_yarn", R"({"expectedX":1,"direction":1})", "invalid args `expectedY` for command `bat_yarn`: command bat_yarn missing required key expectedY"},
        {"bat_yarn", R"({"expected_x":1,"expectedY":1,"direction":1})", "invalid args `expectedX` for command `bat_yarn`: command bat_yarn missing required key expectedX"},
        // optional texts: absent or null is fine, anything else is not
        {"install_update", R"({"url":5})", "invalid args `url` for command `install_update`: invalid type: integer `5`, expected a string"},
        {"install_update", R"({"version":false})", "invalid args `version` for command `install_update`: invalid type: boolean `false`, expected a string"},
        // any JSON value, but it must be there
        {"ask_brain", R"({"apiKey":"k","model":"m","messages":[]})", "invalid args `tools` for command `ask_brain`: command ask_brain missing required key tools"},
        {"ask_brain", R"({"apiKey":null,"model":"m","messages":[],"tools":[]})", "invalid args `apiKey` for command `ask_brain`: invalid type: null, expected a string"},
        {"ask_brain", R"({"apiKey":"k","model":"m","messages":[],"tools":[],"request":7})", "invalid args `request` for command `ask_brain`: invalid type: integer `7`, expected a string"},
        // the ball record
        {"yarn_state", R"({"payload":3})", "invalid args `payload` for command `yarn_state`: invalid type: integer `3`, expected struct BallState"},
        {"yarn_state", R"({"payload":[1,2,false,0,0,true]})", "invalid args `payload` for command `yarn_state`: invalid type: sequence, expected struct BallState"},
        {"yarn_state", R"({"payload":{"x":1,"y":2,"held":false,"vy":0,"visible":true}})", "invalid args `payload` for command `yarn_state`: missing field `vx`"},
        {"yarn_state", R"({"payload":{"x":1,"y":"2","held":false,"vx":0,"vy":0,"visible":true}})", "invalid args `payload` for command `yarn_state`: invalid type: string \"2\", expected f64"},
        {"yarn_state", R"({"payload":{"x":1,"y":2,"held":0,"vx":0,"vy":0,"visible":true}})", "invalid args `payload` for command `yarn_state`: invalid type: integer `0`, expected a boolean"},
        // task commands decode inside their task
        {"open_yarn", R"({"y":1})", "invalid args `x` for command `open_yarn`: command open_yarn missing required key x"},
        {"spawn_poop", R"({"x":"1","y":1})", "invalid args `x` for command `spawn_poop`: invalid type: string \"1\", expected f64"},
        {"set_yarn_dragging", R"({"dragging":null})", "invalid args `dragging` for command `set_yarn_dragging`: invalid type: null, expected a boolean"},
    };
    for (const DecodeCase& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " " + k.args);
        // Stdout is captured around each call so the test can prove a rejection prints nothing,
        // including for commands that print on success.
        testing::internal::CaptureStdout();
        Call c = call(k.command, k.args);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(c.handled);
        ASSERT_TRUE(c.answer.has_value());
        EXPECT_FALSE(c.answer->ok);
        EXPECT_EQ(c.answer->error(), k.error);
        EXPECT_EQ(c.answers, 1);
        EXPECT_EQ(out, "") << "a rejected command prints nothing";
    }
    // None of the rejected calls touched the shared state.
    EXPECT_FALSE(state.hit_mask.value.has_value());
    // These defaults (interactive off, ptt key "Grave") are the fixture's starting values, so any
    // change here would come from a rejected call.
    EXPECT_FALSE(state.interactive.load());
    EXPECT_EQ(state.ptt_key->value, "Grave");
}

// The missing key is found inside the task, so the rejection arrives from the task thread rather
// than from dispatch itself. The label "yarn" is passed in place of the default "main".
TEST_F(Commands, TaskCommandWithMissingArgumentIsRejectedFromItsTask) {
    Call c = call("move_yarn", R"({"x":1})", "yarn");
    EXPECT_TRUE(c.handled);
    ASSERT_TRUE(c.answer.has_value());
    EXPECT_NE(c.answer->thread, std::this_thread::get_id());
    EXPECT_EQ(c.answer->error(), "invalid args `y` for command `move_yarn`: command move_yarn missing required key y");
}

// Output is "[mewlark:js] " plus the message unchanged and one newline. Embedded newlines, padding
// and tabs are kept, the empty message still prints the prefix, and extra keys are ignored. The
// answer is always JSON null.
TEST_F(Commands, JsLogWritesTheMessageAsReceived) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"msg":"hello"})", "[mewlark:js] hello\n"},
        {R"({"msg":"first\nsecond"})", "[mewlark:js] first\nsecond\n"},  // only the first line prefixed
        {R"({"msg":"  padded \t"})", "[mewlark:js]   padded \t\n"},
        {R"({"msg":""})", "[mewlark:js] \n"},
        {R"({"msg":"喵","extra":[1,2]})", "[mewlark:js] 喵\n"},
    };
    for (auto [args, line] : cases) {
        SCOPED_TRACE(args);
        testing::internal::CaptureStdout();
        Call c = call("js_log", args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
        ASSERT_TRUE(c.answer.has_value());
        EXPECT_TRUE(c.answer->ok);
        EXPECT_EQ(c.answer->json, "null");
    }
}

// Each mask string becomes one row, with '1' as true and any other character as false. Conversion
// goes by character, not byte: "0é1" gives three entries even though é is two UTF-8 bytes, and "x1
// 1" gives false,true,false,true. Rows and cols are stored as sent, the empty string gives an
// empty row, and the extra key "more" is ignored.
TEST_F(Commands, SetMaskPrintsAndStoresTheConvertedMask) {
    testing::internal::CaptureStdout();
    Call c = call("set_mask", R"({"cols":4,"rows":3,"scale":6.25,"mask":["1011","","0é1","x1 1"],"more":0})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mewlark] set_mask received: 4x3 scale=6.25\n");
    ASSERT_TRUE(c.answer.has_value());
    EXPECT_TRUE(c.answer->ok);
    EXPECT_EQ(c.answer->json, "null");
    ASSERT_TRUE(state.hit_mask.value.has_value());
    const HitMask& m = *state.hit_mask.value;
    EXPECT_EQ(m.cols, 4u);
    EXPECT_EQ(m.rows, 3u);  // stored as sent, not checked against the rows
    EXPECT_EQ(m.scale, 6.25);
    const std::vector<std::vector<bool>> want = {
        {true, false, true, true}, {}, {false, false, true}, {false, true, false, true}};
    EXPECT_EQ(m.mask, want);

    // A refused mask leaves the last good one in place.
    testing::internal::CaptureStdout();
    // cols -1 fails decoding, so nothing is printed and the stored mask is not replaced.
    Call bad = call("set_mask", R"({"cols":-1,"rows":1,"scale":1,"mask":["1"]})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(bad.answer->ok);
    ASSERT_TRUE(state.hit_mask.value.has_value());
    EXPECT_EQ(state.hit_mask.value->mask, want);
}

TEST_F(Commands, SetMaskScaleIsPrintedInShortestPlainDecimal) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.25", "6.25"}, {"5.0", "5"}, {"5", "5"}, {"0", "0"}, {"7.5", "7.5"},
        {"0.30000000000000004", "0.30000000000000004"}, {"1e21", "1000000000000000000000"},
        {"1.5e-7", "0.00000015"}, {"-2.5", "-2.5"}, {"-0.0", "-0"}, {"18446744073709551615", "18446744073709552000"},
    };
    for (auto [scale, shown] : cases) {
        SCOPED_TRACE(scale);
        testing::internal::CaptureStdout();
        Call c = call("set_mask", std::string(R"({"cols":38,"rows":61,"mask":[],"scale":)") + scale + "}");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("[mewlark] set_mask received: 38x61 scale=") + shown + "\n");
        EXPECT_TRUE(c.answer->ok);
    }
}

// Both calls answer ok and print nothing; only the atomic flag changes.
TEST_F(Commands, SetInteractiveStoresTheFlagSilently) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(call("set_interactive", R"({"on":true})").answer->ok);
    EXPECT_TRUE(state.interactive.load());
    EXPECT_TRUE(call("set_interactive", R"({"on":false})").answer->ok);
    EXPECT_FALSE(state.interactive.load());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The new key string replaces the old one whole, without checking it against known key names, and
// the empty string is accepted too. Each change prints "[mewlark] ptt key -> " plus the key.
TEST_F(Commands, SetPttKeyReplacesTheKeyWholeAndUnchecked) {
    EXPECT_EQ(state.ptt_key->value, "Grave");
    // The copied pointer shares the object that set_ptt_key writes into, so the change must show
    // through this handle, as it would for the keyboard poller.
    auto holder = state.ptt_key;  // the keyboard poller's own handle sees the change
    for (const char* key : {"F2", "rcontrol", ""}) {
        SCOPED_TRACE(key);
        testing::internal::CaptureStdout();
        Call c = call("set_ptt_key", std::string(R"({"key":")") + key + "\"}");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("[mewlark] ptt key -> ") + key + "\n");
        EXPECT_EQ(c.answer->json, "null");
        EXPECT_EQ(holder->value, key);
    }
}

}  // namespace
}  // namespace mewlark

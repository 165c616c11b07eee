#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <random>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "chat/chat_services.h"
#include "command_probe.h"
#include "common/app_state.h"
#include "main/commands.h"
#include "platform/fake/credentials.h"
#include "yarn/yarn_host.h"

extern char** environ;

namespace mewlark::chat {
namespace {

namespace fs = std::filesystem;
using shell::Json;

const std::string kService = "com.qv.mewlark";
const std::string kUser = "deepseek_api_key";
const std::string kFirst = "sk-4b1d9e0c7a2f4e6b8d1c3a5e7f9b0d2c";
const std::string kSecond = "sk-c0ffee00d15ea5e0b01dface5eed1e55";

// One command and the answer the key store owes it.
struct Step {
    const char* op;  // "load" or "save"
    std::string value;
    bool ok;
    Json answer;
};

// Fresh store, blanks that keep what is there, trimming, the second key winning.
const std::vector<Step> kLifecycle = {
    {"load", "", true, ""},
    {"save", "   ", true, nullptr},
    {"load", "", true, ""},
    {"save", "  " + kFirst + " \t\n", true, nullptr},
    {"load", "", true, kFirst},
    {"save", " \u3000\t", true, nullptr},
    {"load", "", true, kFirst},
    {"save", kSecond, true, nullptr},
    {"load", "", true, kSecond},
};

Json script_of(const std::vector<Step>& steps, Json settings = Json::object()) {
    Json s = Json::array();
    for (const Step& k : steps)
        s.push_back(std::string(k.op) == "save" || !k.value.empty() ? Json{k.op, k.value} : Json{k.op});
    settings["steps"] = s;
    return settings;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file under dir whose bytes hold the text.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& text) {
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && read_file(e.path()).find(text) != std::string::npos) found.push_back(e.path());
    return found;
}

struct Finished {
    int status = -1;
    std::string out, err;
};

// Runs a program to its end with exactly the given environment; output goes to files, so nothing
// blocks on a full pipe.
Finished run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const fs::path& dir, const std::string& input = "") {
    static int serial = 0;
    const fs::path base = dir / ("run" + std::to_string(++serial));
    std::ofstream(base.string() + ".in") << input;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, (base.string() + ".in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (base.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (base.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    Finished f;
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) == 0) waitpid(pid, &f.status, 0);
    posix_spawn_file_actions_destroy(&fa);
    f.out = read_file(base.string() + ".out");
    f.err = read_file(base.string() + ".err");
    return f;
}

// A throw-away home, runtime and temporary folder for the processes one test starts.
struct Sandbox {
    fs::path root;
    Sandbox() {
        std::string tmpl = (fs::temp_directory_path() / "mewlark-keystore-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        fs::create_directories(root / "home");
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "logs");
        fs::create_directory(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~Sandbox() { fs::remove_all(root); }
    std::vector<std::string> env(const std::string& bus) const {
        const char* path = getenv("PATH");
        return {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + (root / "home").string(),
                "XDG_RUNTIME_DIR=" + (root / "run").string(), "TMPDIR=" + (root / "tmp").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus};
    }
};

// A private session bus with an unlocked keyring on it; the bus is ended with the test, and the
// keyring daemon ends with it.
class SessionBus {
public:
    // keyring false: a bus that neither runs nor can start a Secret Service.
    explicit SessionBus(const Sandbox& box, bool keyring = true) : box_(box) {
        std::vector<std::string> daemon = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"};
        if (!keyring) {
            const fs::path config = box.root / "bus.conf";
            std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << box.root.string()
                                  << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                     "<allow own=\"*\"/></policy></busconfig>";
            daemon = {"dbus-daemon", "--config-file=" + config.string(), "--fork", "--print-address=1", "--print-pid=1"};
        }
        Finished bus = run_program(daemon, box.env(""), box.root / "logs");
        std::istringstream lines(bus.out);
        std::getline(lines, address_);
        lines >> pid_;
        if (address_.empty() || pid_ <= 0) return;
        if (keyring) start_keyring();
        else ready_ = true;
    }
    ~SessionBus() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500 && kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An unlocked keyring takes the Secret Service's name; ready once the name has its owner.
    void start_keyring() {
        ready_ = false;
        run_program({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, box_.env(address_),
                    box_.root / "logs", "throwaway\n");
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until;) {
            Finished q = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                      "string:org.freedesktop.secrets"},
                                     box_.env(address_), box_.root / "logs");
            if (q.out.find("boolean true") != std::string::npos) {
                ready_ = true;
                break;
            }
        }
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
private:
    const Sandbox& box_;
    std::string address_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A process that owns a bus name and never reads a message: calls to the name stay unanswered.
class SilentName {
public:
    SilentName(const Sandbox& box, const std::string& bus, const std::string& name) {
        const std::string out = (box.root / "logs" / "silent.out").string();
        std::vector<std::string> argv = {KEY_STORE_PROBE, "--silent-name", name};
        std::vector<std::string> env = box.env(bus);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        args.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Owned once it says so; it ends with an error status otherwise.
        while (pid_ > 0 && read_file(out).empty()) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        owned_ = pid_ > 0;
    }
    ~SilentName() { end(); }
    // The name is given up with its owner; calls it kept go unanswered.
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool owned() const { return owned_; }

private:
    pid_t pid_ = -1;
    bool owned_ = false;
};

struct ProbeRun {
    Json results;
    Finished process;
};

ProbeRun run_probe(const Sandbox& box, const std::string& bus, const std::vector<Step>& steps,
                   Json settings = Json::object()) {
    static int serial = 0;
    const fs::path script = box.root / ("script" + std::to_string(++serial) + ".json");
    const fs::path results = box.root / ("results" + std::to_string(serial) + ".json");
    std::ofstream(script) << shell::json_text(script_of(steps, std::move(settings)));
    ProbeRun r;
    r.process = run_program({KEY_STORE_PROBE, script.string(), results.string()}, box.env(bus), box.root / "logs");
    const std::string text = read_file(results);
    r.results = text.empty() ? Json() : Json::parse(text);
    return r;
}

void expect_answers(const Json& results, const std::vector<Step>& steps) {
    ASSERT_TRUE(results.is_array());
    ASSERT_EQ(results.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i].op);
        EXPECT_EQ(results[i]["ok"], steps[i].ok);
        EXPECT_EQ(results[i]["answer"], steps[i].answer);
    }
}

Json call_in_process(shell::App app, const Step& step) {
    auto probe = std::make_shared<test::Probe>();
    Json args = Json::object();
    if (std::string(step.op) == "save") args["value"] = step.value;
    shell::Invocation inv(std::string("key_") + step.op, args, "main", probe);
    EXPECT_TRUE(dispatch_command(app, inv));
    auto answer = probe->wait(std::chrono::minutes(1));
    if (!answer) return Json();
    return {{"ok", answer->ok}, {"answer", Json::parse(answer->json)}};
}

class ChatKeyStore : public ::testing::Test {
protected:
    AppState state;
    YarnHost yarn;
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}});
    std::shared_ptr<platform::fake::CredentialStore> store = std::make_shared<platform::fake::CredentialStore>();
    ChatKeyStore() { use({}); }
    void use(KeyPatience patience) {
        ChatServices s;
        s.store = store;
        s.key_patience = patience;
        set_chat_services(s);
    }
    ~ChatKeyStore() override { set_chat_services({}); }
};

TEST_F(ChatKeyStore, CommandsKeepOneTrimmedKeyInTheEntry) {
    Json results = Json::array();
    for (const Step& step : kLifecycle) results.push_back(call_in_process(app, step));
    expect_answers(results, kLifecycle);
    const std::map<std::pair<std::string, std::string>, std::string> stored = {{{kService, kUser}, kSecond}};
    EXPECT_EQ(store->secrets(), stored);
    EXPECT_EQ(store->writes(), 2) << "blank values are never written";

    // A store that cannot be reached: its own text, and the key stored earlier stays.
    const std::string failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
    store->fail_with(failure);
    const std::vector<Step> failing = {{"load", "", false, failure}, {"save", kFirst, false, failure}};
    Json after = Json::array();
    for (const Step& step : failing) after.push_back(call_in_process(app, step));
    expect_answers(after, failing);
    EXPECT_EQ(store->secrets(), stored);
}

TEST_F(ChatKeyStore, StoreErrorsNeverCarryTheKey) {
    store->fail_with("could not store secret " + kFirst + " for " + kUser);
    Json r = call_in_process(app, {"save", "  " + kFirst + "  ", false, nullptr});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["answer"], "could not store secret *** for " + kUser);
}

// A keyring waiting for its unlock prompt: calls say it has not answered yet, a retry joins the
// job it waits for, jobs run in the order asked, and the answers come once it answers.
TEST_F(ChatKeyStore, AKeyringThatHasNotAnsweredIsNeitherNoKeyNorAFailure) {
    store->write({kService, kUser}, kFirst, [](base::Result<void>) {});
    store->hold();
    use({std::chrono::milliseconds(0), std::chrono::hours(1)});
    const std::string yet = "the keyring has not answered yet";
    const std::vector<Step> waiting = {
        {"load", "", false, yet}, {"load", "", false, yet},             // the retry joins the read
        {"save", kSecond, false, yet}, {"save", " " + kSecond, false, yet},  // and the save's retry the save
        {"save", kFirst, false, yet},
    };
    Json results = Json::array();
    for (const Step& step : waiting) results.push_back(call_in_process(app, step));
    expect_answers(results, waiting);
    EXPECT_EQ(store->reads(), 1);
    EXPECT_EQ(store->writes(), 1) << "no save reached the keyring yet: they wait their turn";

    // The keyring answers: the read, then the one write that waited, holding the key saved last.
    store->release();
    use({std::chrono::minutes(1), std::chrono::hours(1)});
    const std::vector<Step> after = {{"load", "", true, kFirst}};
    Json answered = Json::array();
    for (const Step& step : after) answered.push_back(call_in_process(app, step));
    expect_answers(answered, after);
    EXPECT_EQ(store->writes(), 2);
}

TEST_F(ChatKeyStore, PastTheLimitTheAnswerSaysSoAndTheSaveStillLands) {
    store->hold();
    use({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    const std::string silent = "the keyring has not answered within 0 s";
    const std::vector<Step> steps = {{"save", kFirst, false, silent}, {"load", "", false, silent}};
    Json results = Json::array();
    for (const Step& step : steps) results.push_back(call_in_process(app, step));
    expect_answers(results, steps);
    // Not cancelled and not failed: the keyring stores it once it answers.
    store->release();
    const std::map<std::pair<std::string, std::string>, std::string> stored = {{{kService, kUser}, kFirst}};
    EXPECT_EQ(store->secrets(), stored);

    // A newer key saved while the keyring still has the older one: both answers say the keyring
    // has not answered, and however late the keyring answers what it has, the newer key is kept.
    store->hold();
    const std::vector<Step> newer = {{"save", kSecond, false, silent}, {"save", kFirst, false, silent},
                                     {"save", kSecond, false, silent}, {"load", "", false, silent}};
    Json answers = Json::array();
    for (const Step& step : newer) answers.push_back(call_in_process(app, step));
    expect_answers(answers, newer);
    for (auto held = store->held(); !held.empty(); held = store->held()) store->answer(held.size() - 1);
    const std::map<std::pair<std::string, std::string>, std::string> kept = {{{kService, kUser}, kSecond}};
    EXPECT_EQ(store->secrets(), kept);
    EXPECT_EQ(store->most_writes_at_once(), 1);
}

// The page asks again each time it hears that the keyring has not answered yet: the start-up load
// and a pasted key's save, in turn. Each retry joins its own job, so the jobs stay two and each ends
// at its limit; past it the next ask starts afresh, held back by no job gone silent; and the keyring
// that answers at last stores the key. On a clock the test moves by hand, at the real limit.
TEST_F(ChatKeyStore, RetriesInTurnJoinTheirJobsAndAskAfreshPastTheLimit) {
    store->hold();
    auto seconds = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    use({std::chrono::milliseconds(0), std::chrono::seconds(120), [seconds, start] {
             return start + std::chrono::seconds(seconds->load());
         }});
    const std::string yet = "the keyring has not answered yet";
    struct Ask {
        int at;  // seconds on the test's clock
        Step step;
        int reads, writes;  // calls that reached the keyring by then
    };
    std::vector<Ask> asks = {{0, {"load", "", false, yet}, 1, 0}};
    for (int t = 3; t < 116; t += 4) {
        asks.push_back({t, {"save", kFirst, false, yet}, 1, 0});  // behind the load, still unanswered
        asks.push_back({t + 1, {"load", "", false, yet}, 1, 0});
    }
    const std::vector<Ask> after = {
        // Past the load's limit: a fresh read, and the save no longer waits for the silent one.
        {121, {"load", "", false, yet}, 1, 1},
        {122, {"save", kFirst, false, yet}, 1, 1},
        // Past the save's limit: the retry is a fresh write, and the fresh read waits behind the
        // write the keyring still has.
        {124, {"save", kFirst, false, yet}, 1, 1},
    };
    asks.insert(asks.end(), after.begin(), after.end());
    for (const Ask& a : asks) {
        SCOPED_TRACE("at " + std::to_string(a.at) + " s: " + a.step.op);
        seconds->store(a.at);
        EXPECT_EQ(call_in_process(app, a.step), Json({{"ok", a.step.ok}, {"answer", a.step.answer}}));
        EXPECT_EQ(store->reads(), a.reads);
        EXPECT_EQ(store->writes(), a.writes);
    }

    // The keyring answers at last: every call it holds, once each, in the order asked; the key is
    // stored and a load reads it.
    store->release();
    EXPECT_EQ(call_in_process(app, {"load", "", true, kFirst}), Json({{"ok", true}, {"answer", kFirst}}));
    EXPECT_EQ(store->reads(), 3);
    EXPECT_EQ(store->writes(), 2);
    const std::map<std::pair<std::string, std::string>, std::string> stored = {{{kService, kUser}, kFirst}};
    EXPECT_EQ(store->secrets(), stored);
}

// A keyring that holds a write and applies it long after: key A's write held 153 s, key B pasted at
// 125 s. The keyring is never sent B, nor a read, while it has A; once it answers A, B goes, and
// B is the key kept. On a clock the test moves by hand, at the real limit.
TEST_F(ChatKeyStore, AWriteTheKeyringStillHasIsNeverOvertakenByANewerKey) {
    store->hold();
    auto seconds = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    use({std::chrono::milliseconds(0), std::chrono::seconds(120), [seconds, start] {
             return start + std::chrono::seconds(seconds->load());
         }});
    const Json yet = {{"ok", false}, {"answer", "the keyring has not answered yet"}};
    using Calls = std::vector<std::string>;

    EXPECT_EQ(call_in_process(app, {"save", kFirst, false, nullptr}), yet);
    EXPECT_EQ(store->held(), Calls{"write " + kFirst});
    seconds->store(125);  // past A's limit
    EXPECT_EQ(call_in_process(app, {"save", kSecond, false, nullptr}), yet);
    EXPECT_EQ(call_in_process(app, {"load", "", false, nullptr}), yet);
    EXPECT_EQ(store->held(), Calls{"write " + kFirst}) << "B and the read wait until the keyring answers A";
    seconds->store(126);
    EXPECT_EQ(call_in_process(app, {"save", kSecond, false, nullptr}), yet) << "B's retry joins B";

    // The keyring answers whatever else it holds, newest first; then, at 153 s, A at last.
    seconds->store(127);
    while (store->held().size() > 1) store->answer(store->held().size() - 1);
    seconds->store(153);
    store->answer(0);
    EXPECT_EQ(store->held(), Calls{"write " + kSecond}) << "B goes once A is answered";
    store->answer(0);
    const std::map<std::pair<std::string, std::string>, std::string> stored = {{{kService, kUser}, kSecond}};
    EXPECT_EQ(store->secrets(), stored);
    EXPECT_EQ(store->held(), Calls{"read"}) << "the read goes after B";
    store->release();
    EXPECT_EQ(call_in_process(app, {"load", "", true, nullptr}), Json({{"ok", true}, {"answer", kSecond}}));
    EXPECT_EQ(store->most_writes_at_once(), 1);
    EXPECT_EQ(store->writes(), 2);
}

// The bus gives up on a write the keyring may never have had: the page hears that the keyring has
// not answered, and the key is written again before the next read, so that read finds it.
TEST_F(ChatKeyStore, AWriteTheBusGaveUpOnIsSentAgainBeforeTheNextRead) {
    store->hold();
    use({std::chrono::milliseconds(0), std::chrono::hours(1)});
    using Calls = std::vector<std::string>;
    const std::string gave_up = "the keyring has not answered (Timeout was reached)";

    EXPECT_EQ(call_in_process(app, {"save", kFirst, false, nullptr}),
              Json({{"ok", false}, {"answer", "the keyring has not answered yet"}}));
    store->answer(0, gave_up);
    EXPECT_EQ(call_in_process(app, {"load", "", false, nullptr}),
              Json({{"ok", false}, {"answer", "the keyring has not answered yet"}}));
    EXPECT_EQ(store->held(), Calls{"write " + kFirst});
    store->answer(0);
    EXPECT_EQ(store->held(), Calls{"read"});
    store->release();
    EXPECT_EQ(call_in_process(app, {"load", "", true, nullptr}), Json({{"ok", true}, {"answer", kFirst}}));

    // Once a write is answered the keyring has it: later reads write nothing again.
    EXPECT_EQ(store->writes(), 2);
    EXPECT_EQ(call_in_process(app, {"load", "", true, nullptr}), Json({{"ok", true}, {"answer", kFirst}}));
    EXPECT_EQ(store->writes(), 2);
}

// A key command as the page sends it: numbered when made, as the bridge numbers the page's calls
// in the order they come, and run when the test says, as the pool may run them in another order.
struct Sent {
    std::shared_ptr<test::Probe> probe = std::make_shared<test::Probe>();
    shell::Invocation inv;
    Sent(const std::string& op, const std::string& value)
        : inv("key_" + op, op == "save" ? Json{{"value", value}} : Json::object(), "main", probe) {}
    Json run(shell::App app) {
        EXPECT_TRUE(dispatch_command(app, inv));
        auto answer = probe->wait(std::chrono::minutes(1));
        if (!answer) return Json();
        return {{"ok", answer->ok}, {"answer", Json::parse(answer->json)}};
    }
};

// Saves of two or three keys (one saved again at times) against a keyring that answers late, out
// of order, gives up or never answers, the page asking its newest save again at any point and a
// call of an older save overtaken on its way in. The page's side is its rule: only the newest save
// is asked again. Every write the keyring gets holds the newest key saved by then; a save answered
// is in the keyring; once the keyring answers, the next load and a load after a restart read the
// key saved last.
TEST_F(ChatKeyStore, TheKeyKeptIsAlwaysTheOneSavedLast) {
    const std::vector<std::string> keys = {kFirst, kSecond, "sk-3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e"};
    const std::string gave_up = "the keyring has not answered (Timeout was reached)";
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return size_t(random() % n); };
        store = std::make_shared<platform::fake::CredentialStore>();
        store->hold();
        auto seconds = std::make_shared<std::atomic<int>>(0);
        const auto start = std::chrono::steady_clock::now();
        use({std::chrono::milliseconds(0), std::chrono::seconds(120), [seconds, start] {
                 return start + std::chrono::seconds(seconds->load());
             }});
        std::string newest;
        size_t checked = 0;
        std::string trail;
        const size_t steps = 8 + pick(24);
        for (size_t step = 0; step < steps; ++step) {
            const size_t held = store->held().size();
            switch (pick(7)) {
            case 0:
            case 1: {  // a save, now and then overtaking the older save's call on its way in
                const std::string key = keys[pick(keys.size())];
                std::optional<Sent> older;
                if (!newest.empty() && pick(2)) older.emplace("save", newest);
                Sent save("save", key);
                newest = key;
                trail += " save" + key.substr(3, 1);
                save.run(app);
                if (older) {
                    older->run(app);
                    trail += " late";
                }
                break;
            }
            case 2:  // the page asks its newest save again
                if (newest.empty()) break;
                trail += " again";
                if (Json r = Sent("save", newest).run(app); r["ok"] == true) {
                    const auto kept = store->secrets();
                    EXPECT_EQ(kept.empty() ? "" : kept.begin()->second, newest) << trail;
                }
                break;
            case 3:
                trail += " load";
                Sent("load", "").run(app);
                break;
            case 4:  // the keyring answers one call it holds, any of them
                if (!held) break;
                trail += " answer";
                store->answer(pick(held));
                break;
            case 5:  // the bus gives up on one
                if (!held) break;
                trail += " gives-up";
                store->answer(pick(held), gave_up);
                break;
            case 6: {
                const int by = std::vector<int>{1, 5, 40, 130}[pick(4)];
                trail += " +" + std::to_string(by) + "s";
                seconds->fetch_add(by);
                break;
            }
            }
            const std::vector<std::string> sent = store->sent();
            for (; checked < sent.size(); ++checked) {
                if (sent[checked] == "read") continue;
                EXPECT_EQ(sent[checked], "write " + newest) << trail;
            }
        }
        if (newest.empty()) continue;
        // The keyring answers all it has, and the page loads the key; then the program starts again.
        store->release();
        seconds->fetch_add(1);
        EXPECT_EQ(Sent("load", "").run(app), Json({{"ok", true}, {"answer", newest}})) << trail;
        const std::map<std::pair<std::string, std::string>, std::string> kept = {{{kService, kUser}, newest}};
        EXPECT_EQ(store->secrets(), kept) << trail;
        EXPECT_EQ(store->most_writes_at_once(), 1) << trail;
        use({});
        EXPECT_EQ(Sent("load", "").run(app), Json({{"ok", true}, {"answer", newest}})) << trail;
        if (HasFailure()) break;
    }
}

// The real Secret Service (gnome-keyring) on a private session bus, through the key commands in a
// process of their own.
TEST(ChatKeyStoreReal, SecretServiceKeepsOneTrimmedKeyAcrossProcesses) {
    Sandbox box;
    SessionBus bus(box);
    ASSERT_TRUE(bus.ready()) << "no session bus with a Secret Service";

    ProbeRun first = run_probe(box, bus.address(), kLifecycle);
    EXPECT_EQ(first.process.status, 0) << first.process.err;
    expect_answers(first.results, kLifecycle);

    // A later start of the program reads what the earlier one stored.
    const std::vector<Step> again = {{"load", "", true, kSecond}};
    ProbeRun second = run_probe(box, bus.address(), again);
    EXPECT_EQ(second.process.status, 0) << second.process.err;
    expect_answers(second.results, again);

    // The entry is the store's own, found by its service and user.
    Finished lookup = run_program({"secret-tool", "lookup", "server", kService, "user", kUser}, box.env(bus.address()),
                                  box.root / "logs");
    EXPECT_EQ(lookup.out, kSecond);

    // Neither key shows in any output, the panic log or a file of the throw-away home.
    for (const std::string& key : {kFirst, kSecond}) {
        for (const Finished* p : {&first.process, &second.process}) {
            EXPECT_EQ(p->out.find(key), std::string::npos);
            EXPECT_EQ(p->err.find(key), std::string::npos);
        }
        EXPECT_EQ(files_holding(box.root / "home", key), std::vector<std::string>());
        EXPECT_EQ(files_holding(box.root / "tmp", key), std::vector<std::string>());
    }
}

TEST(ChatKeyStoreReal, WithoutSecretServiceTheAnswerSaysNoKeyringRuns) {
    // No session bus at all, and a bus that neither runs nor can start a Secret Service.
    Sandbox box;
    SessionBus bare(box, false);
    ASSERT_TRUE(bare.ready()) << "no session bus";
    for (const std::string& bus : {"unix:path=" + (box.root / "run" / "no-bus").string(), bare.address()}) {
        SCOPED_TRACE(bus);
        ProbeRun run = run_probe(box, bus, {{"load", "", false, nullptr}, {"save", kFirst, false, nullptr}});
        EXPECT_EQ(run.process.status, 0) << run.process.err;
        ASSERT_TRUE(run.results.is_array());
        ASSERT_EQ(run.results.size(), 2u);
        for (const Json& r : run.results) {
            EXPECT_EQ(r["ok"], false);
            ASSERT_TRUE(r["answer"].is_string());
            EXPECT_TRUE(r["answer"].get<std::string>().starts_with("no keyring is available (")) << r["answer"];
            EXPECT_EQ(r["answer"].get<std::string>().find(kFirst), std::string::npos);
        }
        // No fallback: the key is written nowhere.
        EXPECT_EQ(files_holding(box.root / "home", kFirst), std::vector<std::string>());
        EXPECT_EQ(files_holding(box.root / "tmp", kFirst), std::vector<std::string>());
        EXPECT_EQ(run.process.out.find(kFirst), std::string::npos);
        EXPECT_EQ(run.process.err.find(kFirst), std::string::npos);
    }
}

// A name that takes the Secret Service's place on the bus and never answers: the key commands wait
// for it off the event loop, the other commands answer meanwhile, and no answer ever reads as
// "no key stored".
TEST(ChatKeyStoreReal, ASilentSecretServiceHoldsNothingElseAndIsNeverNoKey) {
    Sandbox box;
    SessionBus bus(box, false);
    ASSERT_TRUE(bus.ready()) << "no session bus";
    SilentName silent(box, bus.address(), "org.freedesktop.secrets");
    ASSERT_TRUE(silent.owned()) << "the silent name has no owner";

    // Short calls: each says the keyring has not answered yet.
    const std::string yet = "the keyring has not answered yet";
    const std::vector<Step> quick = {{"load", "", false, yet}, {"save", kFirst, false, yet}};
    ProbeRun first = run_probe(box, bus.address(), quick, {{"per_call_ms", 1500}});
    EXPECT_EQ(first.process.status, 0) << first.process.err;
    expect_answers(first.results, quick);

    // A key_load that outwaits the bus: a js_log sent meanwhile is answered first; then the bus
    // gives up on the name, and the answer says the keyring has not answered, never that no key is
    // stored nor a failure the page would ask a new key for.
    ProbeRun patient = run_probe(box, bus.address(), {{"start_load", "", true, nullptr}, {"log", "", true, nullptr},
                                                      {"finish", "", false, nullptr}},
                                 {{"per_call_ms", 120000}, {"limit_ms", 180000}});
    EXPECT_EQ(patient.process.status, 0) << patient.process.err;
    ASSERT_TRUE(patient.results.is_array());
    ASSERT_EQ(patient.results.size(), 2u) << patient.results;
    EXPECT_EQ(patient.results[0], Json({{"ok", true}, {"pending_answered", false}}));
    EXPECT_EQ(patient.results[1]["ok"], false) << patient.results[1]["answer"];
    ASSERT_TRUE(patient.results[1]["answer"].is_string()) << patient.results[1]["answer"];
    EXPECT_TRUE(patient.results[1]["answer"].get<std::string>().starts_with("the keyring has not answered ("))
        << patient.results[1]["answer"];
}

// The page's way of asking, against a name that never answers: the start-up load and a key pasted
// meanwhile, each asked again in turn, both end at the limit with the keyring-silent text; a retry
// after that starts afresh instead of hearing the old job's end at once.
TEST(ChatKeyStoreReal, AKeyPastedWhileASilentLoadWaitsEndsAtTheLimitAndARetryStartsAfresh) {
    Sandbox box;
    SessionBus bus(box, false);
    ASSERT_TRUE(bus.ready()) << "no session bus";
    SilentName silent(box, bus.address(), "org.freedesktop.secrets");
    ASSERT_TRUE(silent.owned()) << "the silent name has no owner";

    const Json yet = {{"ok", false}, {"answer", "the keyring has not answered yet"}};
    const Json over = {{"ok", false}, {"answer", "the keyring has not answered within 3 s"}};
    // The limit is well inside the bus's own patience with the name, so only the limit ends a call.
    ProbeRun run = run_probe(box, bus.address(), {{"in_turn", kFirst, true, nullptr}, {"save_in_turn", kFirst, true, nullptr}},
                             {{"per_call_ms", 300}, {"limit_ms", 3000}, {"give_up_ms", 60000}});
    EXPECT_EQ(run.process.status, 0) << run.process.err;
    ASSERT_TRUE(run.results.is_array());
    ASSERT_EQ(run.results.size(), 2u) << run.results;
    const Json both = {{"load", {{"first", yet}, {"last", over}}}, {"save", {{"first", yet}, {"last", over}}}};
    EXPECT_EQ(run.results[0], both);
    EXPECT_EQ(run.results[1], Json({{"first", yet}, {"last", over}}));
    EXPECT_EQ(run.process.out.find(kFirst), std::string::npos);
    EXPECT_EQ(run.process.err.find(kFirst), std::string::npos);
}

// A key saved while the Secret Service's name never answers: the bus gives up on the write and the
// page hears that the keyring has not answered. Once a keyring answers on that name, the next load
// writes the key again first, so it reads the key and the keyring keeps it.
TEST(ChatKeyStoreReal, AKeyTheBusGaveUpOnIsStoredOnceAKeyringAnswers) {
    Sandbox box;
    SessionBus bus(box, false);
    ASSERT_TRUE(bus.ready()) << "no session bus";
    SilentName silent(box, bus.address(), "org.freedesktop.secrets");
    ASSERT_TRUE(silent.owned()) << "the silent name has no owner";

    const fs::path go = box.root / "go";
    ProbeRun run;
    std::atomic<bool> over{false};
    std::thread probe([&] {
        run = run_probe(box, bus.address(), {{"save", kFirst, false, nullptr}, {"pause", go.string(), true, nullptr},
                                             {"load", "", true, kFirst}},
                        {{"per_call_ms", 120000}, {"limit_ms", 180000}});
        over = true;
    });
    // Once the save has its answer, a keyring takes the name the silent owner gives up.
    while (!fs::exists(go.string() + ".ready") && !over)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    silent.end();
    bus.start_keyring();
    const bool keyring = bus.ready();
    std::ofstream(go) << "go\n";
    probe.join();
    ASSERT_TRUE(keyring) << "no keyring took the name";

    EXPECT_EQ(run.process.status, 0) << run.process.err;
    ASSERT_TRUE(run.results.is_array());
    ASSERT_EQ(run.results.size(), 2u) << run.results;
    EXPECT_EQ(run.results[0]["ok"], false);
    ASSERT_TRUE(run.results[0]["answer"].is_string()) << run.results[0];
    EXPECT_TRUE(run.results[0]["answer"].get<std::string>().starts_with("the keyring has not answered ("))
        << run.results[0]["answer"];
    EXPECT_EQ(run.results[1], Json({{"ok", true}, {"answer", kFirst}}));
    Finished lookup = run_program({"secret-tool", "lookup", "server", kService, "user", kUser}, box.env(bus.address()),
                                  box.root / "logs");
    EXPECT_EQ(lookup.out, kFirst);
}

}  // namespace
}  // namespace mewlark::chat

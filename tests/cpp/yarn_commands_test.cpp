// The yarn commands through the dispatcher: arguments decoded, then the body runs with the
// calling window's label (here with no windows at all).
#include <gtest/gtest.h>

#include <typeindex>

#include "command_probe.h"
#include "common/app_state.h"
#include "main/commands.h"
#include "yarn/yarn_host.h"

namespace mewlark {
namespace {

TEST(YarnCommands, DecodeThenCheckTheCaller) {
    AppState state;
    YarnHost yarn;
    // The app is built with AppState and YarnHost registered by type, and no windows exist at all.
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}});
    struct Case {
        const char* command;
        const char* args;
        const char* label;
        bool ok;
        const char* answer;  // the value, or the error text
    };
    // Cases show decoding comes first. An x of 3e9 and a direction of INT32_MIN fail as invalid
    // input, while the payload with an extra "spin" field still decodes and reaches the caller
    // check. bat_yarn from main answers false because there is no yarn window.
    const Case cases[] = {
        {"open_yarn", R"({"x":1.5,"y":-2})", "main", true, "null"},  // no main window: a quiet stop
        {"open_yarn", R"({"x":1.5,"y":-2})", "yarn", false, "Only the main window can open yarn"},
        {"open_yarn", R"({"x":3e9,"y":0})", "main", false, "Invalid yarn position"},
        {"close_yarn", "{}", "poop1", false, "Only the main or yarn window can close yarn"},
        {"yarn_ready", "null", "main", false, "Only the yarn window can call this command"},
        {"yarn_state", R"({"payload":{"x":1,"y":2.5,"held":false,"vx":0,"vy":-3.25,"visible":true,"spin":1}})",
         "main", false, "Only the yarn window can call this command"},
        {"yarn_state", R"({"payload":{"x":1,"y":2.5,"held":false,"vx":0,"vy":-3.25,"visible":true}})", "yarn",
         true, "null"},
        {"move_yarn", R"({"x":0,"y":0})", "main", false, "Only the yarn window can call this command"},
        {"set_yarn_dragging", R"({"dragging":true})", "poop1", false, "Only the yarn window can call this command"},
        {"bat_yarn", R"({"expectedX":10,"expectedY":20.5,"direction":-2147483648})", "main", false,
         "Invalid yarn bat request"},
        {"bat_yarn", R"({"expectedX":10,"expectedY":20.5,"direction":1})", "yarn", false, "Only the main window can bat yarn"},
        {"bat_yarn", R"({"expectedX":10,"expectedY":20.5,"direction":1})", "main", true, "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args + " from " + c.label);
        auto probe = std::make_shared<test::Probe>();
        // Each invocation carries its own probe, and the answer, value or error, arrives through
        // it.
        shell::Invocation inv = test::invocation(c.command, c.args, probe, c.label);
        // The assertion requires dispatch to take the invocation; the answer is then awaited on
        // the probe.
        ASSERT_TRUE(dispatch_command(app, inv));
        auto answer = probe->wait();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->ok, c.ok);
        EXPECT_EQ(c.ok ? answer->json : answer->error(), c.answer);
    }
    // None of the calls left the ball visible or an opening pending.
    EXPECT_FALSE(yarn.ball.visible);
    EXPECT_FALSE(yarn.opening);
}

}  // namespace
}  // namespace mewlark

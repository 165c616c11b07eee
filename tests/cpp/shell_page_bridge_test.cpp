// The host end of the page bridge without a page: text that is not JSON, lone surrogates, and
// answers that arrive after their window is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <map>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "shell/internal.h"
#include "shell/window.h"
#include "gui_app.h"

namespace {

using shell::Json;


struct Answer {
    QString id;
    bool ok;
    Json value;
};

// One window's bridge over a core with no event loop of its own; answers are collected once the
// posted calls run.
struct Rig {
    shell::AppImpl* app;
    std::shared_ptr<shell::WindowImpl> window;
    shell::PageBridge* bridge;
    std::vector<Answer> answers;
    std::vector<std::pair<std::string, Json>> seen;  // command, arguments as the handler got them

    Rig() {
        mewlark::test::ensure_gui();
        shell::AppContext ctx;
        ctx.capabilities = {{"all", {"*"}, shell::operation_names(shell::OperationGrant::AnyWindow)}};
        app = new shell::AppImpl(std::move(ctx), {});  // never deleted, as in the program
        app->loop_thread = QThread::currentThread();
        app->handler = [this](shell::App, shell::Invocation& inv) {
            if (inv.command() != "echo") return false;
            seen.emplace_back(inv.command(), inv.args());
            inv.resolve(inv.args());
            return true;
        };
        shell::WindowSpec spec;
        spec.label = "main";
        window = std::make_shared<shell::WindowImpl>(app, spec);
        bridge = new shell::PageBridge(app, window, "main", app);
        window->bridge = bridge;
        QObject::connect(bridge, &shell::PageBridge::answered, bridge, [this](const QString& id, bool ok, const QString& json) {
            answers.push_back({id, ok, Json::parse(json.toStdString())});
        });
    }
    void settle() { QCoreApplication::processEvents(); }
};

TEST(PageBridgeHost, EveryCallIsAnsweredWhateverItsText) {
    Rig r;
    const QString lone = QString(QChar(0xD800));
    r.bridge->invoke("echo", "not json", "a");
    r.bridge->invoke("echo", "", "b");
    r.bridge->invoke("echo", "{\"msg\":\"" + lone + "x\"}", "c");  // raw, not even escaped
    r.bridge->invoke("echo", R"({"msg":"\udfff"})", "d");
    r.bridge->invoke("ec" + lone + "ho", "{}", "e");
    r.bridge->shellOp("event:listen", "{\"event\":", "f");
    r.settle();
    const std::string fffd = "\xEF\xBF\xBD";
    // Exactly one answer per call id (shell operations answer at once, commands a moment later).
    std::map<QString, std::pair<bool, Json>> by_id;
    for (const Answer& a : r.answers) EXPECT_TRUE(by_id.emplace(a.id, std::pair{a.ok, a.value}).second) << a.id.toStdString();
    const std::map<QString, std::pair<bool, Json>> expected = {
        {"a", {true, nullptr}},  // text that is not JSON reads as no arguments
        {"b", {true, nullptr}},
        {"c", {true, Json{{"msg", fffd + "x"}}}},
        {"d", {true, Json{{"msg", fffd}}}},
        {"e", {false, "Command ec" + fffd + "ho not found"}},
        {"f", {false, "missing event name"}},
    };
    EXPECT_EQ(by_id, expected);
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Any page script can send raw text through the channel: arguments past the bounds are refused
// before a command sees them (their copies and their writing recurse once per level).
TEST(PageBridgeHost, ArgumentsPastTheBoundsAreRefused) {
    Rig r;
    const QString deep = QString::fromStdString(R"({"apiKey":"k","model":"m","tools":[],"messages":)" + nested(50'000) + "}");
    r.bridge->invoke("echo", deep, "deep");
    r.bridge->invoke("echo", QString::fromStdString(R"({"messages":)" + nested(127) + "}"), "ok");
    r.bridge->invoke("echo", "\"" + QString(16 << 20, QChar('x')) + "\"", "large");
    r.bridge->shellOp("event:listen", deep, "op");
    r.settle();
    std::map<QString, std::pair<bool, Json>> by_id;
    for (const Answer& a : r.answers) by_id.emplace(a.id, std::pair{a.ok, a.value});
    const std::map<QString, std::pair<bool, Json>> expected = {
        {"deep", {false, "invalid args for command `echo`: JSON nested deeper than 128 levels"}},
        {"ok", {true, Json{{"messages", Json::parse(nested(127))}}}},
        {"large", {false, "invalid args for command `echo`: JSON text longer than 16777216 bytes"}},
        {"op", {false, "invalid args for operation `event:listen`: JSON nested deeper than 128 levels"}},
    };
    EXPECT_EQ(by_id, expected);
    ASSERT_EQ(r.seen.size(), 1u) << "refused arguments never reach a command";
}

TEST(PageBridgeHost, AnswersAfterTheWindowIsGoneGoNowhere) {
    Rig r;
    // A task command: the invocation leaves the loop and is answered from another thread.
    std::optional<shell::Invocation> held;
    r.app->handler = [&](shell::App, shell::Invocation& inv) {
        held.emplace(std::move(inv));
        return true;
    };
    r.bridge->invoke("slow", "{}", "late-1");
    ASSERT_TRUE(held);
    // The window closes: its bridge and page are deleted, the shell forgets the window.
    r.window->alive = false;
    delete r.bridge;
    r.window.reset();
    std::thread([&] { held->resolve(Json("late")); }).join();
    r.settle();
    EXPECT_TRUE(r.answers.empty());
    EXPECT_TRUE(held->answered());
}

}  // namespace

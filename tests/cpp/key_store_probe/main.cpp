// Runs key_load / key_save against the desktop's real credential store, in a process of its own so
// the test can start and end the session bus around it. Usage: key_store_probe SCRIPT RESULTS, where
// SCRIPT is {"per_call_ms": n, "limit_ms": n, "give_up_ms": n (all optional), "steps": [...]} with the steps
//   ["load"], ["save", value]   the command, waited for; result {"ok": bool, "answer": JSON}
//   ["start_load"]              key_load left running; no result of its own
//   ["log"]                     js_log, waited for; result {"ok": bool, "pending_answered": bool}
//                               (whether the running key_load had answered when js_log did)
//   ["finish"]                  waits for the running key_load; its result as for ["load"]
//   ["in_turn", value]          as the page asks with a key pasted while its start-up key_load
//                               waits: key_load, and once that has said the keyring has not
//                               answered yet, key_save with value; each asked again at once while it
//                               says so; result {"load": {"first", "last"}, "save": {...}}, each
//                               answer as for ["load"] (last null if still asked after give_up_ms)
//   ["save_in_turn", value]     key_save alone in the same way; result {"first", "last"}
//   ["pause", path]             makes path + ".ready", then waits until path exists; no result
// RESULTS receives the results in order. It prints nothing itself.
// key_store_probe --silent-name NAME owns NAME on the session bus and never reads a message.
#include <QCoreApplication>
#include <QDBusConnection>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <typeindex>
#include <unistd.h>

#include "../command_probe.h"
#include "chat/chat_services.h"
#include "common/app_state.h"
#include "common/log.h"
#include "main/commands.h"
#include "yarn/yarn_host.h"

namespace {

using shell::Json;
constexpr auto kLong = std::chrono::minutes(5);
const std::string kYet = "the keyring has not answered yet";

Json answer_of(const std::optional<mewlark::test::Answer>& a) {
    if (!a) return Json();
    return {{"ok", a->ok}, {"answer", Json::parse(a->json)}};
}

// One command asked again each time it says the keyring has not answered yet.
struct InTurn {
    std::string name;
    Json args;
    std::shared_ptr<mewlark::test::Probe> running;
    Json first, last;
    bool over = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--silent-name") {
        QCoreApplication qapp(argc, argv);
        if (!QDBusConnection::sessionBus().registerService(QString::fromLocal8Bit(argv[2]))) return 5;
        std::printf("owned\n");
        std::fflush(stdout);
        for (;;) pause();  // the bus keeps every call for us; none is ever read
    }
    if (argc != 3) return 2;
    mewlark::install_panic_hook();
    QCoreApplication qapp(argc, argv);
    mewlark::AppState state;
    mewlark::YarnHost yarn;
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(mewlark::AppState)), &state}, {std::type_index(typeid(mewlark::YarnHost)), &yarn}});

    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const Json script = Json::parse(text.str());
    mewlark::chat::ChatServices services;
    if (script.contains("per_call_ms"))
        services.key_patience.per_call = std::chrono::milliseconds(script["per_call_ms"].get<long>());
    if (script.contains("limit_ms"))
        services.key_patience.limit = std::chrono::milliseconds(script["limit_ms"].get<long>());
    mewlark::chat::set_chat_services(services);

    auto call = [&](const std::string& name, Json args) {
        auto probe = std::make_shared<mewlark::test::Probe>();
        shell::Invocation inv(name, std::move(args), "main", probe);
        if (!mewlark::dispatch_command(app, inv)) std::_Exit(3);
        return probe;
    };
    const auto give_up = std::chrono::milliseconds(script.value("give_up_ms", 300000L));
    // Asks each command again while it says "yet", all in turn, until none does or give_up passes.
    auto in_turn = [&](std::vector<InTurn>& asks) {
        const auto until = std::chrono::steady_clock::now() + give_up;
        for (auto& a : asks)
            if (!a.over) a.running = call(a.name, a.args);
        while (std::chrono::steady_clock::now() < until) {
            bool asking = false;
            for (auto& a : asks) {
                if (a.over) continue;
                asking = true;
                const auto answer = a.running->now();
                if (!answer) continue;
                if (a.first.is_null()) a.first = answer_of(answer);
                if (!answer->ok && answer->error() == kYet) {
                    a.running = call(a.name, a.args);
                } else {
                    a.last = answer_of(answer);
                    a.over = true;
                }
            }
            if (!asking) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    Json results = Json::array();
    std::shared_ptr<mewlark::test::Probe> running;
    for (const Json& step : script["steps"]) {
        const std::string op = step.at(0).get<std::string>();
        if (op == "load" || op == "save") {
            Json args = Json::object();
            if (op == "save") args["value"] = step.at(1);
            results.push_back(answer_of(call("key_" + op, args)->wait(kLong)));
        } else if (op == "start_load") {
            running = call("key_load", Json::object());
        } else if (op == "log") {
            auto logged = call("js_log", {{"msg", "probe"}})->wait(kLong);
            results.push_back({{"ok", logged && logged->ok}, {"pending_answered", running && running->now().has_value()}});
        } else if (op == "finish") {
            results.push_back(running ? answer_of(running->wait(kLong)) : Json());
        } else if (op == "in_turn") {
            std::vector<InTurn> asks = {{"key_load", Json::object()}};
            const auto first = call("key_load", Json::object())->wait(kLong);
            asks[0].first = answer_of(first);
            if (first && !first->ok && first->error() == kYet) asks.push_back({"key_save", {{"value", step.at(1)}}});
            else {
                asks[0].last = asks[0].first;
                asks[0].over = true;
            }
            in_turn(asks);
            Json r = Json::object();
            for (const auto& a : asks) r[a.name == "key_load" ? "load" : "save"] = {{"first", a.first}, {"last", a.last}};
            results.push_back(r);
        } else if (op == "pause") {
            const std::string go = step.at(1).get<std::string>();
            std::ofstream(go + ".ready") << "ready\n";
            while (access(go.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (op == "save_in_turn") {
            std::vector<InTurn> asks = {{"key_save", {{"value", step.at(1)}}}};
            in_turn(asks);
            results.push_back({{"first", asks[0].first}, {"last", asks[0].last}});
        }
    }
    std::ofstream(argv[2]) << shell::json_text(results);
    std::fflush(nullptr);
    _exit(0);  // a keyring job may still wait for its answer
}

// Runs key_load / key_save against the desktop's real credential store, in a process of its own so
// the test can start and end the session bus around it. Usage: key_store_probe SCRIPT RESULTS, where
// SCRIPT is a JSON list of ["load"] and ["save", value] steps; RESULTS receives one
// {"ok": bool, "answer": JSON} per step. It prints nothing itself.
#include <QCoreApplication>
#include <fstream>
#include <sstream>
#include <typeindex>

#include "../command_probe.h"
#include "common/app_state.h"
#include "common/log.h"
#include "main/commands.h"
#include "yarn/yarn_host.h"

int main(int argc, char** argv) {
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
    const shell::Json script = shell::Json::parse(text.str());
    shell::Json results = shell::Json::array();
    for (const shell::Json& step : script) {
        const std::string op = step.at(0).get<std::string>();
        auto probe = std::make_shared<mewlark::test::Probe>();
        shell::Json args = shell::Json::object();
        if (op == "save") args["value"] = step.at(1);
        shell::Invocation inv("key_" + op, args, "main", probe);
        if (!mewlark::dispatch_command(app, inv)) return 3;
        auto answer = probe->now();  // loop commands answer before returning
        if (!answer) return 4;
        results.push_back({{"ok", answer->ok}, {"answer", shell::Json::parse(answer->json)}});
    }
    std::ofstream(argv[2]) << shell::json_text(results);
    return 0;
}

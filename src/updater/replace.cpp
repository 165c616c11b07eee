#include "updater/replace.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "updater/update_texts.h"

namespace mewlark::updater {

bool is_update_start(int argc, char** argv) {
    return argc == 4 && argv[1] == kArgP && argv[2] == kArgUpdate && argv[3] == kArgR;
}

int replace_installed(::platform::UpdateHandover& handover, std::chrono::milliseconds limit,
                      const std::function<void(std::string_view failure)>& report) {
    const auto told = handover.told();
    if (!told) {
        report("update: started with the update switches but not told which program to replace");
        return 2;
    }
    if (!handover.wait_for_end(told->starter, limit)) {
        // It still runs: replacing its file or starting a second one would leave two cats.
        report("update: the program to replace (process " + std::to_string(told->starter) + ") did not end within " +
               std::to_string(limit.count()) + " ms; nothing was replaced");
        return 3;
    }
    if (auto r = handover.replace(handover.running_program(), told->target); !r) {
        auto again = handover.start(told->target);
        report("update: could not replace " + told->target.string() + ": " + r.error() +
               (again ? std::string("; the old program was started again")
                      : "; the old program could not be started again: " + again.error()));
        return 1;
    }
    if (auto r = handover.start(told->target); !r) {
        report("update: replaced " + told->target.string() + " but could not start it: " + r.error());
        return 1;
    }
    return 0;
}

void update_main() {
    install_panic_hook();
    init_console();
    auto handover = ::platform::make_update_handover();
    const int code = replace_installed(*handover, kStarterEndLimit, [](std::string_view failure) { MEWLARK_PANIC(failure); });
    std::exit(code);
}

}  // namespace mewlark::updater

#include "updater/replace.h"

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "updater/update_texts.h"

namespace mewlark::updater {

bool is_update_start(int argc, char** argv) {
    return argc == 4 && argv[1] == kArgP && argv[2] == kArgUpdate && argv[3] == kArgR;
}

int replace_installed(platform::UpdateHandover& handover, std::chrono::milliseconds limit,
                      const std::function<void(std::string_view text)>& report) {
    const auto told = handover.told();
    if (!told) {
        report("update: started with the update switches but not told which program to replace");
        return kNotTold;
    }
    // The old program runs on meanwhile: until it hears from us, a failure leaves it the cat.
    if (auto r = handover.replace(handover.running_program(), told->target); !r) {
        report("update: could not replace " + told->target.string() + ": " + r.error() + "; the running program stays");
        return kNotReplaced;
    }
    // A starter that cannot hear it any more has gone already; either way the new program is the cat now.
    (void)handover.tell_replaced();
    if (!handover.wait_for_end(told->starter, limit)) {
        report("update: the old program (process " + std::to_string(told->starter) + ") did not end within " +
               std::to_string(limit.count()) + " ms of being told; it was ended");
        handover.end(told->starter);
        (void)handover.wait_for_end(told->starter, limit);
    }
    if (auto r = handover.start_replaced(); !r) {
        report("update: replaced " + told->target.string() + " but could not start it: " + r.error());
        return kNotStarted;
    }
    return 0;
}

void update_main() {
    install_panic_hook();
    init_console();
    auto handover = platform::make_update_handover();
    const int code = replace_installed(*handover, kStarterEndLimit, [](std::string_view text) { log_failure(text); });
    std::exit(code);
}

}  // namespace mewlark::updater

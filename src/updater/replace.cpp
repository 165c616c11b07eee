#include "updater/replace.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/endpoints.h"
#include "common/log.h"
#include "updater/update_texts.h"
#include "updater/updater.h"
#include "platform/process.h"

namespace mewlark::updater {
namespace {

void to_error_output(std::string_view text) { host_err(text); }

}  // namespace

void test_stop(std::string_view step) {
    const std::string steps = test_text("MEWLARK_TEST_UPDATE_STOP");
    for (size_t at = 0; at <= steps.size();) {
        const size_t comma = std::min(steps.find(',', at), steps.size());
        if (std::string_view(steps).substr(at, comma - at) == step) ::raise(SIGSTOP);
        at = comma + 1;
    }
}

bool is_update_start(int argc, char** argv) {
    return argc == 4 && argv[1] == kArgP && argv[2] == kArgUpdate && argv[3] == kArgR;
}

std::chrono::milliseconds handover_limit() {
    return std::chrono::milliseconds(test_milliseconds("MEWLARK_TEST_HANDOVER_MS").value_or(platform::kHandoverLimit.count()));
}

int replace_installed(platform::UpdateHandover& handover, const std::function<void(std::string_view text)>& report) {
    const auto told = handover.told();
    if (!told) {
        report("update: started with the update switches but not told which program to replace");
        return kNotTold;
    }
    using Refusal = platform::UpdateHandover::Refusal;
    auto refuse = [&](const std::string& why, const std::string& line, Refusal kind = Refusal::Failed) {
        handover.tell_refused(why, kind);
        report(line);
    };
    // Held before anything is told: the old program is waited for and ended as itself.
    if (auto r = handover.watch(told->starter); !r) {
        refuse(r.error(), "update: cannot watch the old program: " + r.error() + "; the running program stays");
        return kNotReplaced;
    }
    // The old program runs on meanwhile: until the coming cat reports, a failure leaves it the cat.
    if (auto r = handover.replace(handover.running_program(), told->target, told->checked); !r) {
        refuse(r.error(), "update: could not replace " + told->target.string() + ": " + r.error() + "; the running program stays",
               r.failure().kind);
        return kNotReplaced;
    }
    test_stop("replaced");
    if (auto r = handover.start_coming_cat(); !r) {
        refuse(r.error(), "update: replaced " + told->target.string() + " but could not start it: " + r.error() +
                              "; the running program stays, the new one starts next time");
        return kNotStarted;
    }
    return 0;
}

void finish_handover(platform::UpdateHandover& handover, std::chrono::milliseconds limit,
                     const std::function<void(std::string_view text)>& report) {
    // This process runs the installed file, which is the newer one: the old program may end now. A
    // starter that cannot hear it any more has gone already.
    (void)handover.tell_replaced();
    if (!handover.wait_for_end(limit)) {
        report("update: the old program did not end within " + platform::limit_text(limit) + " of being told; it was ended");
        handover.end();
        (void)handover.wait_for_end(limit);
    }
    if (auto r = handover.start_cat(); !r) {
        report("update: could not start the installed program anew: " + r.error());
        // This process goes on as the cat.
        handover.fall_back();
    }
}

void update_main() {
    install_panic_hook();
    init_console();
    auto handover = platform::make_update_handover();
    std::exit(replace_installed(*handover, to_error_output));
}

void ending_main() {
    const auto ending = platform::update_ending();
    if (!ending) return;
    test_stop("ending");
    const auto went = platform::last_look(ending->coming_cat);
    // The newer program runs as the installed one: it is the cat from here.
    if (!went) platform::exit_now(0);
    // It has gone, after this program had closed: this one comes back as it was, as the cat, and
    // the newer version starts next time.
    init_console();
    host_err("update: the newer program " + *went + " as this program ended; this one runs again, and the new version " +
             ending->installed + " starts next time");
    installed_next().set(ending->installed);
}

void handover_main() {
    auto handover = platform::make_update_handover();
    if (!handover->coming_cat()) return;
    init_console();
    finish_handover(*handover, handover_limit(), to_error_output);
}

}  // namespace mewlark::updater

#pragma once
// The newer program started as the installer (Linux form): it does not open a cat. It puts its own
// file in place of the installed one while the old program still runs, tells the old program so, waits
// for it to end and becomes the installed program. When it fails before telling, the old program
// stays and shows the failure.
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/installer.h"

namespace mewlark::updater {

// How long the old program may take to end once told; past it, it is ended.
inline constexpr std::chrono::milliseconds kStarterEndLimit{30'000};

// The replace step's exit codes (the old program logs them).
inline constexpr int kNotTold = 2;       // not started by a program that handed over
inline constexpr int kNotReplaced = 3;   // the installed file is untouched; the old program stays
inline constexpr int kNotStarted = 4;    // replaced, but the new program could not be started

// Whether the command line is the installer's: the program followed by "/P", "/UPDATE", "/R".
bool is_update_start(int argc, char** argv);

// Runs the replacement and answers the process's exit code; on success it does not return (it has
// become the installed program), except with a fake handover, where it answers 0. Failures and
// notes go to report.
int replace_installed(platform::UpdateHandover& handover, std::chrono::milliseconds limit,
                      const std::function<void(std::string_view text)>& report);

// The process's whole life in that mode; what it reports goes to the panic log.
[[noreturn]] void update_main();

}  // namespace mewlark::updater

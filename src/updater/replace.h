#pragma once
// The newer program started as the installer (Linux form): it does not open a cat, it waits for the
// program that started it to end, puts its own file in place of that program's and starts it again.
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/installer.h"

namespace mewlark::updater {

// The starter waits 400 ms before it ends; this leaves room for a slow machine.
inline constexpr std::chrono::milliseconds kStarterEndLimit{30'000};

// Whether the command line is the installer's: the program followed by "/P", "/UPDATE", "/R".
bool is_update_start(int argc, char** argv);

// Runs the replacement and answers the process's exit code. A failure is given to report (last, after
// the old program has been started again where it had ended). Without a handover, or while the
// starter still runs, nothing is replaced and nothing started.
int replace_installed(::platform::UpdateHandover& handover, std::chrono::milliseconds limit,
                      const std::function<void(std::string_view failure)>& report);

// The process's whole life in that mode; failures go to the panic log.
[[noreturn]] void update_main();

}  // namespace mewlark::updater

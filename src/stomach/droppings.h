#pragma once
// Dropping windows: tiny independent windows that each show one steaming pile.
#include <chrono>
#include <cstdint>
#include <string>

#include "shell/app.h"

namespace mewlark {

// The window of one dropping made at `now`, top-left at (x, y) in logical pixels.
shell::WindowSpec dropping_window(std::chrono::system_clock::time_point now, double x, double y);
// Builds it and logs where; the shell's error text when it cannot be built.
shell::Result<void> spawn_dropping(shell::App app, std::chrono::system_clock::time_point now, double x, double y);
// Closes the window whose page called.
shell::Result<void> close_calling_window(shell::App app, const std::string& label);

}  // namespace mewlark

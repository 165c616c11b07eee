#pragma once
// The process's start: wires the host together and hands the main thread to the event loop.
#include <cstddef>
#include <functional>

namespace mewlark {

[[noreturn]] void app_main(int argc, char** argv);

// Runs fn on a new thread with the given stack size and waits for it. On failure to start the
// thread, returns the system's error number (0 on success).
int run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace mewlark

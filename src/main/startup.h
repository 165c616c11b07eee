#pragma once
// The process's start: wires the host together and hands the main thread to the event loop.
#include <cstddef>
#include <functional>

#include "platform/process.h"
#include "base/result.h"

namespace mewlark {

[[noreturn]] void app_main(int argc, char** argv);

// The application could not be built or started: a panic with the cause.
[[noreturn]] void run_failed(const base::Error& e);

// Runs fn on a new thread with the given stack size and waits for it (platform/process.h).
using platform::run_on_thread_with_stack;

}  // namespace mewlark

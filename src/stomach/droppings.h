#pragma once
// Dropping windows: tiny independent windows that each show one steaming pile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/heap.h"
#include "shell/app.h"

namespace mewlark {

// The window of one dropping made at `now`, top-left at (x, y) in logical pixels.
shell::WindowSpec dropping_window(std::chrono::system_clock::time_point now, double x, double y);
// Builds it and logs where; the shell's error text when it cannot be built.
base::Result<void> spawn_dropping(shell::App app, std::chrono::system_clock::time_point now, double x, double y);
// Closes the window whose page called; the memory its view and page freed goes back to the system
// once closes have settled.
base::Result<void> close_calling_window(shell::App app, const std::string& label);

// Gives the heap's free pages back `settle` after the last of a run of window closes: a closed
// window's view and page are deleted on later turns of the loop, and the allocator would keep the
// pages they freed for good (megabytes after a few droppings came and went).
class HeapReturn {
public:
    using Clock = std::chrono::steady_clock;
    using Runner = std::function<void(std::function<void()>)>;
    HeapReturn(platform::Heap& heap, Clock::duration settle, std::function<Clock::time_point()> now,
               std::function<void(Clock::time_point)> sleep_until);
    // A window was closed. `run` starts the wait off the event loop; one wait serves a whole run.
    void closed(const Runner& run);

private:
    void wait_then_release();

    platform::Heap& heap_;
    const Clock::duration settle_;
    std::function<Clock::time_point()> now_;
    std::function<void(Clock::time_point)> sleep_until_;
    std::mutex lock_;
    Clock::time_point due_{};
    bool waiting_ = false;
};

}  // namespace mewlark

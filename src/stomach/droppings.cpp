/*
 * Builds the small borderless windows that each show one dropping, closes the window whose page
 * called, and then gives the heap's free pages back to the system. spawn_dropping checks that the
 * coordinates fit, builds the window from dropping_window and logs where it went.
 * close_calling_window closes a window by its label, then notifies one HeapReturn that is shared
 * by the whole process. Each notice pushes the shared due time later and starts at most one
 * waiting task. That task sleeps until the latest due time and then releases the free pages, with
 * due_ and waiting_ guarded by lock_.
 */
#include "stomach/droppings.h"

#include <thread>
#include <utility>

#include "base/int32.h"
#include "common/log.h"
#include "stomach/stomach_texts.h"

namespace mewlark {

namespace text = stomach_text;

shell::WindowSpec dropping_window(std::chrono::system_clock::time_point now, double x, double y) {
    // Milliseconds since the epoch make the label, and a clock before the epoch counts as 0, so a
    // clock reading 1500 ms gives the label text followed by "1500".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    shell::WindowSpec window;
    window.label = std::string(text::kPoopLabel) + std::to_string(ms < 0 ? 0 : ms);
    window.page = std::string(text::kPoopPage);
    window.width = 56;
    window.height = 56;
    window.position = std::make_pair(x, y);
    window.visible = true;
    window.focus = false;
    window.transparent = true;
    window.decorations = false;
    window.shadow = false;
    window.always_on_top = true;
    window.skip_taskbar = true;
    window.resizable = false;
    window.owner.clear();  // independent: stays when the cat is hidden
    return window;
}

base::Result<void> spawn_dropping(shell::App app, std::chrono::system_clock::time_point now, double x, double y) {
    // The window's corner becomes whole pixels; a number that cannot is refused before that.
    if (!base::rounded_int32(x) || !base::rounded_int32(y)) return base::err(std::string(text::kPoopPlace));
    auto w = app.create_window_blocking(dropping_window(now, x, y));
    if (!w) return base::err(w.error());
    host_out(std::string(text::kPoopLog) + shortest_decimal(x) + std::string(text::kPoopLogSep) + shortest_decimal(y));
    return {};
}

base::Result<void> close_calling_window(shell::App app, const std::string& label) {
    auto w = app.window(label);
    if (!w) return base::err("window `" + label + "` not found");
    auto r = w->close_blocking();
    if (!r) return r;
    // Never destroyed: a wait may still be asleep on a worker thread while the process ends.
    static auto* const heap_return = new HeapReturn(
        *platform::make_heap().release(), std::chrono::seconds(3), [] { return HeapReturn::Clock::now(); },
        [](HeapReturn::Clock::time_point t) { std::this_thread::sleep_until(t); });
    heap_return->closed([app](std::function<void()> fn) { app.spawn_task(std::move(fn)); });
    return {};
}

HeapReturn::HeapReturn(platform::Heap& heap, Clock::duration settle, std::function<Clock::time_point()> now,
                       std::function<void(Clock::time_point)> sleep_until)
    : heap_(heap), settle_(settle), now_(std::move(now)), sleep_until_(std::move(sleep_until)) {}

void HeapReturn::closed(const Runner& run) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Every close moves the release later: with a 3 s settle, closes at 0 s and 2 s release
        // once, at 5 s.
        due_ = now_() + settle_;
        // The running wait_then_release reads due_ again after each sleep, so it picks up this
        // later time.
        if (waiting_) return;  // the running wait sees the later time
        waiting_ = true;
    }
    run([this] { wait_then_release(); });
}

void HeapReturn::wait_then_release() {
    for (;;) {
        Clock::time_point due;
        {
            std::lock_guard<std::mutex> g(lock_);
            due = due_;
            // waiting_ is cleared under the same lock that closed() checks, so a close after this
            // point starts a fresh wait instead of being missed.
            if (now_() >= due) {
                waiting_ = false;
                break;
            }
        }
        // The sleep happens outside the lock so closed() can push due_ meanwhile, and the loop
        // then checks again.
        sleep_until_(due);
    }
    heap_.release_free_pages();
}

}  // namespace mewlark

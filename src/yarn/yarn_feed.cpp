#include "yarn/yarn_feed.h"

#include <cmath>

#include "yarn/yarn_ops.h"

namespace mewlark {

void YarnFeed::run_once() {
    const uint64_t generation = host_.generation.load();
    if (generation != seen_generation_) forget();  // the cache stays: only its timing is reset
    seen_generation_ = generation;

    if (host_.opening.load()) return;  // an open is still making, placing or showing the window
    bool visible;
    {
        std::lock_guard<std::mutex> g(host_.ball_lock);
        visible = host_.ball.visible;
    }
    if (!visible) {
        forget();
        return;
    }

    auto yarn = io_.window(kYarnLabel);
    if (!yarn) {
        (void)hide_yarn(host_, io_);
        return;
    }
    auto main = io_.window(kMainLabel);
    auto main_visible = main ? main->is_visible() : shell::Result<bool>(shell::err("no main window"));
    bool cat_gone = !main_visible || !*main_visible;
    if (!cat_gone) {
        auto minimized = main->is_minimized();
        cat_gone = minimized && *minimized;  // a failed query counts as not minimised
    }
    if (cat_gone) {
        (void)hide_yarn(host_, io_);
        near_ = Near::Unset;
        return;
    }

    const MouseSample mouse = io_.sample_mouse();
    auto pos = yarn->outer_position();
    if (!pos) return;
    auto size = yarn->outer_size();
    if (!size) return;
    auto scale_read = yarn->scale_factor();
    const double scale = scale_read ? *scale_read : 1.0;

    const double dx = mouse.x - (pos->x + size->width * 0.5);
    const double dy = mouse.y - (pos->y + size->height * 0.5);
    const bool near = host_.dragging.load() || std::sqrt(dx * dx + dy * dy) <= kNearRadius * scale;
    const Near wanted = near ? Near::Near : Near::Far;
    if (wanted != near_) {
        // On failure the state stays, so the next cycle tries again.
        if (yarn->set_click_through(!near)) near_ = wanted;
    }

    YarnInput input{mouse.x, mouse.y, mouse.down, scale, std::nullopt};
    const MonotonicTime now = io_.now();
    if (!monitors_read_ || now - *monitors_read_ >= kMonitorPeriod) {
        const bool first = !monitors_read_;
        auto areas = io_.monitor_areas(*yarn);
        monitors_read_ = now;
        if (areas && (first || *areas != monitor_cache_)) {
            monitor_cache_ = std::move(*areas);
            input.areas = monitor_cache_;
        }
    }
    (void)io_.emit("yarn-input", shell::json_text(to_json(input)));
}

}  // namespace mewlark

#include "yarn/yarn_feed.h"

#include <cmath>

#include "yarn/yarn_ops.h"

namespace mewlark {

// Visibility and minimised state are asked again only when the window reports a change of
// either; a failed answer is never kept.
bool YarnFeed::cat_gone(YarnWindow& main) {
    if (main.changes().shown) {
        known_.main_visible.reset();
        known_.main_minimized.reset();
    }
    if (!known_.main_visible) {
        auto visible = main.is_visible();
        if (!visible) return true;
        known_.main_visible = *visible;
    }
    if (!*known_.main_visible) return true;
    if (!known_.main_minimized) {
        auto minimized = main.is_minimized();
        if (!minimized) return false;  // a failed query counts as not minimised
        known_.main_minimized = *minimized;
    }
    return *known_.main_minimized;
}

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
    if (!main || cat_gone(*main)) {
        (void)hide_yarn(host_, io_);
        near_ = Near::Unset;
        known_ = {};
        return;
    }

    const MouseSample mouse = io_.sample_mouse();
    if (yarn->changes().geometry) {
        known_.position.reset();
        known_.size.reset();
        known_.scale.reset();  // a move may have taken it to a monitor with another scale
    }
    if (!known_.position) {
        auto pos = yarn->outer_position();
        if (!pos) return;
        known_.position = *pos;
    }
    if (!known_.size) {
        auto size = yarn->outer_size();
        if (!size) return;
        known_.size = *size;
    }
    const MonotonicTime now = io_.now();
    const bool monitors_due = !monitors_read_ || now - *monitors_read_ >= kMonitorPeriod;
    if (!known_.scale || monitors_due) {
        // A failed read gives 1.0 for this cycle and is asked again next cycle.
        auto scale_read = yarn->scale_factor();
        known_.scale.reset();
        if (scale_read) known_.scale = *scale_read;
    }
    const double scale = known_.scale.value_or(1.0);
    const auto& pos = *known_.position;
    const auto& size = *known_.size;

    const bool dragging = host_.dragging.load();
    const double dx = mouse.x - (pos.x + size.width * 0.5);
    const double dy = mouse.y - (pos.y + size.height * 0.5);
    const bool near = dragging || std::sqrt(dx * dx + dy * dy) <= kNearRadius * scale;
    const Near wanted = near ? Near::Near : Near::Far;
    if (wanted != near_) {
        // On failure the state stays, so the next cycle tries again.
        if (yarn->set_click_through(!near)) near_ = wanted;
    }

    YarnInput input{mouse.x, mouse.y, mouse.down, scale, std::nullopt};
    if (monitors_due) {
        const bool first = !monitors_read_;
        auto areas = io_.monitor_areas(*yarn);
        monitors_read_ = now;
        if (areas && (first || *areas != monitor_cache_)) {
            monitor_cache_ = std::move(*areas);
            input.areas = monitor_cache_;
        }
    }

    ++cycles_;
    const std::array<double, 4> sample{mouse.x, mouse.y, mouse.down ? 1.0 : 0.0, scale};
    if (input.areas || dragging || !sent_ || *sent_ != sample || cycles_ - sent_at_ >= kResendEvery) {
        if (io_.emit("yarn-input", shell::json_text(to_json(input)))) {
            sent_ = sample;
            sent_at_ = cycles_;
        } else {
            sent_.reset();  // tried again next cycle
        }
    }
}

}  // namespace mewlark

#pragma once
// The yarn toy's host state. The toy itself comes later; the tray and the poller already call
// hide_yarn, which is safe before any yarn window exists.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace mewlark {

struct BallState {
    double x = 0.0;
    double y = 0.0;
    bool held = false;
    double vx = 0.0;
    double vy = 0.0;
    bool visible = false;
};

struct YarnHost {
    std::mutex ball_lock;
    BallState ball;
    std::mutex last_bat_lock;
    std::optional<int64_t> last_bat;  // monotonic ms of the last accepted bat
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> dragging{false};
    std::atomic<bool> opening{false};
};

// Puts the ball away and hides its window; nothing to do while no yarn window exists.
shell::Result<void> hide_yarn(shell::App app);

}  // namespace mewlark

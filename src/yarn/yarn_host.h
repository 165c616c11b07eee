#pragma once
// The yarn toy's host state and records. The ball is simulated by the yarn page; the host keeps
// the one shared copy, owns the yarn window and decides bats.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"

namespace mewlark {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct BallState {
    double x = 0.0;
    double y = 0.0;
    bool held = false;
    double vx = 0.0;
    double vy = 0.0;
    bool visible = false;
};

// One monitor's work area in physical pixels.
struct MonitorArea {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1.0;
    bool operator==(const MonitorArea&) const = default;
};

struct MouseSample {
    double x = 0.0;
    double y = 0.0;
    bool down = false;
};

struct YarnReset {
    double x = 0.0;
    double y = 0.0;
    double scale = 1.0;
    std::vector<MonitorArea> areas;
    MouseSample mouse;
};

struct YarnInput {
    double x = 0.0;
    double y = 0.0;
    bool down = false;
    double scale = 1.0;
    std::optional<std::vector<MonitorArea>> areas;  // only when the layout is sent
};

struct YarnBat {
    double x = 0.0;
    double y = 0.0;
    int32_t direction = 1;
};

struct YarnHost {
    std::mutex ball_lock;
    BallState ball;
    std::mutex last_bat_lock;  // taken before ball_lock, never after
    std::optional<MonotonicTime> last_bat;
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> dragging{false};
    // Arrival number of the call that last set `dragging` (see set_yarn_dragging).
    std::mutex drag_lock;
    uint64_t drag_arrival = 0;
    std::atomic<bool> opening{false};
    // The generation of the open whose yarn-reset started the yarn page's current run. A move
    // is the page's only while no open or hide came after that reset; any other is late.
    std::atomic<uint64_t> page_run{UINT64_MAX};
    // Serialises placing the window between an open and a page's move, so a move that was in
    // flight when the ball was put away cannot land after the next open has placed it.
    std::mutex place_lock;
};

// Records written with their keys in declared order; non-finite floats become null.
shell::OrderedJson to_json(const BallState& b);
shell::OrderedJson to_json(const MonitorArea& a);
shell::OrderedJson to_json(const std::vector<MonitorArea>& areas);
shell::OrderedJson to_json(const MouseSample& m);
shell::OrderedJson to_json(const YarnReset& r);
shell::OrderedJson to_json(const YarnInput& i);
shell::OrderedJson to_json(const YarnBat& b);

// Top-left of a w x h window centred on (x, y), halves rounded away from zero; nothing when it
// is not finite or does not fit a signed 32-bit integer. Checked before any conversion.
std::optional<shell::PhysicalPosition> yarn_window_origin(double x, double y, double w, double h);

// Puts the ball away and hides its window (tray, poller, installer launch, close_yarn).
base::Result<void> hide_yarn(shell::App app);

}  // namespace mewlark

#include "yarn/yarn_ops.h"

#include <cmath>

namespace mewlark {
namespace {

using base::err;
using base::Result;

constexpr char kOnlyYarnCalls[] = "Only the yarn window can call this command";
constexpr char kOnlyMainOpens[] = "Only the main window can open yarn";
constexpr char kOnlyMainOrYarnCloses[] = "Only the main or yarn window can close yarn";
constexpr char kInvalidPosition[] = "Invalid yarn position";
constexpr char kInvalidState[] = "Invalid yarn state";

BallState resting_ball(double x, double y, bool visible) {
    return BallState{x, y, false, 0.0, 0.0, visible};
}

// The page's press and release each run as a task, and tasks may finish in either order: the
// later call decides, and an open or hide outranks every call made before it.
bool store_dragging(YarnHost& host, bool dragging, uint64_t arrival) {
    std::lock_guard<std::mutex> g(host.drag_lock);
    if (arrival < host.drag_arrival) return false;
    host.drag_arrival = arrival;
    host.dragging.store(dragging);
    return true;
}

void reset_dragging(YarnHost& host) {
    store_dragging(host, false, shell::Invocation::latest_arrival() + 1);
}

}  // namespace

shell::WindowSpec yarn_window_spec(const std::string& owner) {
    shell::WindowSpec w;
    w.label = kYarnLabel;
    w.page = "yarn.html";
    w.title = "Mewlark yarn";
    w.width = 56;
    w.height = 56;
    w.position = std::nullopt;  // placed right after creation
    w.visible = false;
    w.focus = false;
    w.transparent = true;
    w.decorations = false;
    w.shadow = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.resizable = false;
    w.owner = owner;
    return w;
}

Result<void> require_yarn_caller(const std::string& caller) {
    if (caller != kYarnLabel) return err(kOnlyYarnCalls);
    return {};
}

void emit_yarn_state(YarnIo& io, const BallState& ball) {
    if (!io.window(kMainLabel)) return;
    (void)io.emit("yarn-state", shell::json_text(to_json(ball)));
}

Result<void> place_yarn_window(YarnWindow& window, double x, double y) {
    auto size = window.outer_size();
    if (!size) return err(size.error());
    auto origin = yarn_window_origin(x, y, size->width, size->height);
    if (!origin) return err(kInvalidPosition);
    if (auto moved = window.set_position(*origin); !moved) return moved;
    // A monitor with another scale factor gives the window another physical size.
    auto after = window.outer_size();
    if (!after) return err(after.error());
    if (after->width == size->width && after->height == size->height) return {};
    origin = yarn_window_origin(x, y, after->width, after->height);
    if (!origin) return err(kInvalidPosition);
    return window.set_position(*origin);
}

Result<YarnReset> yarn_snapshot(YarnHost& host, YarnIo& io, YarnWindow& window) {
    YarnReset r;
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        r.x = host.ball.x;
        r.y = host.ball.y;
    }
    auto scale = window.scale_factor();
    if (!scale) return err(scale.error());
    r.scale = *scale;
    auto areas = io.monitor_areas(window);
    if (!areas) return err(areas.error());
    r.areas = std::move(*areas);
    r.mouse = io.sample_mouse();
    return r;
}

Result<void> hide_yarn(YarnHost& host, YarnIo& io) {
    host.generation.fetch_add(1);
    reset_dragging(host);
    BallState copy;
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        host.ball.vx = host.ball.vy = 0.0;
        host.ball.held = false;
        host.ball.visible = false;
        copy = host.ball;
    }
    Result<void> result;
    if (auto yarn = io.window(kYarnLabel)) {
        (void)yarn->set_click_through(true);
        (void)io.emit("yarn-hidden", "null");
        if (auto hidden = yarn->hide(); !hidden) result = hidden;
    }
    emit_yarn_state(io, copy);
    return result;
}

Result<void> open_yarn(YarnHost& host, YarnIo& io, const std::string& caller, double x, double y) {
    if (caller != kMainLabel) return err(kOnlyMainOpens);
    if (!yarn_window_origin(x, y, 0, 0)) return err(kInvalidPosition);
    if (host.opening.exchange(true)) return {};  // the open in progress keeps the flag
    struct ClearOpening {
        std::atomic<bool>& flag;
        ~ClearOpening() { flag.store(false); }
    } clear{host.opening};

    const uint64_t ours = host.generation.fetch_add(1) + 1;
    auto still_ours = [&] { return host.generation.load() == ours; };

    auto main = io.window(kMainLabel);
    if (!main) return {};
    auto main_visible = main->is_visible();
    if (!main_visible) return err(main_visible.error());
    if (!*main_visible) return {};

    reset_dragging(host);
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        host.ball = resting_ball(x, y, false);
    }

    std::unique_ptr<YarnWindow> yarn;
    {
        std::lock_guard<std::mutex> placing(host.place_lock);
        yarn = io.window(kYarnLabel);
        if (!yarn) {
            auto made = io.create_window(yarn_window_spec(caller));
            if (!made) return err(made.error());
            yarn = std::move(*made);
        }
        if (auto placed = place_yarn_window(*yarn, x, y); !placed) return placed;
    }

    if (!still_ours()) return {};  // a hide came while the window was made or placed
    main_visible = main->is_visible();
    if (!main_visible || !*main_visible) return {};

    if (auto through = yarn->set_click_through(true); !through) return through;
    auto snapshot = yarn_snapshot(host, io, *yarn);
    if (!snapshot) return err(snapshot.error());
    // Each step above waits for the event loop, where a hide may run: look again before the
    // page is reset and before the window is shown, so a ball put away is never shown again.
    if (!still_ours()) return {};
    host.page_run.store(ours);  // the page's moves from this reset on are current
    if (auto sent = io.emit("yarn-reset", shell::json_text(to_json(*snapshot))); !sent) return sent;
    if (!still_ours()) {
        // The hide's own yarn-hidden may have gone out before this reset: stop the page again.
        (void)io.emit("yarn-hidden", "null");
        return {};
    }
    if (auto shown = yarn->show(); !shown) return shown;

    const BallState ball = resting_ball(x, y, true);
    bool hidden_meanwhile = false;
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        // hide_yarn raises the generation before it takes this lock, so either it is seen
        // here or its own hide comes after our show.
        if (still_ours()) host.ball = ball;
        else hidden_meanwhile = true;
    }
    if (hidden_meanwhile) {
        (void)yarn->hide();
        return {};
    }
    emit_yarn_state(io, ball);
    return {};
}

Result<void> close_yarn(YarnHost& host, YarnIo& io, const std::string& caller) {
    if (caller != kMainLabel && caller != kYarnLabel) return err(kOnlyMainOrYarnCloses);
    return hide_yarn(host, io);
}

Result<YarnReset> yarn_ready(YarnHost& host, YarnIo& io, const std::string& caller) {
    if (auto ok = require_yarn_caller(caller); !ok) return err(ok.error());
    auto window = io.window(caller);
    if (!window) return err("window `" + caller + "` is gone");
    return yarn_snapshot(host, io, *window);
}

Result<void> yarn_state(YarnHost& host, YarnIo& io, const std::string& caller, const BallState& payload) {
    if (auto ok = require_yarn_caller(caller); !ok) return ok;
    if (!std::isfinite(payload.x) || !std::isfinite(payload.y) || !std::isfinite(payload.vx) ||
        !std::isfinite(payload.vy))
        return err(kInvalidState);
    bool stored = false;
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        if (host.ball.visible) {
            host.ball = payload;
            stored = true;
        }
    }
    if (stored) emit_yarn_state(io, payload);
    return {};
}

Result<void> move_yarn(YarnHost& host, YarnIo& io, const std::string& caller, double x, double y) {
    if (auto ok = require_yarn_caller(caller); !ok) return ok;
    if (!yarn_window_origin(x, y, 0, 0)) return err(kInvalidPosition);
    std::lock_guard<std::mutex> placing(host.place_lock);
    // A move still in flight when the ball was put away, or sent before the page saw the reset
    // of a new open, is late: it must neither move the window nor overwrite the ball.
    const uint64_t generation = host.generation.load();
    if (generation != host.page_run.load()) return {};
    auto window = io.window(caller);
    if (!window) return {};
    if (auto placed = place_yarn_window(*window, x, y); !placed) return placed;
    std::lock_guard<std::mutex> g(host.ball_lock);
    if (host.generation.load() == generation) {
        host.ball.x = x;
        host.ball.y = y;
    }
    return {};
}

Result<void> set_yarn_dragging(YarnHost& host, YarnIo& io, const std::string& caller, bool dragging,
                               uint64_t arrival) {
    if (auto ok = require_yarn_caller(caller); !ok) return ok;
    if (!store_dragging(host, dragging, arrival)) return {};
    if (!dragging) return {};  // the poller restores click-through once the pointer is away
    auto window = io.window(caller);
    if (!window) return err("window `" + caller + "` is gone");
    return window->set_click_through(false);
}

}  // namespace mewlark

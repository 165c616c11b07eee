#include "main/cursor_poller.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "common/log.h"
#include "yarn/yarn_app_io.h"
#include "yarn/yarn_feed.h"

namespace mewlark {
namespace {

// Float to u64 as a saturating cast: the caller has ruled out NaN and negatives.
uint64_t to_index(double v) {
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

// No decimal places, ties to even (printf rounds the exact binary value that way).
std::string whole(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

}  // namespace

bool mask_hit(const HitMask& m, double rx, double ry) {
    const double c = std::floor(rx / m.scale);
    const double r = std::floor(ry / m.scale);
    if (std::isnan(c) || std::isnan(r) || c < 0 || r < 0) return false;
    const uint64_t col = to_index(c), row = to_index(r);
    if (col >= m.cols || row >= m.rows) return false;
    if (row >= m.mask.size()) return false;
    const auto& cells = m.mask[row];
    if (col >= cells.size()) return false;
    return cells[col];
}

bool rect_hit(double rx, double ry, platform::Size size) {
    return rx >= 0 && rx <= double(size.width) && ry >= 0 && ry <= double(size.height);
}

std::string cursor_sample_json(double x, double y, double rx, double ry, bool down) {
    return shell::json_text(shell::Json::array({x, y, rx, ry, down ? 1.0 : 0.0}));
}

std::string heartbeat_line(double x, double y, int32_t wx, int32_t wy, double rx, double ry,
                           bool mask_present, bool inside) {
    std::string s = "[mewlark] hb cursor=(";
    s += whole(x) + "," + whole(y);
    s += ") win=(" + std::to_string(wx) + "," + std::to_string(wy);
    s += ") rel=(" + whole(rx) + "," + whole(ry);
    s += ") mask=";
    s += mask_present ? "true" : "false";
    s += " inside=";
    s += inside ? "true" : "false";
    return s;
}

void CursorCycle::run_once() {
    io_.yarn_input_feed();
    const bool down = io_.left_button_down();
    ++cycle_count_;

    auto pos = io_.cursor_position();
    if (!pos) {
        if (report_due()) io_.err_line("[mewlark] cursor_position error: " + pos.error());
        return;
    }
    auto win = io_.window_outer_position();
    if (!win) {
        if (report_due()) io_.err_line("[mewlark] outer_position error: " + win.error());
        return;
    }
    const double x = pos->x, y = pos->y;
    const double rx = x - win->x, ry = y - win->y;

    const std::array<double, 5> sample{x, y, rx, ry, down ? 1.0 : 0.0};
    if (!sent_ || *sent_ != sample || cycle_count_ - sent_at_ >= kResendEvery) {
        auto sent = io_.emit("global-cursor", cursor_sample_json(x, y, rx, ry, down));
        if (sent) {
            sent_ = sample;
            sent_at_ = cycle_count_;
        } else {
            sent_.reset();  // tried again next cycle
            if (report_due()) io_.err_line("[mewlark] emit error: " + sent.error());
        }
    }

    if (state_.interactive.load()) {
        if (!takes_mouse_) (void)io_.set_click_through(false);
        takes_mouse_ = true;
        return;
    }

    bool mask_present = false;
    bool inside = false;
    {
        std::lock_guard<std::mutex> g(state_.hit_mask.lock);
        if (state_.hit_mask.value) {
            mask_present = true;
            inside = mask_hit(*state_.hit_mask.value, rx, ry);
        }
    }
    if (!mask_present) {
        auto size = io_.window_outer_size();
        inside = size && rect_hit(rx, ry, *size);
    }

    if (inside != takes_mouse_) {
        (void)io_.set_click_through(!inside);
        takes_mouse_ = inside;  // not retried until the result changes again
    }

    if (report_due()) io_.out_line(heartbeat_line(x, y, win->x, win->y, rx, ry, mask_present, inside));
}

namespace {

class DesktopCursorIo final : public CursorIo {
public:
    DesktopCursorIo(shell::App app, shell::Window main)
        : app_(app), main_(main), id_(main.native_id()), desktop_(platform::open_desktop()),
          yarn_io_(app, desktop_.get()), yarn_feed_(app.state<YarnHost>(), yarn_io_) {
        yarn_io_.sample_from(&pointer_);
    }

    bool display_lost() { return desktop_->display_lost(); }
    void sleep(std::chrono::milliseconds period) { desktop_->sleep_between_reads(period); }
    // One pointer read per cycle, made first: the feed's sample, the button and the position
    // all come from it. It follows the input, so a still pointer costs no round trip.
    void yarn_input_feed() override {
        pointer_ = desktop_->followed_pointer_state();
        yarn_feed_.run_once();
    }
    bool left_button_down() override { return pointer_ && pointer_->left_down; }
    base::Result<platform::Point> cursor_position() override {
        if (!pointer_) return base::err(pointer_.error());
        return pointer_->at;
    }
    // The toolkit reports every move of the window, so the display server is asked only
    // before the first report.
    base::Result<platform::Position> window_outer_position() override {
        if (auto p = main_.reported_position()) return platform::Position{p->x, p->y};
        return desktop_->window_outer_position(id_);
    }
    base::Result<platform::Size> window_outer_size() override {
        return desktop_->window_outer_size(id_);
    }
    base::Result<void> set_click_through(bool on) override {
        return desktop_->set_click_through(id_, on);
    }
    base::Result<void> emit(const std::string& event, std::string payload_json) override {
        return app_.emit_to_all_pages(event, std::move(payload_json));
    }
    void out_line(std::string_view line) override { mewlark::out_line(line); }
    void err_line(std::string_view line) override { mewlark::err_line(line); }

private:
    shell::App app_;
    shell::Window main_;
    uint64_t id_;
    std::unique_ptr<platform::Desktop> desktop_;
    base::Result<platform::PointerState> pointer_ = base::err("not read yet");
    AppYarnIo yarn_io_;  // shares this thread's desktop connection
    YarnFeed yarn_feed_;
};

}  // namespace

void cursor_poller(shell::Window main, shell::App app) {
    DesktopCursorIo io(app, main);
    CursorCycle cycle(io, app.state<AppState>());
    while (!io.display_lost()) {
        cycle.run_once();
        io.sleep(CursorCycle::kPeriod);
    }
    // The event loop ends the process when the display goes: stay still until it does, the
    // dead connection untouched.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace mewlark

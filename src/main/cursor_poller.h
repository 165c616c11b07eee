#pragma once
// The cursor poller: each cycle feeds the pages the global pointer and switches the main window
// between taking the mouse and letting it through, by the page's hit mask.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_state.h"
#include "platform/desktop.h"
#include "shell/app.h"

namespace mewlark {

// Everything one cycle touches outside itself; the thread gives it the platform's own
// connection, tests give it fakes.
class CursorIo {
public:
    virtual ~CursorIo() = default;
    virtual void yarn_input_feed() = 0;  // the yarn window's input feed step, first in each cycle
    virtual bool left_button_down() = 0;
    virtual base::Result<platform::Point> cursor_position() = 0;
    virtual base::Result<platform::Position> window_outer_position() = 0;
    virtual base::Result<platform::Size> window_outer_size() = 0;
    virtual base::Result<void> set_click_through(bool on) = 0;
    virtual base::Result<void> emit(const std::string& event, std::string payload_json) = 0;
    virtual void out_line(std::string_view line) = 0;
    virtual void err_line(std::string_view line) = 0;
};

// Cell lookup of (rx, ry), window-relative physical pixels; every bound is checked.
bool mask_hit(const HitMask& mask, double rx, double ry);
// Without a mask: the whole outer rectangle, edges included.
bool rect_hit(double rx, double ry, platform::Size size);

// The `global-cursor` payload: five JSON floats (non-finite ones as null).
std::string cursor_sample_json(double x, double y, double rx, double ry, bool down);

std::string heartbeat_line(double x, double y, int32_t wx, int32_t wy, double rx, double ry,
                           bool mask_present, bool inside);

class CursorCycle {
public:
    static constexpr uint64_t kReportEvery = 200;
    static constexpr std::chrono::milliseconds kPeriod{16};  // the sleep between cycles
    // A sample equal to the last one sent goes out again only after this many cycles, about
    // half a second: pages repeat the last sample themselves in between, so a still pointer
    // costs no message per cycle. Pages count the feed as alive for 1.5 s after the host's last
    // sample, so a cycle stretched to three times its length on a loaded machine still keeps
    // a still pointer alive.
    static constexpr uint64_t kResendEvery = std::chrono::milliseconds(500) / kPeriod;

    CursorCycle(CursorIo& io, AppState& state) : io_(io), state_(state) {}
    void run_once();

    uint64_t cycle_count() const { return cycle_count_; }
    bool takes_mouse() const { return takes_mouse_; }

private:
    bool report_due() const { return cycle_count_ % kReportEvery == 0; }

    CursorIo& io_;
    AppState& state_;
    uint64_t cycle_count_ = 0;
    bool takes_mouse_ = false;  // the setup step left the window letting the mouse through
    std::optional<std::array<double, 5>> sent_;  // the last sample emitted
    uint64_t sent_at_ = 0;                        // the cycle it was emitted in
};

// The thread body: opens its own desktop connection, then cycles every 16 ms plus the work
// until the display goes away.
[[noreturn]] void cursor_poller(shell::Window main, shell::App app);

}  // namespace mewlark

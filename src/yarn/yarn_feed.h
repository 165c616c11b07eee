#pragma once
// The yarn window's input feed, run first in every cursor poller cycle: it takes the ball away
// when the cat's window goes, switches the yarn window between taking the mouse (pointer near
// the ball, or a drag) and letting it through, and sends the yarn page the pointer, the button,
// its scale and, when they changed, the monitors' work areas.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "yarn/yarn_host.h"
#include "yarn/yarn_io.h"

namespace mewlark {

class YarnFeed {
public:
    static constexpr double kNearRadius = 20.0;  // physical px at scale 1
    static constexpr std::chrono::seconds kMonitorPeriod{1};
    // An input equal to the last one sent goes out again only after this many cycles (about
    // 250 ms), so a still pointer beside a resting ball costs the pages no message per cycle. The
    // page acts on a repeated sample only by its time (a report when the last is 500 ms old), and
    // a held ball is fed every cycle.
    static constexpr uint64_t kResendEvery = 15;

    enum class Near { Unset, Near, Far };

    YarnFeed(YarnHost& host, YarnIo& io) : host_(host), io_(io) {}
    void run_once();

    Near near_state() const { return near_; }

private:
    // What the windows told when last asked; asked again when they report a change.
    struct Known {
        std::optional<bool> main_visible;
        std::optional<bool> main_minimized;
        std::optional<shell::PhysicalPosition> position;
        std::optional<shell::PhysicalSize> size;
        std::optional<double> scale;
    };

    void forget() {
        near_ = Near::Unset;
        monitors_read_.reset();
        known_ = {};
        sent_.reset();
    }
    bool cat_gone(YarnWindow& main);

    YarnHost& host_;
    YarnIo& io_;
    uint64_t seen_generation_ = 0;
    Near near_ = Near::Unset;
    std::vector<MonitorArea> monitor_cache_;
    std::optional<MonotonicTime> monitors_read_;
    Known known_;
    std::optional<std::array<double, 4>> sent_;  // x, y, down, scale of the last input sent
    uint64_t cycles_ = 0;                        // cycles that reached the input
    uint64_t sent_at_ = 0;
};

}  // namespace mewlark

#pragma once
// The yarn window's input feed, run first in every cursor poller cycle: it takes the ball away
// when the cat's window goes, switches the yarn window between taking the mouse (pointer near
// the ball, or a drag) and letting it through, and sends the yarn page the pointer, the button,
// its scale and, when they changed, the monitors' work areas.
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

    enum class Near { Unset, Near, Far };

    YarnFeed(YarnHost& host, YarnIo& io) : host_(host), io_(io) {}
    void run_once();

    Near near_state() const { return near_; }

private:
    void forget() {
        near_ = Near::Unset;
        monitors_read_.reset();
    }

    YarnHost& host_;
    YarnIo& io_;
    uint64_t seen_generation_ = 0;
    Near near_ = Near::Unset;
    std::vector<MonitorArea> monitor_cache_;
    std::optional<MonotonicTime> monitors_read_;
};

}  // namespace mewlark

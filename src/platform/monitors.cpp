/*
 * Monitor geometry without a display connection. It reads a scale from an X resource string and
 * intersects rectangles in 64-bit arithmetic. It builds each monitor's work area by clipping the
 * desktop's work area to the monitor's bounds. A window is matched to the monitor it overlaps
 * most, or else to the one nearest its center.
 */
#include "platform/monitors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform {
namespace {

// Widened to 64 bits so that x + width cannot overflow int32.
int64_t right(const Rect& r) { return int64_t(r.x) + r.width; }
int64_t bottom(const Rect& r) { return int64_t(r.y) + r.height; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Only the first line that begins exactly with "Xft.dpi:" counts; "Xft.dpi:\t144" gives 144 / 96 =
// 1.5.
double scale_from_resources(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    while (!resources.empty()) {
        size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        if (line.substr(0, key.size()) != key) continue;
        std::string_view value = trim(line.substr(key.size()));
        double dpi = 0.0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        if (ec == std::errc() && p == value.data() + value.size() && std::isfinite(dpi) && dpi > 0)
            return dpi / 96.0;
        // A bad value on the first matching line ends the search; later lines are not tried.
        return 1.0;
    }
    return 1.0;
}

std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
    int64_t x1 = std::min(right(a), right(b)), y1 = std::min(bottom(a), bottom(b));
    // Rectangles that only touch (x1 == x0) have no intersection. For example, {0,0,100,100} and
    // {50,50,100,100} give {50,50,50,50}.
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return Rect{int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

std::vector<MonitorInfo> assemble_monitors(const std::vector<std::pair<std::string, Rect>>& outputs,
                                           const std::optional<Rect>& desktop_work, double scale) {
    std::vector<MonitorInfo> out;
    out.reserve(outputs.size());
    for (const auto& [name, bounds] : outputs) {
        // The work area starts as the full bounds. It is narrowed only when the desktop's work
        // area overlaps this output; otherwise it stays whole.
        MonitorInfo m{name, bounds, bounds, scale};
        if (desktop_work) {
            if (auto w = intersect(bounds, *desktop_work)) m.work = *w;
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::optional<MonitorInfo> monitor_for(const Rect& window, const std::vector<MonitorInfo>& monitors) {
    const MonitorInfo* best = nullptr;
    uint64_t best_area = 0;
    for (const auto& m : monitors) {
        if (auto i = intersect(window, m.bounds)) {
            uint64_t area = uint64_t(i->width) * i->height;
            // The strict comparison keeps the earlier monitor on a tie of areas.
            if (area > best_area) best = &m, best_area = area;
        }
    }
    if (!best) {
        // Fallback when nothing overlaps: the squared distance from the window's center to each
        // monitor's rectangle, zero when inside. A center at x 2000 against bounds 0 to 1920 gives
        // dx 80.
        double cx = window.x + window.width / 2.0, cy = window.y + window.height / 2.0;
        double best_d = std::numeric_limits<double>::infinity();
        for (const auto& m : monitors) {
            double dx = std::max({double(m.bounds.x) - cx, 0.0, cx - double(right(m.bounds))});
            double dy = std::max({double(m.bounds.y) - cy, 0.0, cy - double(bottom(m.bounds))});
            double d = dx * dx + dy * dy;
            if (d < best_d) best = &m, best_d = d;
        }
    }
    // Reached only when the monitor list is empty.
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace platform

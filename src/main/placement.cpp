/*
 * Computes the window's start position and the monitor list given to the shell.
 * bottom_right_position subtracts right_margin from the work area's right edge. desktop_monitors
 * converts the platform's monitors and replaces each scale with the toolkit's through
 * toolkit_scale.
 */
#include "main/placement.h"

#include <cmath>
#include <limits>

#include "platform/desktop.h"

namespace mewlark {

// Example: scale 1.5 gives 72 and 1.25 gives 60. An infinite scale saturates instead of
// overflowing the cast.
int32_t right_margin(double scale) {
    const double m = std::round(scale * 48.0);
    if (std::isnan(m)) return 0;
    if (m <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (m >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(m);
}

shell::PhysicalPosition bottom_right_position(const shell::Monitor& monitor, shell::PhysicalSize outer) {
    const int32_t margin = right_margin(monitor.scale_factor);
    const int32_t wx = monitor.work_position.x, wy = monitor.work_position.y;
    // Unsigned sums wrap like two's complement, so the result matches 32-bit signed wrapping.
    int32_t x = int32_t(uint32_t(wx) + monitor.work_size.width - (uint32_t(margin) + outer.width));
    int32_t y = int32_t(uint32_t(wy) + monitor.work_size.height - outer.height);
    if (x < wx) x = wx;
    if (y < wy) y = wy;
    return {x, y};
}

// Matches by name first, then by origin, then takes the first toolkit screen.
double toolkit_scale(const shell::Monitor& monitor, const std::vector<shell::Monitor>& toolkit) {
    for (const auto& t : toolkit)
        if (t.name == monitor.name) return t.scale_factor;
    for (const auto& t : toolkit)
        if (t.position.x == monitor.position.x && t.position.y == monitor.position.y) return t.scale_factor;
    if (!toolkit.empty()) return toolkit.front().scale_factor;
    return monitor.scale_factor;
}

std::vector<shell::Monitor> desktop_monitors(const std::vector<shell::Monitor>& toolkit) {
    std::vector<shell::Monitor> out;
    auto list = platform::list_monitors();
    // When the desktop cannot be reached, the error is dropped and the list is empty.
    if (!list) return out;
    for (const auto& m : *list) {
        shell::Monitor s;
        s.name = m.name;
        s.position = {m.bounds.x, m.bounds.y};
        s.size = {m.bounds.width, m.bounds.height};
        s.work_position = {m.work.x, m.work.y};
        s.work_size = {m.work.width, m.work.height};
        // The platform scale is set first because toolkit_scale returns it when the toolkit list
        // is empty.
        s.scale_factor = m.scale;
        s.scale_factor = toolkit_scale(s, toolkit);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace mewlark

#pragma once
// Monitor records from raw desktop facts; free of any platform type so it can be tested alone.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace platform {

// Scale factor from an X resource database text: Xft.dpi / 96, or 1.0 when absent or unusable.
double scale_from_resources(std::string_view resources);

std::optional<Rect> intersect(const Rect& a, const Rect& b);

// Each output's work area is its bounds cut by the desktop's work area; when there is no desktop
// work area, or it misses the output entirely, the whole output counts as work area.
std::vector<MonitorInfo> assemble_monitors(const std::vector<std::pair<std::string, Rect>>& outputs,
                                           const std::optional<Rect>& desktop_work, double scale);

}  // namespace platform

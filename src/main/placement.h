#pragma once
// Where the cat's window goes at start: the bottom right of its monitor's work area.
#include <cstdint>
#include <vector>

#include "shell/app.h"

namespace mewlark {

// scale × 48 rounded half away from zero, saturated to int32; NaN gives 0.
int32_t right_margin(double scale);

// Bottom edge on the work area's bottom, right edge a margin left of its right; never left of
// or above the work area's origin. All in physical pixels, 32-bit wrapping arithmetic.
shell::PhysicalPosition bottom_right_position(const shell::Monitor& monitor, shell::PhysicalSize outer);

// Monitors from the platform layer (physical pixels, per-monitor work areas), for the shell's
// monitor queries; empty when the desktop cannot be reached.
std::vector<shell::Monitor> desktop_monitors();

}  // namespace mewlark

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

// The scale the toolkit draws a monitor at (its pages' device pixel ratio, however Qt was asked to
// scale): the toolkit screen of the same name, else of the same origin, else the only or first one;
// the platform's own value when the toolkit knows no screen.
double toolkit_scale(const shell::Monitor& monitor, const std::vector<shell::Monitor>& toolkit);

// Monitors from the platform layer (physical pixels, per-monitor work areas) at the toolkit's
// scale, for the shell's monitor queries; empty when the desktop cannot be reached.
std::vector<shell::Monitor> desktop_monitors(const std::vector<shell::Monitor>& toolkit);

}  // namespace mewlark

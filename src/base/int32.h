#pragma once
// Whether a number from outside fits the 32-bit signed integers that window positions and
// command arguments are made of. Checked before converting: an out-of-range conversion is undefined.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

namespace base {

// Whether an integer of any type, signed or not, fits.
constexpr bool fits_int32(std::integral auto v) { return std::in_range<int32_t>(v); }

// v rounded to the nearest whole number (halves away from zero) when it is finite and fits.
inline std::optional<int32_t> rounded_int32(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double r = std::round(v);
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(r);
}

}  // namespace base

#pragma once
// Whether a number from outside fits the 32-bit signed integers that window positions and
// command arguments are made of. Checked before converting: an out-of-range conversion is undefined.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace base {

constexpr bool fits_int32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// v rounded to the nearest whole number (halves away from zero) when it is finite and fits.
inline std::optional<int32_t> rounded_int32(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double r = std::round(v);
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(r);
}

}  // namespace base

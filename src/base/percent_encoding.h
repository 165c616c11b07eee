#pragma once
// Percent-encoding (%XX, upper-case hex) of text for addresses and records that carry it.
#include <string>
#include <string_view>

namespace base {

// Every byte but the ASCII letters, the digits and the characters in `kept` as %XX.
std::string percent_encoded(std::string_view text, std::string_view kept);

// What RFC 3986 leaves unreserved beside letters and digits: for a query value.
inline constexpr std::string_view kUnreservedMarks = "-._~";

}  // namespace base

#pragma once
// Release versions and their order, so that an update only ever goes forward.
//
// A version is dotted whole numbers ("0.13.1"), optionally followed by a pre-release tag, either
// after a "-" ("0.14.0-rc.1") or directly ("1.2.0beta", what cleaning "1.2.0 (beta)" leaves).
// Numbers compare numerically and a missing number counts as 0 (1.2 = 1.2.0). At equal numbers a
// pre-release comes before its release (0.14.0-rc.1 < 0.14.0); two tags compare field by field
// between their dots: numbers numerically, before words, words byte for byte, and a tag that is a
// prefix of the other comes first (rc < rc.1 < rc.2 < rc.10 < rcx).
#include <optional>
#include <string_view>

namespace mewlark::updater {

// Whether the text is a version in the form above.
bool is_version(std::string_view v);
// Below zero, zero or above zero as a comes before, equals or follows b; nothing when either is
// not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// Whether candidate is a version that follows running (false when either is not a version).
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace mewlark::updater

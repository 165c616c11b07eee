#pragma once
// Whether one path lies in another, by their parts as written: the callers resolve both first.
#include <filesystem>

namespace base {

// inner is outer itself or lies below it; "/a/bc" is not within "/a/b", and a trailing "/" on
// outer changes nothing.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace base

#pragma once
// Text helpers of the chat relay and the key store: lossy UTF-8 decoding and white-space trimming.
#include <string>
#include <string_view>

namespace mewlark::chat {

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Without Unicode white space at either end. The text must be valid UTF-8.
std::string_view trim_space(std::string_view text);

// The text with every occurrence of secret replaced by a mask, so a key echoed by a peer or a
// library never reaches an error text or a log line.
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace mewlark::chat

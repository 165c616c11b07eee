#pragma once
// Text helpers of the chat relay and the key store: the shared UTF-8 ones, and masking a secret.
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace mewlark::chat {

using base::first_chars;
using base::trim_space;

// The text with every occurrence of secret replaced by a mask, so a key echoed by a peer or a
// library never reaches an error text or a log line: as sent, or JSON-escaped as a server may
// write it back (\/ for /, \uXXXX for any character), each character either way, and escaped
// again as often as JSON inside JSON takes (\\\/, \\u002B).
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace mewlark::chat

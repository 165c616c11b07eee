#pragma once
// The chat service's API key in the credential store: one entry, the trimmed key as its secret.
#include <string>

#include "platform/credentials.h"
#include "base/result.h"

namespace mewlark::chat {

inline constexpr const char* kKeyUser = "deepseek_api_key";

// The stored key, or "" when none is stored; the store's error text on failure.
shell::Result<std::string> load_key(platform::credentials::Store& store, const std::string& service);

// Stores the trimmed value in place of any earlier key. A blank value stores nothing and keeps the
// earlier key.
shell::Result<void> save_key(platform::credentials::Store& store, const std::string& service,
                             const std::string& value);

}  // namespace mewlark::chat

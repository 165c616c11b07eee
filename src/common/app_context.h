#pragma once
// The built-in configuration: product identity, the main window, grants, icons and pages.
#include <string_view>

#include "shell/config.h"

namespace mewlark {

// The program's identifier: its data folder's name and its key's service in the credential store.
inline constexpr std::string_view kAppIdentifier = "com.qv.mewlark";

shell::AppContext build_app_context();

}  // namespace mewlark

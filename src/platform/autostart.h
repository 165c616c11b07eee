#pragma once
// Run at logon: one entry per product that starts the executable when the user logs on.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace platform::autostart {

std::filesystem::path entry_path(const std::string& product_name);
base::Result<bool> is_enabled(const std::string& product_name);
base::Result<void> enable(const std::string& product_name, const std::string& exe_path);
base::Result<void> disable(const std::string& product_name);

// The executable as one argument of a desktop entry's Exec= value, as written in the file.
std::string exec_value(const std::string& exe_path);

}  // namespace platform::autostart

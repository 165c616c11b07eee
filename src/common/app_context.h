#pragma once
// The built-in configuration: product identity, the main window, grants, icons and pages.
#include "shell/config.h"

namespace mewlark {

shell::AppContext build_app_context();

}  // namespace mewlark

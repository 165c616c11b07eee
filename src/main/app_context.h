#pragma once
// The built-in configuration: product identity, the main window, grants, icons and pages.
#include <array>
#include <string_view>

#include "shell/config.h"

namespace mewlark {

// Shell operations every window may call.
inline constexpr std::array<std::string_view, 9> kDefaultOperations = {
    "event:listen",         "event:unlisten",     "window:outer_position",
    "window:inner_size",    "window:outer_size",  "window:scale_factor",
    "window:is_visible",    "window:current_monitor", "window:available_monitors",
};

// What the main and dropping windows may do on top of the default set.
inline constexpr std::array<std::string_view, 9> kMainOnlyOperations = {
    "window:show",          "window:hide",           "window:set_focus",
    "window:set_position",  "window:set_size",       "window:start_dragging",
    "autostart:is_enabled", "autostart:enable",      "autostart:disable",
};

shell::AppContext build_app_context();

}  // namespace mewlark

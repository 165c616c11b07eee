// XDG base directories.
#include <cstdlib>

#include "platform/paths.h"

namespace mewlark::platform {

std::filesystem::path temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

std::filesystem::path app_data_dir(std::string_view identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && *xdg) base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else base = temp_dir();
    return base / std::string(identifier);
}

}  // namespace mewlark::platform

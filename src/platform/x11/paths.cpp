// XDG base directories and the program's own file.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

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

std::filesystem::path executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    std::string exe(buf, static_cast<std::size_t>(n));
    // A file renamed over ours while we run (an update) leaves the kernel's " (deleted)" mark.
    constexpr std::string_view kDeleted = " (deleted)";
    std::error_code ec;
    if (exe.ends_with(kDeleted) && !std::filesystem::exists(exe, ec)) exe.resize(exe.size() - kDeleted.size());
    return exe;
}

}  // namespace mewlark::platform

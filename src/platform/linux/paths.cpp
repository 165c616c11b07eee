// XDG base directories and the program's own file.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace platform {

std::filesystem::path temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

std::filesystem::path cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".cache";
    return temp_dir();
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
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    // A file renamed over ours while we run (an update, a new install) leaves the kernel's " (deleted)"
    // mark after the name; the name is the installed program's. Only a file really named so that is
    // the very file we run keeps the mark.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) {
        struct stat named {}, running {};
        const bool ours = ::stat(exe.c_str(), &named) == 0 && ::stat("/proc/self/exe", &running) == 0 &&
                          named.st_dev == running.st_dev && named.st_ino == running.st_ino;
        if (!ours) exe.resize(exe.size() - kDeleted.size());
    }
    return exe;
}

}  // namespace platform

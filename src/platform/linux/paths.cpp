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

std::filesystem::path xdg_base_dir(const char* variable, std::string_view below_home) {
    if (const char* x = std::getenv(variable); x && *x == '/') return x;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / below_home;
    return {};
}

std::filesystem::path cache_dir() {
    std::filesystem::path dir = xdg_base_dir("XDG_CACHE_HOME", ".cache");
    if (!dir.empty()) return dir;
    // Another user could take a name in the shared temporary folder first.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') return run;
    return {};
}

std::filesystem::path app_data_dir(std::string_view identifier) {
    std::filesystem::path base = xdg_base_dir("XDG_DATA_HOME", ".local/share");
    if (base.empty()) base = temp_dir();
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

// Run at logon as a freedesktop autostart entry.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/app.h"

namespace shell::autostart {

namespace {
std::filesystem::path config_home() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x) return x;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config";
}

// Exec= quoting: the path as one argument, whatever it holds.
std::string quote_exec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::filesystem::path entry_path(const std::string& product_name) {
    return config_home() / "autostart" / (product_name + ".desktop");
}

Result<bool> is_enabled(const std::string& product_name) {
    std::error_code ec;
    bool there = std::filesystem::exists(entry_path(product_name), ec);
    if (ec) return err(ec.message());
    return there;
}

Result<void> enable(const std::string& product_name, const std::string& exe_path) {
    const auto path = entry_path(product_name);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return err(ec.message());
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << product_name
         << "\nExec=" << quote_exec(exe_path) << "\nStartupNotify=false\nTerminal=false\n";
    const auto tmp = path.string() + ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text.str();
        if (!f.flush()) return err("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) return err(ec.message());
    return {};
}

Result<void> disable(const std::string& product_name) {
    std::error_code ec;
    std::filesystem::remove(entry_path(product_name), ec);
    if (ec) return err(ec.message());
    return {};
}

}  // namespace shell::autostart

// Run at logon as a freedesktop autostart entry.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"
#include "platform/paths.h"

namespace platform::autostart {

using base::err;

// A reader undoes two layers in turn: the string escapes of every desktop-entry value (\\ \n \t
// \r), then the Exec quoting, where " ` $ \ inside double quotes take a backslash. So we write
// them in the opposite order; a literal backslash ends up as four.
std::string exec_value(const std::string& exe_path) {
    std::string quoted = "\"";
    for (char c : exe_path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';  // field codes
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::filesystem::path entry_path(const std::string& product_name) {
    return xdg_base_dir("XDG_CONFIG_HOME", ".config") / "autostart" / (product_name + ".desktop");
}

base::Result<bool> is_enabled(const std::string& product_name) {
    std::error_code ec;
    bool there = std::filesystem::exists(entry_path(product_name), ec);
    if (ec) return err(ec.message());
    return there;
}

base::Result<void> enable(const std::string& product_name, const std::string& exe_path) {
    const auto path = entry_path(product_name);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return err(ec.message());
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << product_name
         << "\nExec=" << exec_value(exe_path) << "\nStartupNotify=false\nTerminal=false\n";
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

base::Result<void> disable(const std::string& product_name) {
    std::error_code ec;
    std::filesystem::remove(entry_path(product_name), ec);
    if (ec) return err(ec.message());
    return {};
}

}  // namespace platform::autostart

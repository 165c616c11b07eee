// The shell's run-at-logon switch over the platform's entry.
#include "platform/autostart.h"
#include "shell/app.h"

namespace shell::autostart {

// Passes the product name through to the platform layer, which decides where the entry lives.
std::filesystem::path entry_path(const std::string& product_name) {
    return platform::autostart::entry_path(product_name);
}
// Errors from the platform check come back unchanged in the Result.
base::Result<bool> is_enabled(const std::string& product_name) {
    return platform::autostart::is_enabled(product_name);
}
// The platform layer writes the entry that starts exe_path at logon.
base::Result<void> enable(const std::string& product_name, const std::string& exe_path) {
    return platform::autostart::enable(product_name, exe_path);
}
// The result of the platform removal is returned as is.
base::Result<void> disable(const std::string& product_name) {
    return platform::autostart::disable(product_name);
}

}  // namespace shell::autostart

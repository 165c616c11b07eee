#include "main/setup.h"

namespace mewlark {

// Placeholder until the desktop-presence work lands.
shell::Result<void> on_setup(shell::App) { return {}; }
void on_tray_menu(shell::App, const std::string&) {}

}  // namespace mewlark

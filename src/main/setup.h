#pragma once
// The setup step: placement, tray, click-through and the two poller threads.
#include "shell/app.h"

namespace mewlark {

shell::Result<void> on_setup(shell::App app);
void on_tray_menu(shell::App app, const std::string& id);

}  // namespace mewlark

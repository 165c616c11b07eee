#pragma once
// The setup step: placement, tray, click-through and the two poller threads.
#include <string>
#include <string_view>

#include "shell/app.h"

namespace mewlark {

base::Result<void> on_setup(shell::App app);
void on_tray_menu(shell::App app, const std::string& id);

// What the tray's items act on; every error is ignored by the caller.
class TrayTarget {
public:
    virtual ~TrayTarget() = default;
    virtual base::Result<bool> is_visible() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void pin_on_top() = 0;
    virtual void hide_yarn() = 0;
    virtual void open_settings() = 0;  // tells every page
    virtual void exit(int code) = 0;
};

void handle_tray_item(TrayTarget& target, std::string_view id);

}  // namespace mewlark

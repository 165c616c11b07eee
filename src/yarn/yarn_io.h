#pragma once
// Everything the yarn host touches outside itself: windows, monitors, the pointer, events and
// the monotonic clock. The program gives it the shell and the platform; tests give it fakes.
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "shell/app.h"
#include "yarn/yarn_host.h"

namespace mewlark {

// One labelled window as the yarn host uses it.
class YarnWindow {
public:
    virtual ~YarnWindow() = default;
    virtual base::Result<bool> is_visible() = 0;
    virtual base::Result<bool> is_minimized() = 0;
    // What may have changed since the last call (everything, when that cannot be followed).
    virtual platform::WindowChanges changes() = 0;
    virtual base::Result<shell::PhysicalPosition> outer_position() = 0;
    virtual base::Result<shell::PhysicalSize> outer_size() = 0;
    virtual base::Result<double> scale_factor() = 0;
    virtual base::Result<void> set_position(shell::PhysicalPosition p) = 0;
    // on: the pointer passes through the window.
    virtual base::Result<void> set_click_through(bool on) = 0;
    virtual base::Result<void> show() = 0;
    virtual base::Result<void> hide() = 0;
};

class YarnIo {
public:
    virtual ~YarnIo() = default;
    // Null when no window has that label.
    virtual std::unique_ptr<YarnWindow> window(const std::string& label) = 0;
    virtual base::Result<std::unique_ptr<YarnWindow>> create_window(const shell::WindowSpec& spec) = 0;
    // Every monitor's work area, in the system's order, as seen from the window.
    virtual base::Result<std::vector<MonitorArea>> monitor_areas(YarnWindow& through) = 0;
    // Never fails: (0, 0) when the position cannot be read.
    virtual MouseSample sample_mouse() = 0;
    virtual base::Result<void> emit(const std::string& event, std::string payload_json) = 0;
    virtual MonotonicTime now() = 0;
};

}  // namespace mewlark

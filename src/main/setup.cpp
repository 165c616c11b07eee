/*
 * Runs the setup step and answers the tray menu. on_setup places the main window, checks the
 * built-in icon, builds the tray, makes the window click-through, starts the two detached poller
 * threads and clears stomach leftovers. Tray clicks go through on_tray_menu, which wraps the main
 * window in AppTrayTarget and passes it to handle_tray_item. g_tray_window is the state shared
 * between the two paths.
 */
#include "main/setup.h"

#include <optional>
#include <system_error>
#include <thread>

#include "common/app_state.h"
#include "common/log.h"
#include "main/cursor_poller.h"
#include "main/keyboard_poller.h"
#include "main/placement.h"
#include "platform/desktop.h"
#include "stomach/stomach_startup.h"
#include "yarn/yarn_host.h"

namespace mewlark {
namespace {

// The tray handler's own handle to the main window, taken by the setup step.
std::optional<shell::Window> g_tray_window;

// Adapts the shell window and app to TrayTarget, discarding every result except the visibility
// query.
class AppTrayTarget final : public TrayTarget {
public:
    AppTrayTarget(shell::App app, shell::Window main) : app_(app), main_(std::move(main)) {}
    base::Result<bool> is_visible() override { return main_.is_visible_blocking(); }
    void show() override { (void)main_.show_blocking(); }
    void hide() override { (void)main_.hide_blocking(); }
    void pin_on_top() override { (void)main_.set_always_on_top_blocking(true); }
    void hide_yarn() override { (void)mewlark::hide_yarn(app_); }
    void open_settings() override { (void)app_.emit_to_all_pages("open-settings", std::string("true")); }
    void exit(int code) override { app_.exit(code); }

private:
    shell::App app_;
    shell::Window main_;
};

// The thread names itself before running the body. If creating the thread throws
// std::system_error, the process panics instead of running without the thread.
template <class F>
void spawn_detached(const char* name, F&& body) {
    try {
        std::thread([name, body = std::forward<F>(body)]() mutable {
            platform::name_this_thread(name);
            body();
        }).detach();
    } catch (const std::system_error&) {
        MEWLARK_PANIC("failed to spawn thread");
    }
}

}  // namespace

// An unknown id does nothing. For "show", a failed visibility query counts as hidden, so the
// window is shown.
void handle_tray_item(TrayTarget& t, std::string_view id) {
    if (id == "settings") {
        t.show();
        t.open_settings();
    } else if (id == "show") {
        auto visible = t.is_visible();
        if (visible && *visible) {
            t.hide_yarn();
            t.hide();
        } else {
            t.show();
            t.pin_on_top();
        }
    } else if (id == "quit") {
        // The yarn window is hidden before exit is called.
        t.hide_yarn();
        t.exit(0);
    }
}

void on_tray_menu(shell::App app, const std::string& id) {
    // Falls back to looking the window up by its label when setup has not stored it yet. With no
    // window, the click is ignored.
    std::optional<shell::Window> main = g_tray_window;
    if (!main) main = app.window("main");
    if (!main) return;
    AppTrayTarget target(app, *main);
    handle_tray_item(target, id);
}

base::Result<void> on_setup(shell::App app) {
    std::optional<shell::Window> main = app.window("main");
    if (!main) MEWLARK_PANIC("main window not found");

    auto monitor = main->current_monitor_blocking();
    // The window is moved only when both the monitor and the outer size are known. Otherwise it
    // keeps the position the toolkit gave it.
    if (monitor && *monitor) {
        if (auto size = main->outer_size_blocking())
            (void)main->set_position_blocking(bottom_right_position(**monitor, *size));
    }

    const shell::Icon& icon = app.context().default_window_icon;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.empty())
        MEWLARK_PANIC("the built-in configuration has no default window icon");
    // Stored before the tray exists, so any menu callback finds the window.
    g_tray_window = *main;
    const std::vector<std::pair<std::string, std::string>> items = {
        {"show", "显示 / 隐藏"},
        {"settings", "设置"},
        {"quit", "退出"},
    };
    // A tray failure ends setup with that error, before click-through is set and before any thread
    // starts.
    if (auto tray = app.make_tray_icon_blocking(icon, "Mewlark 云雀喵喵", items, on_tray_menu); !tray)
        return tray;

    (void)platform::open_desktop()->set_click_through(main->native_id(), true);

    AppState& state = app.state<AppState>();
    // The lambda captures copies of the shared pointers, so the thread keeps the push-to-talk
    // state alive on its own.
    spawn_detached("mewlark-keys", [main = *main, app, ptt_down = state.ptt_down, ptt_key = state.ptt_key] {
        keyboard_poller(main, app, ptt_down, ptt_key);
    });
    spawn_detached("mewlark-cursor", [main = *main, app] { cursor_poller(main, app); });
    clear_stomach_leftovers(app);
    return {};
}

}  // namespace mewlark

/*
 * Adapts the shell app and the platform desktop to the YarnIo seam. Each ShellYarnWindow wraps a
 * shell window and keeps a reference to the AppYarnIo that made it. With a borrowed desktop, a
 * window's position, size and change reports are read from that desktop by native id; without one,
 * they come from the shell's blocking calls. Minimised state and click-through always go through
 * desktop(), which opens a connection of this io's own on first need. Wrapped windows hold that
 * reference, so they must not outlive the io.
 */
#include "yarn/yarn_app_io.h"

#include "yarn/yarn_ops.h"

namespace mewlark {
namespace {

using base::Result;

class ShellYarnWindow final : public YarnWindow {
public:
    // Only a reference to the io is kept, so this window is valid only while the AppYarnIo that
    // wrapped it lives.
    ShellYarnWindow(shell::Window w, AppYarnIo& io) : w_(std::move(w)), io_(io) {}

    Result<bool> is_visible() override { return w_.is_visible_blocking(); }
    // The desktop is asked even when none was borrowed; the first such call opens the io's own
    // connection.
    Result<bool> is_minimized() override { return io_.desktop().window_minimized(w_.native_id()); }
    platform::WindowChanges changes() override {
        // Without a borrowed desktop no changes are followed, and a default-constructed
        // WindowChanges is returned.
        if (!io_.geometry_from_desktop()) return {};
        return io_.desktop().window_changes(w_.native_id());
    }
    Result<shell::PhysicalPosition> outer_position() override {
        if (!io_.geometry_from_desktop()) return w_.outer_position_blocking();
        auto p = io_.desktop().window_outer_position(w_.native_id());
        // A desktop error passes through unchanged; on success the desktop's point is copied field
        // by field into the shell's type.
        if (!p) return base::err(p.error());
        return shell::PhysicalPosition{p->x, p->y};
    }
    Result<shell::PhysicalSize> outer_size() override {
        if (!io_.geometry_from_desktop()) return w_.outer_size_blocking();
        auto s = io_.desktop().window_outer_size(w_.native_id());
        if (!s) return base::err(s.error());
        return shell::PhysicalSize{s->width, s->height};
    }
    Result<double> scale_factor() override { return w_.scale_factor_blocking(); }
    Result<void> set_position(shell::PhysicalPosition p) override { return w_.set_position_blocking(p); }
    Result<void> set_click_through(bool on) override {
        return io_.desktop().set_click_through(w_.native_id(), on);
    }
    Result<void> show() override { return w_.show_blocking(); }
    Result<void> hide() override { return w_.hide_blocking(); }

private:
    shell::Window w_;
    AppYarnIo& io_;
};

}  // namespace

AppYarnIo::AppYarnIo(shell::App app, platform::Desktop* borrowed) : app_(app), borrowed_(borrowed) {}
AppYarnIo::~AppYarnIo() = default;

// A borrowed desktop always wins; otherwise one is opened on the first call and the same one is
// reused for the rest of this io's life.
platform::Desktop& AppYarnIo::desktop() {
    if (borrowed_) return *borrowed_;
    if (!own_) own_ = platform::open_desktop();
    return *own_;
}

std::unique_ptr<YarnWindow> AppYarnIo::wrap(shell::Window w) {
    return std::make_unique<ShellYarnWindow>(std::move(w), *this);
}

std::unique_ptr<YarnWindow> AppYarnIo::window(const std::string& label) {
    auto w = app_.window(label);
    if (!w) return nullptr;
    return wrap(std::move(*w));
}

Result<std::unique_ptr<YarnWindow>> AppYarnIo::create_window(const shell::WindowSpec& spec) {
    auto w = app_.create_window_blocking(spec);
    if (!w) return base::err(w.error());
    return wrap(std::move(*w));
}

// The window argument is not used; every monitor is listed in the desktop's order, keeping only
// its work area and scale.
Result<std::vector<MonitorArea>> AppYarnIo::monitor_areas(YarnWindow&) {
    auto list = desktop().monitors();
    if (!list) return base::err(list.error());
    std::vector<MonitorArea> out;
    out.reserve(list->size());
    for (const auto& m : *list)
        out.push_back(MonitorArea{m.work.x, m.work.y, m.work.width, m.work.height, m.scale});
    return out;
}

MouseSample AppYarnIo::sample_mouse() {
    MouseSample m;
    // Once sample_from has set a read, the poller's read for this cycle is reused and the desktop
    // is not asked again; that read must outlive this call. A failed read leaves the sample at (0,
    // 0), not pressed.
    auto p = pointer_read_ ? *pointer_read_ : desktop().pointer_state();
    if (p) {
        m.x = p->at.x;
        m.y = p->at.y;
        m.down = p->left_down;
    }
    return m;
}

Result<void> AppYarnIo::emit(const std::string& event, std::string payload_json) {
    return app_.emit_to_all_pages(event, std::move(payload_json));
}

MonotonicTime AppYarnIo::now() { return std::chrono::steady_clock::now(); }

// Uses a temporary io with no borrowed desktop, so any desktop use here opens and closes a
// connection of its own.
base::Result<void> hide_yarn(shell::App app) {
    AppYarnIo io(app);
    return hide_yarn(app.state<YarnHost>(), io);
}

}  // namespace mewlark

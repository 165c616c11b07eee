/*
 * FakeYarnIo keeps one shared FakeWindowState per label and hands out FakeWindow objects that read
 * and write that state, so a test arranges a window through the pointer it got from add() and
 * later sees what the code under test did to it. Each window call goes through FakeWindow::call,
 * which prefixes the label and hands the line to FakeYarnIo::op. op runs the hook, appends the
 * line to the log under the mutex, and returns an error text when the window's failing map names
 * the part after the dot. Monitor areas, mouse samples and the clock come straight from public
 * fields. emit is logged like a window operation and records the event and payload only when
 * neither check fails.
 */
#pragma once
// A scripted stand-in for the yarn host's windows, monitors, pointer, events and clock. Every
// window operation is logged ("yarn.show", "main.is_visible"), can be made to fail by name, and
// runs a hook first so a test can slip another command in at that exact point.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "yarn/yarn_io.h"

namespace mewlark::test {

// Shared by the windows map and every FakeWindow made for the label, so a change through any
// handle is seen by all, and a test keeps its pointer even after the label is erased from the map.
struct FakeWindowState {
    bool visible = false;
    bool minimized = false;
    shell::PhysicalPosition position{0, 0};
    shell::PhysicalSize size{56, 56};
    // The size the window takes once moved (it landed on a monitor with another scale).
    std::optional<shell::PhysicalSize> size_after_move;
    double scale = 1.0;
    std::optional<bool> click_through;  // never set yet
    // Keys are the part after the label and dot, so "hide" fails "yarn.hide"; names with no dot,
    // such as emit and create, are never matched here.
    std::map<std::string, std::string> failing;  // operation -> its error text
    // followed: changes() reports only what `changed` holds since the last call (a test sets it
    // for changes made behind the host's back); otherwise every call reports everything changed.
    bool followed = false;
    // Written by set_position (geometry) and by show and hide (shown) whether or not the window is
    // followed; changes() hands it over and resets both flags to false.
    platform::WindowChanges changed{false, false};
};

class FakeYarnIo final : public YarnIo {
public:
    // window() answers nullptr for a label missing here, so erasing an entry makes that window
    // vanish for the code under test.
    std::map<std::string, std::shared_ptr<FakeWindowState>> windows;
    // Holds only specs whose creation got past both the failing check and create_error.
    std::vector<shell::WindowSpec> created;
    // Checked after op("create", ...), so the "create <label>" line is logged even when this makes
    // the creation fail.
    std::optional<std::string> create_error;
    // Returned as it stands by every monitor_areas call; a test may assign an error to make the
    // listing fail.
    base::Result<std::vector<MonitorArea>> areas = std::vector<MonitorArea>{{0, 0, 1920, 1040, 1.0}};
    // Counts every monitor_areas call, including those that answer an error.
    int monitor_reads = 0;
    MouseSample mouse{0, 0, false};
    // Moves only when a test advances it; now() never changes it.
    MonotonicTime clock{};
    // Checked after op("emit", ...), so the "emit <event>" line is logged but the event is not
    // recorded.
    std::optional<std::string> emit_error;
    std::function<void(const std::string& line)> hook;  // runs before each logged operation

    // Runs action once, just before the nth operation logged as `line` (which then goes on).
    void before(const std::string& line, std::function<void()> action, int nth = 1) {
        // The counter lives in a shared_ptr so every copy of the hook counts together; it is
        // atomic because the hook can run on several threads at once.
        auto seen = std::make_shared<std::atomic<int>>(0);
        hook = [line, action = std::move(action), seen, nth](const std::string& l) {
            // Only matching lines are counted, so the action fires on exactly the nth match; a
            // later before() replaces this hook entirely.
            if (l == line && ++*seen == nth) action();
        };
    }

    // Replaces any state already held under the label, which is also how create_window gives a
    // created window fresh state.
    std::shared_ptr<FakeWindowState> add(const std::string& label, bool visible = true) {
        std::lock_guard<std::mutex> g(lock_);
        auto s = std::make_shared<FakeWindowState>();
        s->visible = visible;
        windows[label] = s;
        return s;
    }
    std::shared_ptr<FakeWindowState> state(const std::string& label) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    // Returns a copy taken under the lock, so a test can read it while other threads keep logging.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> g(lock_);
        return log_;
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    // Payloads of the named event, in the order they were emitted.
    std::vector<std::string> events_named(const std::string& name) {
        std::vector<std::string> out;
        for (auto& [n, p] : events())
            if (n == name) out.push_back(p);
        return out;
    }
    // Leaves windows, created, monitor_reads and every setting alone; only the log and the
    // recorded events are emptied.
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        log_.clear();
        events_.clear();
    }

    // Logs the operation and tells whether it fails; the hook runs outside the lock.
    std::optional<std::string> op(const std::string& name, const std::string& detail = {}) {
        // For example "yarn.set_position 472,372", or just "yarn.show" when there is no detail.
        const std::string line = detail.empty() ? name : name + " " + detail;
        // The action may itself run commands that call op again; calling it before taking lock_
        // keeps it from locking the mutex twice.
        if (hook) hook(line);
        std::lock_guard<std::mutex> g(lock_);
        log_.push_back(line);
        const auto dot = name.find('.');
        if (dot != std::string::npos) {
            // The label is everything before the first dot.
            auto it = windows.find(name.substr(0, dot));
            if (it != windows.end()) {
                auto f = it->second->failing.find(name.substr(dot + 1));
                if (f != it->second->failing.end()) return f->second;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<YarnWindow> window(const std::string& label) override;
    base::Result<std::unique_ptr<YarnWindow>> create_window(const shell::WindowSpec& spec) override;
    // The window argument is ignored: every window sees the same listing.
    base::Result<std::vector<MonitorArea>> monitor_areas(YarnWindow&) override {
        std::lock_guard<std::mutex> g(lock_);
        ++monitor_reads;
        return areas;
    }
    // Neither logged nor able to fail.
    MouseSample sample_mouse() override { return mouse; }
    base::Result<void> emit(const std::string& event, std::string payload) override {
        if (auto e = op("emit", event)) return base::err(*e);
        if (emit_error) return base::err(*emit_error);
        std::lock_guard<std::mutex> g(lock_);
        events_.emplace_back(event, std::move(payload));
        return {};
    }
    MonotonicTime now() override { return clock; }

private:
    std::mutex lock_;
    std::vector<std::string> log_;
    std::vector<std::pair<std::string, std::string>> events_;
};

class FakeWindow final : public YarnWindow {
public:
    // Keeps a reference to io, so the FakeYarnIo must outlive every window it handed out.
    FakeWindow(FakeYarnIo& io, std::string label, std::shared_ptr<FakeWindowState> s)
        : io_(io), label_(std::move(label)), s_(std::move(s)) {}

    base::Result<bool> is_visible() override {
        if (auto e = call("is_visible")) return base::err(*e);
        return s_->visible;
    }
    base::Result<bool> is_minimized() override {
        if (auto e = call("is_minimized")) return base::err(*e);
        return s_->minimized;
    }
    // Not logged and cannot fail.
    platform::WindowChanges changes() override {
        if (!s_->followed) return {};
        return std::exchange(s_->changed, platform::WindowChanges{false, false});
    }
    base::Result<shell::PhysicalPosition> outer_position() override {
        if (auto e = call("outer_position")) return base::err(*e);
        return s_->position;
    }
    base::Result<shell::PhysicalSize> outer_size() override {
        if (auto e = call("outer_size")) return base::err(*e);
        return s_->size;
    }
    base::Result<double> scale_factor() override {
        if (auto e = call("scale_factor")) return base::err(*e);
        return s_->scale;
    }
    base::Result<void> set_position(shell::PhysicalPosition p) override {
        if (auto e = call("set_position", std::to_string(p.x) + "," + std::to_string(p.y)))
            return base::err(*e);
        s_->position = p;
        // Applies on every successful move, so once set the window keeps taking that size.
        if (s_->size_after_move) s_->size = *s_->size_after_move;
        s_->changed.geometry = true;
        return {};
    }
    base::Result<void> set_click_through(bool on) override {
        if (auto e = call("set_click_through", on ? "on" : "off")) return base::err(*e);
        s_->click_through = on;
        return {};
    }
    base::Result<void> show() override {
        if (auto e = call("show")) return base::err(*e);
        s_->visible = true;
        s_->changed.shown = true;
        return {};
    }
    base::Result<void> hide() override {
        if (auto e = call("hide")) return base::err(*e);
        s_->visible = false;
        s_->changed.shown = true;
        return {};
    }

private:
    // Builds "<label>.<what>" so the failing map and the log both see the labelled name.
    std::optional<std::string> call(const std::string& what, const std::string& detail = {}) {
        return io_.op(label_ + "." + what, detail);
    }
    FakeYarnIo& io_;
    std::string label_;
    std::shared_ptr<FakeWindowState> s_;
};

// Each call makes a new FakeWindow over the same shared state.
inline std::unique_ptr<YarnWindow> FakeYarnIo::window(const std::string& label) {
    auto s = state(label);
    if (!s) return nullptr;
    return std::make_unique<FakeWindow>(*this, label, s);
}

// The create line is logged and its failing check runs before create_error is looked at.
inline base::Result<std::unique_ptr<YarnWindow>> FakeYarnIo::create_window(const shell::WindowSpec& spec) {
    if (auto e = op("create", spec.label)) return base::err(*e);
    if (create_error) return base::err(*create_error);
    {
        std::lock_guard<std::mutex> g(lock_);
        created.push_back(spec);
    }
    // The new window starts visible only if the spec asks for it.
    auto s = add(spec.label, spec.visible);
    return std::unique_ptr<YarnWindow>(std::make_unique<FakeWindow>(*this, spec.label, s));
}

}  // namespace mewlark::test

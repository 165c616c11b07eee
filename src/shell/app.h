#pragma once
// The application shell: labelled web-view windows, the command bridge, events, managed state,
// a task pool, the tray and a few paths. Every member of App and Window may be called from any
// thread; the ones named *_blocking, called off the event loop, wait until the loop has carried
// them out.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/config.h"
#include "shell/json.h"
#include "base/result.h"

namespace shell {

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
};
struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;
    PhysicalSize work_size;
    double scale_factor = 1.0;
};

// One page command on its way to the handler. Movable into a task; answered exactly once.
class Invocation {
public:
    struct Responder {
        virtual ~Responder() = default;
        virtual void answer(bool ok, std::string json_text) = 0;  // any thread
    };
    Invocation(std::string command, Json args, std::string label, std::shared_ptr<Responder> r)
        : command_(std::move(command)), args_(std::move(args)), label_(std::move(label)),
          responder_(std::move(r)) {}

    const std::string& command() const { return command_; }
    const Json& args() const { return args_; }
    const std::string& label() const { return label_; }
    // Invocations are made on the event loop as the pages' calls come in, so a later call has a
    // larger number even when the tasks that run them finish in another order.
    uint64_t arrival() const { return arrival_; }
    static uint64_t latest_arrival() { return counter().load(); }

    void resolve(std::nullptr_t) { answer(true, "null"); }
    void resolve(const Json& value) { answer(true, json_text(value)); }
    void resolve(const OrderedJson& value) { answer(true, json_text(value)); }
    void resolve_text(std::string json_text) { answer(true, std::move(json_text)); }
    void reject(const std::string& error) { answer(false, json_text(Json(error))); }
    bool answered() const { return answered_->load(); }

private:
    void answer(bool ok, std::string text) {
        if (answered_->exchange(true) || !responder_) return;
        responder_->answer(ok, std::move(text));
    }
    std::string command_;
    Json args_;
    std::string label_;
    std::shared_ptr<Responder> responder_;
    std::shared_ptr<std::atomic<bool>> answered_ = std::make_shared<std::atomic<bool>>(false);
    static std::atomic<uint64_t>& counter() {
        static std::atomic<uint64_t> n{0};
        return n;
    }
    uint64_t arrival_ = counter().fetch_add(1) + 1;
};

class WindowImpl;

// Handle of one labelled window. Stays valid after the window is gone (operations then fail).
class Window {
public:
    explicit Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}
    const std::string& label() const;
    uint64_t native_id() const;  // the platform window id (an X11 Window, an HWND)
    base::Result<PhysicalPosition> outer_position_blocking() const;
    // The outer position as the toolkit last reported a move, from any thread without waiting;
    // none before the first report.
    std::optional<PhysicalPosition> reported_position() const;
    base::Result<PhysicalSize> outer_size_blocking() const;
    base::Result<PhysicalSize> inner_size_blocking() const;
    base::Result<double> scale_factor_blocking() const;
    base::Result<std::optional<Monitor>> current_monitor_blocking() const;
    base::Result<void> set_position_blocking(PhysicalPosition p) const;
    base::Result<void> set_size_blocking(PhysicalSize s) const;  // inner size, physical
    base::Result<void> show_blocking() const;
    base::Result<void> hide_blocking() const;
    base::Result<bool> is_visible_blocking() const;
    base::Result<void> set_focus_blocking() const;
    base::Result<void> set_always_on_top_blocking(bool on) const;
    base::Result<void> start_dragging_blocking() const;
    base::Result<void> close_blocking() const;

private:
    std::shared_ptr<WindowImpl> impl_;
};

class AppImpl;

// The application handle.
class App {
public:
    explicit App(AppImpl* impl) : impl_(impl) {}
    const AppContext& context() const;

    std::optional<Window> window(const std::string& label) const;
    base::Result<Window> create_window_blocking(const WindowSpec& spec) const;

    // Broadcast to every page. Events from one thread reach each page in the order emitted.
    base::Result<void> emit_to_all_pages(const std::string& event, std::string payload_json) const;
    base::Result<void> emit_to_all_pages(const std::string& event, const Json& payload) const {
        return emit_to_all_pages(event, json_text(payload));
    }
    base::Result<void> emit_to_all_pages(const std::string& event, const OrderedJson& payload) const {
        return emit_to_all_pages(event, json_text(payload));
    }

    template <class T>
    T& state() const {
        return *static_cast<T*>(state_ptr(std::type_index(typeid(T))));
    }

    void spawn_task(std::function<void()> task) const;
    void exit(int code) const;
    // Ends like exit(0), but once the windows are closed and web storage is written, `last` runs in
    // place of the process's end; should it return, the process ends.
    void exit_then(std::function<void()> last) const;

    std::vector<Monitor> monitors_blocking() const;
    std::filesystem::path app_data_dir() const;  // per-user data folder named after the identifier
    static std::filesystem::path temp_dir();

    // Tray icon with a flat menu of (id, text) items; on_item runs on the event loop.
    base::Result<void> make_tray_icon_blocking(const Icon& icon, const std::string& tooltip,
                                const std::vector<std::pair<std::string, std::string>>& items,
                                std::function<void(App, const std::string&)> on_item) const;

    bool on_event_loop() const;

private:
    void* state_ptr(std::type_index t) const;
    AppImpl* impl_;
};

using CommandHandler = std::function<bool(App, Invocation&)>;  // false: not handled, shell answers not-found
using SetupHook = std::function<base::Result<void>(App)>;
// Must not return.
using FailureHook = std::function<void(const base::Error&)>;

// Assembles and runs the application.
class Builder {
public:
    Builder();
    ~Builder();
    template <class T>
    Builder& manage_state(T* value) {  // lives for the whole process
        states_[std::type_index(typeid(T))] = value;
        return *this;
    }
    Builder& add_autostart_plugin();
    Builder& set_command_handler(CommandHandler h);
    Builder& set_setup_hook(SetupHook h);
    // Where a failure to build the application goes when run cannot return it: the toolkit
    // failing inside its own start (no display), a configured window or the setup step failing
    // once the loop runs. Without a hook these are fatal().
    Builder& set_failure_hook(FailureHook h);
    // Builds and runs the loop. Returns only with an error when the application cannot be built;
    // otherwise the process exits from inside.
    base::Error run(AppContext ctx, int argc, char** argv);

private:
    std::unordered_map<std::type_index, void*> states_;
    CommandHandler handler_;
    SetupHook setup_;
    FailureHook failure_;
    bool autostart_ = false;
};

// The shell's own page operations fall in two grants: what every window may call, and what only
// windows that show, hide, move and resize themselves (and switch run at logon) may call.
enum class OperationGrant { AnyWindow, WindowControl };
// The names of the shell's operations in one grant, as capabilities list them.
std::vector<std::string> operation_names(OperationGrant grant);

// A failure the shell cannot go on from. fatal() throws it into std::terminate, so the program's
// terminate handler reports it with the place it happened.
class FatalError : public std::runtime_error {
public:
    FatalError(const std::string& text, std::source_location where)
        : std::runtime_error(text), where_(where) {}
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};
[[noreturn]] void fatal(const std::string& text,
                        std::source_location where = std::source_location::current());

// Where monitors come from; the default asks Qt. A platform layer may install its own; it is
// handed Qt's view of the screens, whose scale factors are the ones the pages draw at.
void set_monitor_source(std::function<std::vector<Monitor>(const std::vector<Monitor>& toolkit)> source);

// Run-at-logon switch: an XDG autostart entry (a Run value on Windows).
namespace autostart {
std::filesystem::path entry_path(const std::string& product_name);
base::Result<bool> is_enabled(const std::string& product_name);
base::Result<void> enable(const std::string& product_name, const std::string& exe_path);
base::Result<void> disable(const std::string& product_name);
}  // namespace autostart

}  // namespace shell

namespace shell::testing {
// An application handle with no event loop and no windows, for exercising command bodies:
// state lookups and tasks work; emitted events go to on_emit; context() answers ctx.
App make_app(std::unordered_map<std::type_index, void*> states,
             std::function<void(const std::string&, const std::string&)> on_emit = {}, AppContext ctx = {});
}  // namespace shell::testing

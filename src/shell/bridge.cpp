/*
 * Carries page requests to the host. The invoke slot hands parsed arguments and a posted Responder
 * to the application's command handler. The shellOp slot runs one row of kOperations and answers
 * at once through the answered signal. Before a row's body runs, shellOp checks, in order, the
 * caller's grant, that the name is in the table, the size bound on the arguments, the row's own
 * check, and that the window is still alive. kOperations is the one table that find_operation,
 * operation_names and operations_for_page all read, so a row added there reaches grants and the
 * page alike.
 */
#include "shell/bridge.h"

#include <cmath>
#include <limits>

#include "base/int32.h"
#include "platform/paths.h"

#include "shell/internal.h"
#include "shell/window.h"

namespace shell {
namespace {

// The work area is nested as its own position and size, apart from the monitor's full bounds.
Json monitor_json(const Monitor& m) {
    return Json{{"name", m.name},
                {"position", {{"x", m.position.x}, {"y", m.position.y}}},
                {"size", {{"width", m.size.width}, {"height", m.size.height}}},
                {"workArea",
                 {{"position", {{"x", m.work_position.x}, {"y", m.work_position.y}}},
                  {"size", {{"width", m.work_size.width}, {"height", m.work_size.height}}}}},
                {"scaleFactor", m.scale_factor}};
}

// Returns a pointer into args that lives as long as args does, or null when args is not an object,
// the key is absent or its value is not a number.
const Json* number_at(const Json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return nullptr;
    return &*it;
}

// The integer a number becomes, when it is finite and within [lo, hi] once rounded.
std::optional<int64_t> rounded_within(double v, double lo, double hi) {
    // NaN compares false both ways and would pass the range test below, so non-finite values are
    // refused before rounding.
    if (!std::isfinite(v)) return std::nullopt;
    // The range is tested after rounding, which is half away from zero: 0.6 rounds to 1 and passes
    // lo = 1, while 0.4 rounds to 0 and fails.
    const double r = std::round(v);
    if (r < lo || r > hi) return std::nullopt;
    return static_cast<int64_t>(r);
}

// Used by rows that take no arguments, or that read none before their body runs.
base::Result<void> no_check(const Json&) { return {}; }

// Guarantees that run_listen and run_unlisten find a string under "event", so their
// get<std::string> cannot throw.
base::Result<void> check_event(const Json& args) {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
        return base::err("missing event name");
    return {};
}
// Runs the same parse as run_set_position, so the body may dereference position_arg without
// testing it again.
base::Result<void> check_position(const Json& args) {
    auto r = position_arg(args);
    if (!r) return base::err(r.error());
    return {};
}
base::Result<void> check_size(const Json& args) {
    auto r = size_arg(args);
    if (!r) return base::err(r.error());
    return {};
}

// Turns a void result into the page's answer: null on success, otherwise the error text.
base::Result<Json> done(const base::Result<void>& r) {
    if (!r) return base::err(r.error());
    return Json(nullptr);
}

base::Result<Json> run_listen(ShellOp::Call& c) {
    c.bridge.listen(QString::fromStdString(c.args["event"].get<std::string>()));
    return Json(nullptr);
}
base::Result<Json> run_unlisten(ShellOp::Call& c) {
    c.bridge.unlisten(QString::fromStdString(c.args["event"].get<std::string>()));
    return Json(nullptr);
}
base::Result<Json> run_outer_position(ShellOp::Call& c) {
    auto r = c.window.outer_position_blocking();
    if (!r) return base::err(r.error());
    return Json{{"x", r->x}, {"y", r->y}};
}
base::Result<Json> size_json(const base::Result<PhysicalSize>& r) {
    if (!r) return base::err(r.error());
    return Json{{"width", r->width}, {"height", r->height}};
}
base::Result<Json> run_inner_size(ShellOp::Call& c) { return size_json(c.window.inner_size_blocking()); }
base::Result<Json> run_outer_size(ShellOp::Call& c) { return size_json(c.window.outer_size_blocking()); }
base::Result<Json> run_scale_factor(ShellOp::Call& c) {
    auto r = c.window.scale_factor_blocking();
    if (!r) return base::err(r.error());
    return Json(*r);
}
base::Result<Json> run_is_visible(ShellOp::Call& c) {
    auto r = c.window.is_visible_blocking();
    if (!r) return base::err(r.error());
    return Json(*r);
}
// Two layers are checked: the outer result fails when the query fails, and an empty inner optional
// (no monitor found) answers null.
base::Result<Json> run_current_monitor(ShellOp::Call& c) {
    auto r = c.window.current_monitor_blocking();
    if (!r) return base::err(r.error());
    if (!r->has_value()) return Json(nullptr);
    return monitor_json(**r);
}
base::Result<Json> run_available_monitors(ShellOp::Call& c) {
    Json list = Json::array();
    // The monitor list carries no error, so no monitors answers an empty array.
    for (const auto& m : c.app->handle().monitors_blocking()) list.push_back(monitor_json(m));
    return list;
}
// The dereference relies on check_position having passed on the same args in shellOp before run is
// called.
base::Result<Json> run_set_position(ShellOp::Call& c) { return done(c.window.set_position_blocking(*position_arg(c.args))); }
base::Result<Json> run_set_size(ShellOp::Call& c) { return done(c.window.set_size_blocking(*size_arg(c.args))); }
base::Result<Json> run_show(ShellOp::Call& c) { return done(c.window.show_blocking()); }
base::Result<Json> run_hide(ShellOp::Call& c) { return done(c.window.hide_blocking()); }
base::Result<Json> run_set_focus(ShellOp::Call& c) { return done(c.window.set_focus_blocking()); }
base::Result<Json> run_start_dragging(ShellOp::Call& c) { return done(c.window.start_dragging_blocking()); }

// Gates every autostart row on the core's autostart flag, before the product name or any path is
// read.
base::Result<void> autostart_on(ShellOp::Call& c) {
    if (!c.app->autostart) return base::err("run at logon is not available");
    return {};
}
base::Result<Json> run_autostart_is_enabled(ShellOp::Call& c) {
    if (auto on = autostart_on(c); !on) return base::err(on.error());
    // The product name is the key for the logon entry in all three autostart rows, so enabling,
    // querying and disabling all refer to the same entry.
    auto r = autostart::is_enabled(c.app->ctx.product.product_name);
    if (!r) return base::err(r.error());
    return Json(*r);
}
base::Result<Json> run_autostart_enable(ShellOp::Call& c) {
    if (auto on = autostart_on(c); !on) return base::err(on.error());
    // The file's own bytes, not a Unicode rendering of them: the entry must start this very file.
    const auto exe = platform::executable_path();
    if (exe.empty()) return base::err("cannot tell where the program's file is");
    return done(autostart::enable(c.app->ctx.product.product_name, exe.string()));
}
base::Result<Json> run_autostart_disable(ShellOp::Call& c) {
    if (auto on = autostart_on(c); !on) return base::err(on.error());
    return done(autostart::disable(c.app->ctx.product.product_name));
}

using G = OperationGrant;
// find_operation takes the first row whose name matches, and operations_for_page lists rows in
// this order. Each row holds at most two argument keys, and an empty key slot is left out of the
// page's list. AnyWindow rows only read state, while WindowControl rows change the window or the
// logon entry.
constexpr ShellOp kOperations[] = {
    {"event:listen", "event.listen", {"event"}, G::AnyWindow, check_event, run_listen},
    {"event:unlisten", "event.unlisten", {"event"}, G::AnyWindow, check_event, run_unlisten},
    {"window:outer_position", "currentWindow.outerPosition", {}, G::AnyWindow, no_check, run_outer_position},
    {"window:inner_size", "currentWindow.innerSize", {}, G::AnyWindow, no_check, run_inner_size},
    {"window:outer_size", "currentWindow.outerSize", {}, G::AnyWindow, no_check, run_outer_size},
    {"window:scale_factor", "currentWindow.scaleFactor", {}, G::AnyWindow, no_check, run_scale_factor},
    {"window:is_visible", "currentWindow.isVisible", {}, G::AnyWindow, no_check, run_is_visible},
    {"window:current_monitor", "currentWindow.currentMonitor", {}, G::AnyWindow, no_check, run_current_monitor},
    {"window:available_monitors", "availableMonitors", {}, G::AnyWindow, no_check, run_available_monitors},
    {"window:show", "currentWindow.show", {}, G::WindowControl, no_check, run_show},
    {"window:hide", "currentWindow.hide", {}, G::WindowControl, no_check, run_hide},
    {"window:set_focus", "currentWindow.setFocus", {}, G::WindowControl, no_check, run_set_focus},
    {"window:set_position", "currentWindow.setPosition", {"x", "y"}, G::WindowControl, check_position, run_set_position},
    {"window:set_size", "currentWindow.setSize", {"width", "height"}, G::WindowControl, check_size, run_set_size},
    {"window:start_dragging", "currentWindow.startDragging", {}, G::WindowControl, no_check, run_start_dragging},
    {"autostart:is_enabled", "autostart.isEnabled", {}, G::WindowControl, no_check, run_autostart_is_enabled},
    {"autostart:enable", "autostart.enable", {}, G::WindowControl, no_check, run_autostart_enable},
    {"autostart:disable", "autostart.disable", {}, G::WindowControl, no_check, run_autostart_disable},
};

// json_text writes invalid UTF-8 as U+FFFD rather than throwing, so any answer text can be
// emitted.
QString qtext(const Json& v) { return QString::fromStdString(json_text(v)); }

// UTF-8 of page text, a lone surrogate (a string cut inside an emoji) read as U+FFFD.
std::string text_of(const QString& s) {
    QString mended = s;
    for (qsizetype i = 0; i < mended.size(); ++i) {
        const QChar c = mended.at(i);
        // A well-formed pair is passed over as a unit by skipping its low half. For "a" followed
        // by a lone U+D83D, the loop reaches the high half with no low half after it, and that
        // unit becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < mended.size() && mended.at(i + 1).isLowSurrogate()) ++i;
        else if (c.isSurrogate()) mended[i] = QChar(QChar::ReplacementCharacter);
    }
    return mended.toStdString();
}

// A page's arguments: any script in the page can send raw text, so its size and nesting are
// bounded (the biggest honest ones, a drop of many paths or a hit mask, are far smaller). Text
// that is not JSON reads as null; text over a bound is refused (`over_bound`) and reads as null.
JsonRead page_args(const QString& args_json) {
    // 16 << 20 is 16,777,216 bytes.
    constexpr std::size_t kPageArgsMaxBytes = 16 << 20;
    // A UTF-16 unit is at least one byte of UTF-8, so a longer text is refused without copying it whole.
    JsonRead read = parse_json(text_of(args_json.left(kPageArgsMaxBytes + 1)), kPageArgsMaxBytes);
    // The parse error stays in read.error, but the value becomes null so the receiver always has a
    // Json to inspect.
    if (!read) read.value = nullptr;
    return read;
}

}  // namespace

std::span<const ShellOp> shell_operations() { return kOperations; }

// A linear scan over a small static table, matched on the exact name.
const ShellOp* find_operation(std::string_view name) {
    for (const ShellOp& op : kOperations)
        if (op.name == name) return &op;
    return nullptr;
}

// Matches on grant equality, so each name lands in exactly one list.
std::vector<std::string> operation_names(OperationGrant grant) {
    std::vector<std::string> out;
    for (const ShellOp& op : kOperations)
        if (op.grant == grant) out.emplace_back(op.name);
    return out;
}

// Gives, for example,
// [["event:listen","event.listen",["event"]],["window:outer_position","currentWindow.outerPosition",[]],...].
std::string operations_for_page() {
    Json list = Json::array();
    for (const ShellOp& op : kOperations) {
        Json keys = Json::array();
        for (std::string_view k : op.keys)
            if (!k.empty()) keys.push_back(k);
        list.push_back(Json::array({op.name, op.page_name, keys}));
    }
    return json_text(list);
}

// Both coordinates must be JSON numbers. Each is then rounded by base::rounded_int32, and any
// failure gives the range message below.
base::Result<PhysicalPosition> position_arg(const Json& args) {
    const Json* x = number_at(args, "x");
    const Json* y = number_at(args, "y");
    if (!x || !y) return base::err("x and y must be numbers");
    auto rx = base::rounded_int32(x->get<double>());
    auto ry = base::rounded_int32(y->get<double>());
    if (!rx || !ry) return base::err("x and y must be finite numbers from -2147483648 to 2147483647");
    return PhysicalPosition{*rx, *ry};
}

base::Result<PhysicalSize> size_arg(const Json& args) {
    const Json* w = number_at(args, "width");
    const Json* h = number_at(args, "height");
    // This test comes before rounding, so 0.6 is refused here even though it would round to 1,
    // while 1.4 passes and rounds to 1.
    if (!w || !h || w->get<double>() < 1 || h->get<double>() < 1)
        return base::err("width and height must be positive numbers");
    // That is 4,294,967,295, the upper end of the error text below.
    constexpr double hi = std::numeric_limits<uint32_t>::max();
    auto rw = rounded_within(w->get<double>(), 1, hi);
    auto rh = rounded_within(h->get<double>(), 1, hi);
    if (!rw || !rh) return base::err("width and height must be finite numbers from 1 to 4294967295");
    // rounded_within has bounded both values to [1, 4294967295], so the narrowing cast keeps them
    // exact.
    return PhysicalSize{static_cast<uint32_t>(*rw), static_cast<uint32_t>(*rh)};
}

// The window, the id and the text are copied into the closure because the Responder and the window
// may both be gone by the time the core runs it.
void Responder::answer(bool ok, std::string text) {
    std::weak_ptr<WindowImpl> window = window_;
    QString id = id_, t = QString::fromStdString(text);
    app_->post([window, id, ok, t] {
        auto w = window.lock();
        // The window is looked up afresh on the event loop, and a closed window or a missing
        // bridge drops the answer.
        if (!w || !w->alive || !w->bridge) return;
        emit w->bridge->answered(id, ok, t);
    });
}

void PageBridge::invoke(const QString& name, const QString& args_json, const QString& id) {
    // Text that is not JSON reads as no arguments, so the command answers its own argument
    // error: every invocation is answered.
    JsonRead read = page_args(args_json);
    const std::string command = text_of(name);
    // The command name, value, label and Responder are bundled into the Invocation before the size
    // test, so even a refusal goes back through the Responder under the page's id.
    Invocation inv(command, std::move(read.value), label_, std::make_shared<Responder>(app_, window_, id));
    // Only an over-bound text is refused here; text that is not JSON reaches the handler as null.
    if (read.over_bound) return inv.reject("invalid args for command `" + command + "`: " + read.error);
    bool handled = false;
    // The handler reports whether it took the command. With no handler installed, every command
    // ends as not found.
    if (app_->handler) handled = app_->handler(app_->handle(), inv);
    if (!handled) inv.reject("Command " + command + " not found");
}

void PageBridge::shellOp(const QString& op_q, const QString& args_json, const QString& id) {
    const JsonRead read = page_args(args_json);
    const Json& args = read.value;
    const std::string name = text_of(op_q);
    // Unlike invoke, the answer is emitted directly from the bridge rather than posted through a
    // Responder.
    auto answer = [&](bool ok, const Json& v) { emit answered(id, ok, qtext(v)); };
    // The grant is tested before the table lookup, so a window without the grant gets "not
    // allowed" even for a name that does not exist.
    if (!operation_allowed(app_->ctx.capabilities, label_, name))
        return answer(false, name + " not allowed for window " + label_);
    const ShellOp* op = find_operation(name);
    if (!op) return answer(false, "unknown operation " + name);
    // Tested after the lookup, so an unknown name is reported as unknown rather than as too large.
    // Non-JSON args arrive as null, and number_at then fails the row's check.
    if (read.over_bound) return answer(false, "invalid args for operation `" + name + "`: " + read.error);
    if (auto c = op->check(args); !c) return answer(false, c.error());
    // The window is locked only after all argument checks, and a closed or dying window is refused
    // before the body runs.
    auto self = window_.lock();
    if (!self || !self->alive) return answer(false, "window " + label_ + " is gone");
    Window w(self);
    ShellOp::Call call{app_, *this, w, args};
    auto r = op->run(call);
    if (r) answer(true, *r);
    else answer(false, r.error());
}

}  // namespace shell

// The yarn toy's commands: decode the arguments, then run the body against the shell.
#include <cstdint>

#include "common/command_args.h"
#include "common/command_table.h"
#include "yarn/yarn_app_io.h"
#include "yarn/yarn_host.h"
#include "yarn/yarn_ops.h"

namespace mewlark {

// The ball as the yarn page reports it.
template <>
struct ArgKind<BallState> {
    static constexpr bool optional = false;
    static base::Result<BallState> read(const Json& v);
};

// Reads a BallState from a JSON object. For {"x": 1, "y": "a"}, the error is the mistyped y; for
// {"x": 1} alone, it is "missing field `y`", the first absent field in declared order.
base::Result<BallState> ArgKind<BallState>::read(const Json& v) {
    if (!v.is_object()) return base::err(invalid_type(v, "struct BallState"));
    BallState b;
    struct Field {
        const char* name;
        double* num;
        bool* flag;
    };
    // Each entry sets exactly one of num or flag, and the loop below uses that to choose the type
    // check.
    const Field fields[] = {{"x", &b.x, nullptr},   {"y", &b.y, nullptr},
                            {"held", nullptr, &b.held}, {"vx", &b.vx, nullptr},
                            {"vy", &b.vy, nullptr}, {"visible", nullptr, &b.visible}};
    // Mistyped fields in the order the reader meets the keys, then the first missing field in
    // declared order; other keys are ignored.
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (const Field& f : fields) {
            if (it.key() != f.name) continue;
            const Json& x = it.value();
            if (f.num) {
                // Any JSON number passes this check, integers included, and is read as a double.
                if (!x.is_number()) return base::err(invalid_type(x, "f64"));
                *f.num = x.get<double>();
            } else {
                if (!x.is_boolean()) return base::err(invalid_type(x, "a boolean"));
                *f.flag = x.get<bool>();
            }
        }
    }
    for (const Field& f : fields)
        if (!v.contains(f.name)) return base::err(std::string("missing field `") + f.name + "`");
    return b;
}

namespace {

// A success resolves the call with null; a failure rejects it with the error text.
void answer(shell::Invocation& inv, const base::Result<void>& r) {
    if (r) inv.resolve(nullptr);
    else inv.reject(r.error());
}

// An argument decode error rejects the call before any io is built.
void open_yarn(shell::App app, shell::Invocation& inv) {
    auto a = args_of<double, double>(inv, "x", "y");
    if (!a) return inv.reject(a.error());
    AppYarnIo io(app);
    auto [x, y] = *a;
    // The invoking window's label is passed as the caller, and the operation uses it for its
    // caller check.
    answer(inv, open_yarn(app.state<YarnHost>(), io, inv.label(), x, y));
}

void close_yarn(shell::App app, shell::Invocation& inv) {
    AppYarnIo io(app);
    answer(inv, close_yarn(app.state<YarnHost>(), io, inv.label()));
}

// On success the call resolves with the snapshot as JSON.
void yarn_ready(shell::App app, shell::Invocation& inv) {
    AppYarnIo io(app);
    auto r = yarn_ready(app.state<YarnHost>(), io, inv.label());
    if (r) inv.resolve(to_json(*r));
    else inv.reject(r.error());
}

void yarn_state(shell::App app, shell::Invocation& inv) {
    // The whole ball arrives under the single argument "payload" and is decoded by the reader
    // above.
    auto payload = arg<BallState>(inv, "payload");
    if (!payload) return inv.reject(payload.error());
    AppYarnIo io(app);
    answer(inv, yarn_state(app.state<YarnHost>(), io, inv.label(), *payload));
}

void move_yarn(shell::App app, shell::Invocation& inv) {
    auto a = args_of<double, double>(inv, "x", "y");
    if (!a) return inv.reject(a.error());
    AppYarnIo io(app);
    auto [x, y] = *a;
    answer(inv, move_yarn(app.state<YarnHost>(), io, inv.label(), x, y));
}

void set_yarn_dragging(shell::App app, shell::Invocation& inv) {
    auto dragging = arg<bool>(inv, "dragging");
    if (!dragging) return inv.reject(dragging.error());
    AppYarnIo io(app);
    // The call's arrival number is passed along, so a press and a release that finish out of order
    // are resolved by whichever arrived later.
    answer(inv, set_yarn_dragging(app.state<YarnHost>(), io, inv.label(), *dragging, inv.arrival()));
}

void bat_yarn(shell::App app, shell::Invocation& inv) {
    auto a = args_of<double, double, int32_t>(inv, "expectedX", "expectedY", "direction");
    if (!a) return inv.reject(a.error());
    AppYarnIo io(app);
    auto [x, y, direction] = *a;
    auto r = bat_yarn(app.state<YarnHost>(), io, inv.label(), x, y, direction);
    // The call resolves with a boolean that tells whether the strike hit.
    if (r) inv.resolve(shell::Json(*r));
    else inv.reject(r.error());
}

}  // namespace

// The table is static, so the returned span stays valid for the program's life. yarn_state is the
// only entry marked RunsOn::Loop.
std::span<const CommandEntry> yarn_commands() {
    static constexpr CommandEntry table[] = {
        {"open_yarn", RunsOn::Task, open_yarn},
        {"close_yarn", RunsOn::Task, close_yarn},
        {"yarn_ready", RunsOn::Task, yarn_ready},
        {"yarn_state", RunsOn::Loop, yarn_state},
        {"move_yarn", RunsOn::Task, move_yarn},
        {"set_yarn_dragging", RunsOn::Task, set_yarn_dragging},
        {"bat_yarn", RunsOn::Task, bat_yarn},
    };
    return table;
}

}  // namespace mewlark

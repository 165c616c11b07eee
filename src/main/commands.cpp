/*
 * Joins the bridge's own commands with each subsystem's table into one static list and runs each
 * body where its row says. Loop rows run now, Serial rows go to one process-wide SerialWorker, and
 * Task rows go to a pool task that takes over the invocation. Each of the four bridge bodies
 * decodes its arguments, logs or stores into AppState, and resolves with null.
 */
#include "main/commands.h"

#include <utility>

#include "common/command_args.h"
#include "common/log.h"
#include "common/serial_worker.h"

namespace mewlark {
namespace {

void js_log(shell::App, shell::Invocation& inv) { cmd_js_log(inv); }
void set_mask(shell::App app, shell::Invocation& inv) { cmd_set_mask(app.state<AppState>(), inv); }
void set_interactive(shell::App app, shell::Invocation& inv) {
    cmd_set_interactive(app.state<AppState>(), inv);
}
void set_ptt_key(shell::App app, shell::Invocation& inv) {
    cmd_set_ptt_key(app.state<AppState>(), inv);
}

constexpr CommandEntry kBridgeCommands[] = {
    {"js_log", RunsOn::Loop, js_log},
    {"set_mask", RunsOn::Loop, set_mask},
    {"set_interactive", RunsOn::Loop, set_interactive},
    {"set_ptt_key", RunsOn::Loop, set_ptt_key},
};

}  // namespace

const std::vector<CommandEntry>& command_table() {
    // The table is built once, on the first call. The bridge rows come first, so a subsystem row
    // with the same name is never found.
    static const std::vector<CommandEntry> table = [] {
        std::vector<CommandEntry> all(std::begin(kBridgeCommands), std::end(kBridgeCommands));
        for (auto part : {yarn_commands(), stomach_commands(), chat_commands(), asr_commands(),
                          updater_commands()})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return table;
}

const CommandEntry* find_command(std::string_view name) {
    // A linear scan that returns the first row whose name matches.
    for (const CommandEntry& c : command_table())
        if (c.name == name) return &c;
    return nullptr;
}

bool dispatch_command(shell::App app, shell::Invocation& inv) {
    const CommandEntry* c = find_command(inv.command());
    // An unknown name leaves the invocation untouched for the shell to answer.
    if (!c) return false;
    if (c->runs == RunsOn::Loop) {
        c->body(app, inv);
    } else if (c->runs == RunsOn::Serial) {
        static SerialWorker& serial = *new SerialWorker;  // a late job never meets a destroyed queue
        // The invocation is moved into the job, and mutable lets the body take it by non-const
        // reference.
        serial.post(app, [app, body = c->body, task = std::move(inv)]() mutable { body(app, task); });
    } else {
        // The task owns the invocation from here on and answers it when its body ends.
        app.spawn_task([app, body = c->body, task = std::move(inv)]() mutable { body(app, task); });
    }
    return true;
}

void cmd_js_log(shell::Invocation& inv) {
    auto msg = arg<std::string>(inv, "msg");
    if (!msg) return inv.reject(msg.error());
    std::string line(kJsPrefix);
    line += msg.value();
    out_line(line);
    inv.resolve(nullptr);
}

std::vector<bool> mask_row(std::string_view text) {
    std::vector<bool> row;
    row.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so a character counts as one cell.
        // "1é0" is the bytes 31 C3 A9 30, which gives true, false, false.
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: same character
        row.push_back(b == '1');
    }
    return row;
}

void cmd_set_mask(AppState& state, shell::Invocation& inv) {
    auto a = args_of<uint64_t, uint64_t, double, std::vector<std::string>>(inv, "cols", "rows",
                                                                           "scale", "mask");
    if (!a) return inv.reject(a.error());
    auto& [cols, rows, scale, texts] = a.value();
    host_out("set_mask received: " + std::to_string(cols) + "x" + std::to_string(rows) +
             " scale=" + shortest_decimal(scale));
    // cols and rows are stored as given. mask_hit checks a cell against both these sizes and the
    // actual rows and cells.
    HitMask m{cols, rows, scale, {}};
    m.mask.reserve(texts.size());
    for (const std::string& t : texts) m.mask.push_back(mask_row(t));
    {
        std::lock_guard<std::mutex> g(state.hit_mask.lock);
        // The whole new mask replaces any earlier one, and the lock is held only for the move.
        state.hit_mask.value = std::move(m);
    }
    inv.resolve(nullptr);
}

void cmd_set_interactive(AppState& state, shell::Invocation& inv) {
    auto on = arg<bool>(inv, "on");
    if (!on) return inv.reject(on.error());
    // The cursor cycle reads this flag on each pass.
    state.interactive.store(on.value());
    inv.resolve(nullptr);
}

void cmd_set_ptt_key(AppState& state, shell::Invocation& inv) {
    auto key = arg<std::string>(inv, "key");
    if (!key) return inv.reject(key.error());
    host_out("ptt key -> " + key.value());
    {
        std::lock_guard<std::mutex> g(state.ptt_key->lock);
        // The key is moved into the shared string under its own lock, after it has been logged.
        state.ptt_key->value = std::move(key.value());
    }
    inv.resolve(nullptr);
}
}  // namespace mewlark

// The yarn toy's commands. Until their bodies land each one refuses after decoding its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/command_table.h"
#include "main/pending_command.h"

namespace mewlark {
namespace {

void open_yarn(shell::App, shell::Invocation& inv) { refuse_after_args<double, double>(inv, "x", "y"); }
void close_yarn(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void yarn_ready(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void yarn_state(shell::App, shell::Invocation& inv) { refuse_after_args<BallState>(inv, "payload"); }
void move_yarn(shell::App, shell::Invocation& inv) { refuse_after_args<double, double>(inv, "x", "y"); }
void set_yarn_dragging(shell::App, shell::Invocation& inv) { refuse_after_args<bool>(inv, "dragging"); }
void bat_yarn(shell::App, shell::Invocation& inv) {
    refuse_after_args<double, double, int32_t>(inv, "expectedX", "expectedY", "direction");
}

}  // namespace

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

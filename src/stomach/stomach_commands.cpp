// The stomach's and droppings' commands. Until their bodies land each one refuses after decoding its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/command_table.h"
#include "main/pending_command.h"

namespace mewlark {
namespace {

void file_icon(shell::App, shell::Invocation& inv) { refuse_after_args<std::string>(inv, "path"); }
void eat_file(shell::App, shell::Invocation& inv) { refuse_after_args<std::vector<std::string>>(inv, "paths"); }
void stomach_list(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void stomach_restore(shell::App, shell::Invocation& inv) { refuse_after_args<std::string>(inv, "id"); }
void stomach_flush(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void spawn_poop(shell::App, shell::Invocation& inv) { refuse_after_args<double, double>(inv, "x", "y"); }
void clean_poop(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }

}  // namespace

std::span<const CommandEntry> stomach_commands() {
    static constexpr CommandEntry table[] = {
        {"file_icon", RunsOn::Loop, file_icon},
        {"eat_file", RunsOn::Loop, eat_file},
        {"stomach_list", RunsOn::Loop, stomach_list},
        {"stomach_restore", RunsOn::Loop, stomach_restore},
        {"stomach_flush", RunsOn::Loop, stomach_flush},
        {"spawn_poop", RunsOn::Task, spawn_poop},
        {"clean_poop", RunsOn::Loop, clean_poop},
    };
    return table;
}

}  // namespace mewlark

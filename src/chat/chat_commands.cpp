// The chat companion's commands. Until their bodies land each one refuses after decoding its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/command_table.h"
#include "main/pending_command.h"

namespace mewlark {
namespace {

void ask_brain(shell::App, shell::Invocation& inv) {
    refuse_after_args<std::string, std::string, Json, Json>(inv, "apiKey", "model", "messages", "tools");
}
void key_load(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void key_save(shell::App, shell::Invocation& inv) { refuse_after_args<std::string>(inv, "value"); }

}  // namespace

std::span<const CommandEntry> chat_commands() {
    static constexpr CommandEntry table[] = {
        {"ask_brain", RunsOn::Task, ask_brain},
        {"key_load", RunsOn::Loop, key_load},
        {"key_save", RunsOn::Loop, key_save},
    };
    return table;
}

}  // namespace mewlark

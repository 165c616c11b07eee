// The voice input's commands. Until their bodies land each one refuses after decoding its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/command_table.h"
#include "main/pending_command.h"

namespace mewlark {
namespace {

void model_ready(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void download_asr_model(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void start_listen(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void stop_listen(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }

}  // namespace

std::span<const CommandEntry> asr_commands() {
    static constexpr CommandEntry table[] = {
        {"model_ready", RunsOn::Loop, model_ready},
        {"download_asr_model", RunsOn::Task, download_asr_model},
        {"start_listen", RunsOn::Loop, start_listen},
        {"stop_listen", RunsOn::Loop, stop_listen},
    };
    return table;
}

}  // namespace mewlark

// The updater's commands. Until their bodies land each one refuses after decoding its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/command_table.h"
#include "main/pending_command.h"

namespace mewlark {
namespace {

void check_update(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void install_update(shell::App, shell::Invocation& inv) {
    refuse_after_args<std::optional<std::string>, std::optional<std::string>>(inv, "url", "version");
}
void open_url(shell::App, shell::Invocation& inv) { refuse_after_args<std::string>(inv, "url"); }

}  // namespace

std::span<const CommandEntry> updater_commands() {
    static constexpr CommandEntry table[] = {
        {"check_update", RunsOn::Task, check_update},
        {"install_update", RunsOn::Task, install_update},
        {"open_url", RunsOn::Loop, open_url},
    };
    return table;
}

}  // namespace mewlark

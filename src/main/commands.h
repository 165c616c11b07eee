#pragma once
// The command bridge: every page command by name, where it runs, and its body.
#include <string>
#include <string_view>
#include <vector>

#include "common/app_state.h"
#include "common/command_table.h"
#include "shell/app.h"

namespace mewlark {

// Every command: the bridge's own rows, then each subsystem's table.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(std::string_view name);  // exact match; nullptr if unknown

// Handles every command of the table (answered now or by its task) and returns true; any other
// name is left unanswered and false is returned, so the shell answers "not found".
bool dispatch_command(shell::App app, shell::Invocation& inv);

// Short loop bodies, reachable without an App.
void cmd_js_log(shell::Invocation& inv);
void cmd_set_mask(AppState& state, shell::Invocation& inv);
void cmd_set_interactive(AppState& state, shell::Invocation& inv);
void cmd_set_ptt_key(AppState& state, shell::Invocation& inv);

// One cell per Unicode character of the row text: true for "1".
std::vector<bool> mask_row(std::string_view text);


}  // namespace mewlark

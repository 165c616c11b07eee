#pragma once
// The command bridge: every page command by name, where it runs, and its body.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "shell/app.h"

namespace mewlark {

enum class RunsOn { Loop, Task };

// A body decodes its own arguments and answers the invocation exactly once.
using CommandBody = void (*)(shell::App app, shell::Invocation& inv);

struct CommandEntry {
    std::string_view name;
    RunsOn runs;
    CommandBody body;
};

std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);  // exact match; nullptr if unknown

// Handles every command of the table (answered now or by its task) and returns true; any other
// name is left unanswered and false is returned, so the shell answers "not found".
bool dispatch_command(shell::App app, shell::Invocation& inv);

// Short loop bodies, reachable without an App.
void cmd_js_log(shell::Invocation& inv);
void cmd_set_mask(AppState& state, shell::Invocation& inv);
void cmd_set_interactive(AppState& state, shell::Invocation& inv);
void cmd_set_ptt_key(AppState& state, shell::Invocation& inv);

// Shortest decimal that reads back as d, never in exponent form and without a trailing ".0".
std::string shortest_decimal(double d);
// One cell per Unicode character of the row text: true for "1".
std::vector<bool> mask_row(std::string_view text);

// Bodies that later work fills in; until then each decodes its arguments and refuses.
void cmd_open_yarn(shell::App app, shell::Invocation& inv);
void cmd_close_yarn(shell::App app, shell::Invocation& inv);
void cmd_yarn_ready(shell::App app, shell::Invocation& inv);
void cmd_yarn_state(shell::App app, shell::Invocation& inv);
void cmd_move_yarn(shell::App app, shell::Invocation& inv);
void cmd_set_yarn_dragging(shell::App app, shell::Invocation& inv);
void cmd_bat_yarn(shell::App app, shell::Invocation& inv);
void cmd_file_icon(shell::App app, shell::Invocation& inv);
void cmd_eat_file(shell::App app, shell::Invocation& inv);
void cmd_stomach_list(shell::App app, shell::Invocation& inv);
void cmd_stomach_restore(shell::App app, shell::Invocation& inv);
void cmd_stomach_flush(shell::App app, shell::Invocation& inv);
void cmd_spawn_poop(shell::App app, shell::Invocation& inv);
void cmd_clean_poop(shell::App app, shell::Invocation& inv);
void cmd_ask_brain(shell::App app, shell::Invocation& inv);
void cmd_key_load(shell::App app, shell::Invocation& inv);
void cmd_key_save(shell::App app, shell::Invocation& inv);
void cmd_model_ready(shell::App app, shell::Invocation& inv);
void cmd_download_asr_model(shell::App app, shell::Invocation& inv);
void cmd_start_listen(shell::App app, shell::Invocation& inv);
void cmd_stop_listen(shell::App app, shell::Invocation& inv);
void cmd_check_update(shell::App app, shell::Invocation& inv);
void cmd_install_update(shell::App app, shell::Invocation& inv);
void cmd_open_url(shell::App app, shell::Invocation& inv);

// The refusal of a command whose body is not there yet.
std::string not_available(std::string_view command);

}  // namespace mewlark

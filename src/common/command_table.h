#pragma once
// One row of the command bridge. Each subsystem owns a table of these; the dispatcher joins them.
#include <span>
#include <string_view>

#include "shell/app.h"

namespace mewlark {

// Loop: on the event loop, answered at once. Task: on the task pool. Serial: off the loop, one at
// a time in the order the calls came, with every other Serial command.
enum class RunsOn { Loop, Task, Serial };

// A body decodes its own arguments and answers the invocation exactly once.
using CommandBody = void (*)(shell::App app, shell::Invocation& inv);

struct CommandEntry {
    std::string_view name;
    RunsOn runs;
    CommandBody body;
};

// The subsystems' tables, in the order the dispatcher joins them.
std::span<const CommandEntry> yarn_commands();
std::span<const CommandEntry> stomach_commands();
std::span<const CommandEntry> chat_commands();
std::span<const CommandEntry> asr_commands();
std::span<const CommandEntry> updater_commands();

}  // namespace mewlark

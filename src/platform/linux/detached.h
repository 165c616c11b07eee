#pragma once
// Starting a program that outlives this process: it runs in its own session, is never waited for
// and inherits none of our open files but standard output and error.
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/linux/exec_args.h"

namespace platform::posix {

// argv[0] is the program: a path, or a name looked up on PATH. Answers once the program has been
// executed, or with the system's description of why it could not be.
// env: variables to set (a value) or to take out (none) of the environment the program gets: the
// user's, as this program got it at start (start_environment), not what it set for itself.
base::Result<void> spawn_detached(const std::vector<std::string>& argv, const EnvChanges& env = {});

// In a forked child just before exec (async-signal-safe): standard input from /dev/null, SIGPIPE
// back to its default, no signal blocked.
void prepare_child_for_exec();
// Its second half, for a process that executes a program in its own place: SIGPIPE back to its
// default, no signal blocked (async-signal-safe).
void reset_signals_for_exec();

}  // namespace platform::posix

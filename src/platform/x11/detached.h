#pragma once
// Starting a program that outlives this process: it runs in its own session, is never waited for
// and inherits none of our open files but standard output and error.
#include <string>
#include <vector>

#include "shell/result.h"

namespace platform::x11 {

// argv[0] is the program: a path, or a name looked up on PATH. Answers once the program has been
// executed, or with the system's description of why it could not be.
shell::Result<void> spawn_detached(const std::vector<std::string>& argv);

}  // namespace platform::x11

#pragma once
// Starting a program from a forked child. In a process with other threads the child may call only
// async-signal-safe functions until it executes the program: nothing that allocates. So whatever
// it needs is made before the fork.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::posix {

// Variables to set (a value) or to take out (none).
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This process's environment now ("NAME=value" entries).
std::vector<std::string> current_environment();

// env with every variable the changes name taken out, then those with a value added in their order.
std::vector<std::string> environment_with(std::vector<std::string> env, const EnvChanges& changes);

// argv and envp as execve takes them, each ending with a null pointer.
class ExecArgs {
public:
    ExecArgs(std::vector<std::string> argv, std::vector<std::string> envp);
    ExecArgs(const ExecArgs&) = delete;  // the pointers point into this object's own strings
    ExecArgs& operator=(const ExecArgs&) = delete;
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> argv_strings_, envp_strings_;
    std::vector<char*> argv_, envp_;
};

// In a forked child (async-signal-safe): closes every descriptor from `first` up but `keep`, so that
// the program inherits none of ours. close_range where the kernel has it (Linux 5.9), else one by
// one up to the open-file limit.
void close_descriptors_from(int first, int keep);

}  // namespace platform::posix

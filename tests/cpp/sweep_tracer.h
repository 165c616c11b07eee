#pragma once
// A program that starts at the worst moment: a step runs in a child this process traces, and at
// every system call the child makes (as it enters and as it returns) a sweep runs here while the
// child waits, as another instance starting just then would sweep its leftovers.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace mewlark::test {

// The step's exit code (its answer), or nothing when this system does not let us trace a child.
// The step must not start threads (only the child's first thread is traced).
inline std::optional<int> run_swept(const std::function<int()>& step, const std::function<void()>& sweep) {
    constexpr int kNoTrace = 90;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoTrace);
        ::raise(SIGSTOP);
        ::_exit(step());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        if (!WIFEXITED(status)) ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return std::nullopt;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
        deliver = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) sweep();
        else deliver = WSTOPSIG(status);  // a signal of its own: passed on
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return std::nullopt;
}

}  // namespace mewlark::test

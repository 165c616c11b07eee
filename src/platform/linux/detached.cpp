/*
 * Starts a program detached by forking twice: the first child makes a new session, forks the
 * grandchild that runs the program and exits at once, so the caller waits only for that
 * short-lived child. A close-on-exec pipe carries the grandchild's errno back when the second fork
 * or exec fails.
 */
#include "platform/linux/detached.h"
#include "platform/errno_text.h"
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform::posix {
namespace {

// A name with a slash is used as given; otherwise each PATH entry is tried in order, an empty
// entry meaning the current folder, so PATH "/a::/b" tries /a/name, ./name, then /b/name. Empty
// when none is executable.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::string();
}

// Only async-signal-safe calls between fork and exec: this process has other threads.
[[noreturn]] void report_and_exit(int fd, int error) {
    (void)!::write(fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

void prepare_child_for_exec() {
    int null_in = ::open("/dev/null", O_RDONLY);
    // When standard input was closed, open gets descriptor 0 itself and it stays there; when open
    // fails, standard input is left as it was.
    if (null_in >= 0 && null_in != 0) {
        ::dup2(null_in, 0);
        ::close(null_in);
    }
    reset_signals_for_exec();
}

void reset_signals_for_exec() {
    // Undo what this process changed for itself (SIGPIPE ignored, signals blocked by threads).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

base::Result<void> spawn_detached(const std::vector<std::string>& argv, const EnvChanges& env) {
    if (argv.empty() || argv[0].empty()) return base::err("no program to start");
    const std::string program = find_program(argv[0]);
    if (program.empty()) return errno_error(argv[0], ENOENT);
    // The user's environment as this program got it, not what it set for itself (its display
    // platform and the like).
    const ExecArgs exec(argv, environment_with(platform::start_environment(), env));

    int report[2];
    // Close-on-exec, so a successful execve closes the grandchild's write end and writes nothing.
    if (::pipe2(report, O_CLOEXEC) != 0) return base::err(errno_text(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return base::err(errno_text(e));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) report_and_exit(report[1], errno);
        if (grandchild > 0) ::_exit(0);  // the grandchild is adopted by init: nobody waits for it
        close_descriptors_from(3, report[1]);
        prepare_child_for_exec();
        ::execve(program.c_str(), exec.argv(), exec.envp());
        report_and_exit(report[1], errno);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    // This read blocks until the grandchild executes (end of file, n is 0) or writes its errno.
    // Reaping the first child does not cover that, because the grandchild still holds the write
    // end.
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) return errno_error(program, error);
    return {};
}

}  // namespace platform::posix

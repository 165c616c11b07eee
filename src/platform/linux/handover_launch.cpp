#include "platform/linux/handover_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/errno_text.h"
#include "platform/linux/detached.h"
#include "platform/linux/exec_args.h"
#include "platform/linux/update_files.h"
#include "platform/linux/wait_readable.h"
#include "platform/process.h"

namespace platform::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child's report when exec fails: kExecFailed and the errno.
constexpr char kExecFailed = 'E';

// Whether the process is gone or only waits to be reaped: a zombie runs nothing any more.
bool has_ended(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (text.empty()) return true;
    return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// Waits up to limit for pid to end; a pidfd where the kernel has one, else asking now and then.
bool wait_until_ended(int pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        const int n = posix::wait_readable(fd, until);
        ::close(fd);
        return n > 0;
    }
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// "exit code N" or "signal N" of a reaped child.
std::string how_it_ended(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Reaps an ended child of ours and tells how it ended.
std::string reap_now(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return how_it_ended(status);
}

// Whether our unreaped child has ended or stopped, asked without reaping it; a stopped one is ended
// (left as it is, it could take over from this program later) and then reaped with the ended one.
// Nothing when it still runs; else how it went.
std::optional<std::string> gone(pid_t child) {
    siginfo_t info {};
    const bool asked = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0;
    if (asked && info.si_pid == 0) return std::nullopt;
    const bool stopped = asked && info.si_code == CLD_STOPPED;
    if (stopped) ::kill(child, SIGKILL);  // our unreaped child: its number is still its own
    const std::string ended = reap_now(child);
    return stopped ? std::string("was stopped and then ended") : "ended with " + ended;
}

// Whether the file at target holds exactly the bytes of the checked descriptor.
bool holds_same_bytes(const fs::path& target, int checked) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat a {}, b {};
    bool same = ::fstat(fd, &a) == 0 && ::fstat(checked, &b) == 0 && S_ISREG(a.st_mode) && a.st_size == b.st_size;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (off_t at = 0; same && at < a.st_size;) {
        const ssize_t n = ::pread(fd, x.data(), x.size(), at);
        const ssize_t m = n > 0 ? ::pread(checked, y.data(), static_cast<size_t>(n), at) : -1;
        if (n <= 0 || m != n || ::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) same = false;
        at += n > 0 ? n : 0;
    }
    ::close(fd);
    return same;
}

}  // namespace

void Launcher::forget() {
    if (checked_ >= 0) ::close(checked_);
    checked_ = -1;
    child_ = -1;
}

Launched Launcher::launch(int checked, const fs::path& file, const ProgramFile& target, const std::vector<std::string>& args) {
    forget();
    auto not_started = [](std::string why) { return Launched{Launched::End::NotReplaced, std::move(why)}; };
    // What runs is the descriptor that was checked, whatever has become of the name since.
    struct stat st {};
    if (::fstat(checked, &st) != 0) return not_started(errno_error(file, errno).text);
    if (auto r = own_plain_file(file, st); !r) return not_started(r.error());
    // Executable for its owner only: nobody else may run or change what we are about to start.
    if (::fchmod(checked, S_IRWXU) != 0) return not_started(errno_error(file, errno).text);
    // Kept for comparing the installed file with it, until taken_over has answered.
    checked_ = ::fcntl(checked, F_DUPFD_CLOEXEC, 0);
    if (checked_ < 0) return not_started(errno_error(file, errno).text);
    file_ = file;
    target_ = target;
    auto launched = start_and_wait(args);
    if (launched.end != Launched::End::Started) forget();
    return launched;
}

Launched Launcher::start_and_wait(const std::vector<std::string>& args) {
    auto not_started = [&](int e) { return Launched{Launched::End::NotReplaced, errno_error(file_, e).text}; };
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return not_started(errno);
    // The child keeps the pipe's writing end as descriptor kReportFd.
    std::vector<std::string> argv{file_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The user's environment, not what this program set for itself, and the handover.
    posix::EnvChanges changes = handover_taken_out();
    changes.push_back({kUpdateTargetVariable, target_.path.string()});
    changes.push_back({kUpdateStarterVariable, std::to_string(::getpid())});
    changes.push_back({kUpdateReportVariable, std::to_string(kReportFd)});
    changes.push_back({kUpdateCheckedVariable, target_.identity});
    posix::ExecArgs exec(std::move(argv), posix::environment_with(platform::start_environment(), changes));

    // The file's descriptor above the report's, so the child can close everything in between.
    const int program = ::fcntl(checked_, F_DUPFD_CLOEXEC, kReportFd + 1);
    if (program < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return not_started(e);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(program);
        ::close(report[0]);
        ::close(report[1]);
        return not_started(e);
    }
    if (child == 0) {
        // Only async-signal-safe calls here: this process has other threads.
        ::setsid();
        if (report[1] == kReportFd) ::fcntl(kReportFd, F_SETFD, 0);
        else ::dup2(report[1], kReportFd);  // the copy is not closed on exec
        // Nothing else of ours reaches it but standard output and error.
        posix::close_descriptors_from(kReportFd + 1, program);
        posix::prepare_child_for_exec();
        ::syscall(SYS_execveat, program, "", exec.argv(), exec.envp(), AT_EMPTY_PATH);
        char out[1 + sizeof(int)] = {kExecFailed};
        const int e = errno;
        ::memcpy(out + 1, &e, sizeof e);
        (void)!::write(kReportFd, out, sizeof out);
        ::_exit(127);
    }
    ::close(program);
    ::close(report[1]);
    auto result = await_report(report[0], child);
    ::close(report[0]);
    return result;
}

// The newer program's one report, or why none came; without one, the installed file tells whether
// it was replaced.
Launched Launcher::await_report(int rfd, pid_t child) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit_;
    bool timed_out = false;
    while (got.size() < 1 + kMaxReason) {
        const int n = posix::wait_readable(rfd, until);
        if (n <= 0) {
            timed_out = n == 0;
            break;
        }
        char buf[512];
        const ssize_t r = ::read(rfd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
        // The coming cat runs the installed file, which is the newer one: it goes on as the cat, and
        // is looked at again before this program ends (taken_over, then last_look).
        if (got == std::string_view(&kReplacedReport, 1)) {
            child_ = child;
            return {Launched::End::Started, {}};
        }
        if (got[0] == kExecFailed && got.size() == 1 + sizeof(int)) break;
        if (got[0] != kRefusedReport && got[0] != kChangedReport && got[0] != kExecFailed) break;  // a wrong byte
    }
    if (got.size() == 1 + sizeof(int) && got[0] == kExecFailed) {
        int e = 0;
        ::memcpy(&e, got.data() + 1, sizeof e);
        reap(child);
        return {Launched::End::NotReplaced, errno_error(file_, e).text};
    }
    if (timed_out) ::kill(child, SIGKILL);  // our unreaped child: its number is still its own
    const std::string ended = reap(child);
    if (!got.empty() && got[0] == kChangedReport && !timed_out) return {Launched::End::Changed, got.substr(1, kMaxReason)};
    if (!got.empty() && got[0] == kRefusedReport && !timed_out) {
        const bool replaced = holds_same_bytes(target_.path, checked_);
        return {replaced ? Launched::End::Replaced : Launched::End::Refused, got.substr(1, kMaxReason)};
    }
    if (!timed_out) return judged("ended with " + ended);
    const std::string at_limit = " within " + limit_text(limit_) + "; it was ended";
    auto launched = judged("did not take over" + at_limit);
    if (launched.end == Launched::End::NotReplaced)
        launched.why = file_.string() + ": did not replace " + target_.path.string() + at_limit;
    return launched;
}

// What became of a newer program that did not take over, by what the installed file holds.
Launched Launcher::judged(const std::string& what) const {
    const std::string& target = target_.path.string();
    if (holds_same_bytes(target_.path, checked_))
        return {Launched::End::Replaced, file_.string() + ": " + what + " after it replaced " + target};
    return {Launched::End::NotReplaced, file_.string() + ": " + what + " before it replaced " + target};
}

// Waits for the child to end (killing it past the limit) and tells how it ended.
std::string Launcher::reap(pid_t child) {
    if (!wait_until_ended(child, limit_)) ::kill(child, SIGKILL);
    return reap_now(child);
}

Launched Launcher::taken_over() {
    if (child_ < 0) return {Launched::End::NotReplaced, "nothing was started"};
    const auto went = gone(child_);
    if (!went) return {Launched::End::Started, {}};
    auto launched = judged(*went);
    forget();
    return launched;
}

base::Error Launcher::leave(const std::string& installed) {
    if (child_ < 0) return base::err("nothing was started");
    const auto argv = platform::start_arguments();
    if (argv.empty()) return base::err("its command line was not kept");
    // The file this program runs, deleted as it is once the newer one took its name.
    const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (self < 0) return errno_error("/proc/self/exe", errno);
    posix::EnvChanges changes = handover_taken_out();
    changes.push_back({kUpdateEndingVariable, std::to_string(child_)});
    changes.push_back({kUpdateInstalledVariable, installed});
    posix::ExecArgs exec(argv, posix::environment_with(platform::start_environment(), changes));
    // Everything of ours closes on the way, but standard input, output and error.
    posix::close_descriptors_from(3, self);
    ::fcntl(self, F_SETFD, FD_CLOEXEC);
    posix::reset_signals_for_exec();
    ::syscall(SYS_execveat, self, "", exec.argv(), exec.envp(), AT_EMPTY_PATH);
    const int e = errno;
    ::close(self);
    return errno_error("/proc/self/exe", e);
}

}  // namespace platform::update

namespace platform {

std::optional<Ending> update_ending() {
    const auto child = update::number(std::getenv(kUpdateEndingVariable));
    if (!child) return std::nullopt;
    const char* installed = std::getenv(kUpdateInstalledVariable);
    Ending ending{*child, installed ? installed : ""};
    platform::forget_variables({kUpdateEndingVariable, kUpdateInstalledVariable});
    return ending;
}

// Our child still, unreaped: its number is still its own.
std::optional<std::string> last_look(int coming_cat) { return update::gone(static_cast<pid_t>(coming_cat)); }

}  // namespace platform

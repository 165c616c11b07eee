// The update's Linux form: the newer program is the installer, and replaces the running one's file.
#include "platform/installer.h"
#include "platform/errno_text.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/linux/detached.h"
#include "platform/linux/exec_args.h"
#include "platform/linux/remove_unlocked.h"
#include "platform/linux/unique_file.h"
#include "platform/linux/wait_readable.h"
#include "platform/linux/write_all.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// The installed program's file: where the update puts the newer one.
base::Result<fs::path> own_program() {
    fs::path self = platform::executable_path();
    if (self.empty()) return base::err("/proc/self/exe: cannot tell where the program's file is");
    return self;
}

// A plain file of this user's own, seen without following a link.
base::Result<void> own_plain_file(const fs::path& shown, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return base::err(shown.string() + ": is a symbolic link");
    if (!S_ISREG(st.st_mode)) return base::err(shown.string() + ": not a plain file");
    if (st.st_uid != ::geteuid()) return base::err(shown.string() + ": belongs to another user");
    return {};
}

// Which file it is, and whether it was rewritten: device, inode, size and modification time.
std::string identity_of(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string leftover_prefix(const std::string& name) { return "." + name + ".update-"; }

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

// The child's report when exec fails: kExecFailed and the errno.
constexpr char kExecFailed = 'E';
// The longest reason the newer program sends; the rest is cut.
constexpr size_t kMaxReason = 2048;

// The descriptors the coming cat gets: the report pipe, the old program, its own file.
constexpr int kReportFd = 3;
constexpr int kOldFd = 4;
constexpr int kSelfFd = 5;
constexpr char kNoOld[] = "none";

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

// Every variable of the hand-over.
constexpr const char* kHandoverVariables[] = {kUpdateTargetVariable, kUpdateStarterVariable, kUpdateReportVariable,
                                              kUpdateOldVariable,    kUpdateSelfVariable,    kUpdateCheckedVariable};

// All of them taken out of what a started program gets.
posix::EnvChanges handover_taken_out() {
    posix::EnvChanges out;
    for (const char* name : kHandoverVariables) out.push_back({name, std::nullopt});
    return out;
}

class ElfInstaller : public Installer {
public:
    explicit ElfInstaller(std::chrono::milliseconds limit) : limit_(limit) {}
    ~ElfInstaller() override { forget(); }
    std::string_view magic() const override { return kElfMagic; }
    std::string_view name_suffix() const override { return kLinuxInstallerSuffix; }
    base::Result<void> check_replaceable() override {
        auto self = own_program();
        if (!self) return base::err(self.error());
        // The installed path itself, not what a link there points to: replacing a link would leave
        // the user running something else.
        struct stat st {};
        if (::lstat(self->c_str(), &st) != 0) return errno_error(*self, errno);
        if (auto r = own_plain_file(*self, st); !r) return r;
        // The newer program writes itself beside this file and renames it over it.
        const fs::path dir = self->parent_path();
        if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno_error(dir, errno);
        identity_ = identity_of(st);
        return {};
    }

    Launched launch(int checked, const fs::path& file, const std::vector<std::string>& args) override {
        forget();
        auto not_started = [](std::string why) { return Launched{Launched::End::NotReplaced, std::move(why)}; };
        auto self = own_program();
        if (!self) return not_started(self.error());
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
        target_ = *self;
        auto launched = start_and_wait(args);
        if (launched.end != Launched::End::Started) forget();
        return launched;
    }

    Launched taken_over() override {
        if (child_ < 0) return {Launched::End::NotReplaced, "nothing was started"};
        const pid_t child = std::exchange(child_, -1);
        // Our unreaped child, so its number is still its own. Asked without reaping it.
        siginfo_t info {};
        const bool asked = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0;
        Launched launched{Launched::End::Started, {}};
        if (!asked || info.si_pid != 0) {
            const bool stopped = asked && info.si_code == CLD_STOPPED;
            // A stopped one is ended: left as it is, it could take over from this program later.
            if (stopped) ::kill(child, SIGKILL);
            const std::string ended = reap(child);
            launched = judged(stopped ? "was stopped and then ended" : "ended with " + ended);
        }
        forget();
        return launched;
    }

private:
    std::chrono::milliseconds limit_;
    std::string identity_;    // of the installed file as check_replaceable saw it; empty: not checked
    // The launch under way: the newer program, the installer file it runs (a descriptor of what was
    // checked, and its path) and the installed file it replaces.
    pid_t child_ = -1;
    int checked_ = -1;
    fs::path file_, target_;

    void forget() {
        if (checked_ >= 0) ::close(checked_);
        checked_ = -1;
        child_ = -1;
    }

    Launched start_and_wait(const std::vector<std::string>& args) {
        auto not_started = [&](int e) { return Launched{Launched::End::NotReplaced, errno_error(file_, e).text}; };
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return not_started(errno);
        // The child keeps the pipe's writing end as descriptor kReportFd.
        std::vector<std::string> argv{file_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The user's environment, not what this program set for itself, and the handover.
        posix::EnvChanges changes = handover_taken_out();
        changes.push_back({kUpdateTargetVariable, target_.string()});
        changes.push_back({kUpdateStarterVariable, std::to_string(::getpid())});
        changes.push_back({kUpdateReportVariable, std::to_string(kReportFd)});
        if (!identity_.empty()) changes.push_back({kUpdateCheckedVariable, identity_});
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

    // The newer program's one report, or why none came; without one, the installed file tells
    // whether it was replaced.
    Launched await_report(int rfd, pid_t child) {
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
            // The coming cat runs the installed file, which is the newer one: it goes on as the cat,
            // and is looked at once more before this program ends (taken_over).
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
            const bool replaced = holds_same_bytes(target_, checked_);
            return {replaced ? Launched::End::Replaced : Launched::End::Refused, got.substr(1, kMaxReason)};
        }
        if (!timed_out) return judged("ended with " + ended);
        const std::string at_limit = " within " + limit_text(limit_) + "; it was ended";
        auto launched = judged("did not take over" + at_limit);
        if (launched.end == Launched::End::NotReplaced)
            launched.why = file_.string() + ": did not replace " + target_.string() + at_limit;
        return launched;
    }

    // What became of a newer program that did not take over, by what the installed file holds.
    Launched judged(const std::string& what) const {
        if (holds_same_bytes(target_, checked_))
            return {Launched::End::Replaced, file_.string() + ": " + what + " after it replaced " + target_.string()};
        return {Launched::End::NotReplaced, file_.string() + ": " + what + " before it replaced " + target_.string()};
    }

    // Waits for the child to end (killing it past the limit) and tells how it ended.
    std::string reap(pid_t child) {
        if (!wait_until_ended(child, limit_)) ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return how_it_ended(status);
    }
};

std::optional<int> number(const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 0x3fffffff) return std::nullopt;
    return static_cast<int>(v);
}

// An inherited descriptor of ours, kept from any program started later.
int held(std::optional<int> fd, bool (*fits)(const struct stat&)) {
    struct stat st {};
    if (!fd || *fd <= 2 || ::fstat(*fd, &st) != 0 || !fits(st)) return -1;
    ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
    return *fd;
}


class Handover : public UpdateHandover {
public:
    Handover() {
        auto pipe_like = [](const struct stat& st) { return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode); };
        auto anything = [](const struct stat&) { return true; };
        auto plain = [](const struct stat& st) { return S_ISREG(st.st_mode); };
        // The pipe to the starter; never passed on to the program started later.
        report_ = held(number(std::getenv(kUpdateReportVariable)), pipe_like);
        // The coming cat's step: the old program and its own file, handed on by the step before.
        const char* old = std::getenv(kUpdateOldVariable);
        const char* self = std::getenv(kUpdateSelfVariable);
        if (old && self && report_ >= 0) {
            replaced_ = held(number(self), plain);
            if (std::string_view(old) != kNoOld) old_ = held(number(old), anything);
            coming_cat_ = replaced_ >= 0 && (old_ >= 0 || std::string_view(old) == kNoOld);
        }
    }
    ~Handover() override {
        for (int fd : {report_, replaced_, old_})
            if (fd >= 0) ::close(fd);
    }
    std::optional<Told> told() const override {
        const char* target = std::getenv(kUpdateTargetVariable);
        const char* starter = std::getenv(kUpdateStarterVariable);
        if (!target || !starter || target[0] != '/' || report_ < 0) return std::nullopt;
        auto pid = number(starter);
        if (!pid || *pid <= 1) return std::nullopt;
        const char* checked = std::getenv(kUpdateCheckedVariable);
        return Told{target, *pid, checked ? checked : ""};
    }
    base::Result<void> watch(int starter) override {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, starter, 0));
        if (fd < 0) {
            if (errno == ESRCH) return {};  // gone already
            return errno_error("process " + std::to_string(starter), errno);
        }
        // Still our parent after the pidfd was opened: the number was not another's meanwhile. A
        // parent that is gone has handed us to another, and is not waited for.
        if (::getppid() != starter) {
            ::close(fd);
            return {};
        }
        old_ = fd;
        return {};
    }
    // The bytes of the very file running now, through the kernel's link: they stay readable even
    // when its name in the installer folder has gone.
    fs::path running_program() const override { return "/proc/self/exe"; }
    base::Result<void, ReplaceError> replace(const fs::path& source, const fs::path& target,
                                             const std::string& checked) override {
        const fs::path dir = target.parent_path();
        const std::string name = target.filename();
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return errno_error(dir, errno);
        auto result = replace_in(dfd, dir, name, source, checked);
        ::close(dfd);
        return result;
    }
    void tell_refused(std::string_view why, Refusal kind) override {
        if (report_ < 0) return;
        std::string text(1, kind == Refusal::Changed ? kChangedReport : kRefusedReport);
        text += why.substr(0, kMaxReason);
        (void)posix::write_all(report_, text);
        ::close(report_);
        report_ = -1;
    }
    base::Result<void> start_coming_cat() override {
        if (replaced_ < 0) return base::err("nothing was replaced");
        const char* target = std::getenv(kUpdateTargetVariable);
        posix::EnvChanges changes = handover_taken_out();
        changes.push_back({kUpdateTargetVariable, target ? target : ""});
        changes.push_back({kUpdateReportVariable, std::to_string(kReportFd)});
        changes.push_back({kUpdateOldVariable, old_ >= 0 ? std::to_string(kOldFd) : std::string(kNoOld)});
        changes.push_back({kUpdateSelfVariable, std::to_string(kSelfFd)});
        posix::ExecArgs exec({target ? target : ""}, posix::environment_with(platform::start_environment(), changes));
        // This step runs alone (no threads): the descriptors are put at their numbers for the coming
        // cat, high copies first so that none overwrites another.
        const int report = report_ >= 0 ? ::fcntl(report_, F_DUPFD_CLOEXEC, 10) : -1;
        const int old = old_ >= 0 ? ::fcntl(old_, F_DUPFD_CLOEXEC, 10) : -1;
        const int self = ::fcntl(replaced_, F_DUPFD_CLOEXEC, 10);
        if (report < 0 || self < 0 || (old_ >= 0 && old < 0)) {
            const int e = errno;
            for (int fd : {report, old, self})
                if (fd >= 0) ::close(fd);
            return errno_error(target ? target : "", e);
        }
        ::dup2(report, kReportFd);
        if (old >= 0) ::dup2(old, kOldFd);
        ::dup2(self, kSelfFd);
        ::syscall(SYS_execveat, self, "", exec.argv(), exec.envp(), AT_EMPTY_PATH);
        const int e = errno;
        for (int fd : {report, old, self}) ::close(fd);
        report_ = kReportFd;
        ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
        return errno_error(target ? target : "", e);
    }

    bool coming_cat() const override { return coming_cat_; }
    bool tell_replaced() override {
        if (report_ < 0) return false;
        const int e = posix::write_all(report_, std::string_view(&kReplacedReport, 1));
        ::close(report_);
        report_ = -1;
        return e == 0;
    }
    bool wait_for_end(std::chrono::milliseconds limit) override {
        if (old_ < 0) return true;
        return posix::wait_readable(old_, std::chrono::steady_clock::now() + limit) > 0;
    }
    void end() override {
        if (old_ >= 0) ::syscall(SYS_pidfd_send_signal, old_, SIGKILL, nullptr, 0u);
    }
    base::Result<void> start_cat() override {
        const char* target = std::getenv(kUpdateTargetVariable);
        posix::ExecArgs exec({target ? target : ""}, posix::environment_with(platform::start_environment(), handover_taken_out()));
        ::syscall(SYS_execveat, replaced_, "", exec.argv(), exec.envp(), AT_EMPTY_PATH);
        return errno_error(target ? target : "", errno);
    }
    void fall_back() override {
        platform::forget_variables({std::begin(kHandoverVariables), std::end(kHandoverVariables)});
        for (int* fd : {&report_, &replaced_, &old_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        coming_cat_ = false;
    }

private:
    int report_ = -1;
    int replaced_ = -1;  // the file put in place, open for reading
    int old_ = -1;       // the starter's pidfd; none once it is gone
    bool coming_cat_ = false;

    base::Result<void, ReplaceError> replace_in(int dfd, const fs::path& dir, const std::string& name, const fs::path& source,
                                                const std::string& checked) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(dir / name, errno);
        if (auto r = own_plain_file(dir / name, st); !r) return r;
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return errno_error(source, errno);
        // Locked from before it has a name until it is renamed, so that a program starting meanwhile
        // does not sweep it away.
        std::string temp;
        int out = posix::create_locked_file(dfd, leftover_prefix(name), "", O_WRONLY, S_IRUSR | S_IWUSR, temp);
        if (out < 0) {
            const int e = errno;
            ::close(in);
            return errno_error(dir, e);
        }
        int ready = -1;
        auto undo = [&] {
            ::close(in);
            if (out >= 0) ::close(out);
            if (ready >= 0) ::close(ready);
            ::unlinkat(dfd, temp.c_str(), 0);
        };
        auto fail = [&](int e, const fs::path& shown) {
            undo();
            return errno_error(shown, e);
        };
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno, source);
            if (n == 0) break;
            if (int e = posix::write_all(out, std::string_view(buf, static_cast<size_t>(n)))) return fail(e, dir / temp);
        }
        // The installed file keeps its owner (when we may give it) and its mode.
        if (::geteuid() == 0) (void)::fchown(out, st.st_uid, st.st_gid);
        if (::fchmod(out, st.st_mode & 07777) != 0) return fail(errno, dir / temp);
        if (::fsync(out) != 0) return fail(errno, dir / temp);
        // Opened for starting before its name can change; a file open for writing cannot be run. By
        // its name, so that the program runs as the installed file, not as the unnamed one it was
        // made as. It takes its lock before the writer lets go of its own.
        ready = ::openat(dfd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (ready < 0) return fail(errno, dir / temp);
        struct stat written {}, reading {};
        if (::fstat(out, &written) != 0 || ::fstat(ready, &reading) != 0 || written.st_ino != reading.st_ino ||
            written.st_dev != reading.st_dev)
            return fail(EBUSY, dir / temp);
        if (::flock(ready, LOCK_SH | LOCK_NB) != 0) return fail(errno, dir / temp);
        const int closed = ::close(out);
        out = -1;
        if (closed != 0) return fail(errno, dir / temp);
        // Only the file the update began with is replaced, looked at last thing before the rename.
        if (!checked.empty()) {
            struct stat now {};
            if (::fstatat(dfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno, dir / name);
            if (identity_of(now) != checked) {
                undo();
                return ReplaceError(base::err((dir / name).string() + ": not the file the update began with"), Refusal::Changed);
            }
        }
        if (::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) return fail(errno, dir / name);
        (void)::fsync(dfd);
        ::close(in);
        replaced_ = ready;
        return {};
    }
};

}  // namespace

std::string limit_text(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s" : std::to_string(limit.count()) + " ms";
}

base::Result<std::string> file_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno_error(path, errno);
    return identity_of(st);
}

std::unique_ptr<Installer> make_installer(std::chrono::milliseconds limit) { return std::make_unique<ElfInstaller>(limit); }
std::unique_ptr<UpdateHandover> make_update_handover() { return std::make_unique<Handover>(); }

void remove_update_leftovers() {
    auto self = own_program();
    if (!self) return;
    const std::string prefix = leftover_prefix(self->filename());
    const int dfd = ::open(self->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    const int list_fd = ::dup(dfd);
    DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (!d) {
        if (list_fd >= 0) ::close(list_fd);
        ::close(dfd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (!n.starts_with(prefix) || n.size() == prefix.size()) continue;
        // Only our own files, and none a replacement still holds.
        (void)posix::remove_unlocked(dfd, e->d_name, posix::Whose::Ours);
    }
    ::closedir(d);
    ::close(dfd);
}

}  // namespace platform

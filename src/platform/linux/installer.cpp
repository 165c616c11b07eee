// The update's Linux form: the newer program is the installer, and replaces the running one's file.
#include "platform/installer.h"
#include "platform/errno_text.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return n > 0;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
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

std::string limit_text(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s" : std::to_string(limit.count()) + " ms";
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

// Every variable of the hand-over, taken out of what a started program gets.
const posix::EnvChanges kHandoverTakenOut = {{kUpdateTargetVariable, std::nullopt},
                                             {kUpdateStarterVariable, std::nullopt},
                                             {kUpdateReportVariable, std::nullopt},
                                             {kUpdateOldVariable, std::nullopt},
                                             {kUpdateSelfVariable, std::nullopt}};

class ElfInstaller : public Installer {
public:
    explicit ElfInstaller(std::chrono::milliseconds limit) : limit_(limit) {}
    std::string_view magic() const override { return kElfMagic; }
    std::string_view name_suffix() const override { return kLinuxInstallerSuffix; }
    base::Result<void> check_replaceable() const override {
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
        return {};
    }

    Launched launch(int checked, const fs::path& file, const std::vector<std::string>& args) override {
        auto not_started = [](std::string why) { return Launched{Launched::End::NotReplaced, std::move(why)}; };
        auto self = own_program();
        if (!self) return not_started(self.error());
        // What runs is the descriptor that was checked, whatever has become of the name since.
        struct stat st {};
        if (::fstat(checked, &st) != 0) return not_started(errno_error(file, errno).text);
        if (auto r = own_plain_file(file, st); !r) return not_started(r.error());
        // Executable for its owner only: nobody else may run or change what we are about to start.
        if (::fchmod(checked, S_IRWXU) != 0) return not_started(errno_error(file, errno).text);
        return start_and_wait(checked, file, *self, args);
    }

private:
    std::chrono::milliseconds limit_;

    Launched start_and_wait(int fd, const fs::path& file, const fs::path& target, const std::vector<std::string>& args) {
        auto not_started = [&](int e) { return Launched{Launched::End::NotReplaced, errno_error(file, e).text}; };
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return not_started(errno);
        // The child keeps the pipe's writing end as descriptor kReportFd.
        std::vector<std::string> argv{file.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The user's environment, not what this program set for itself, and the handover.
        posix::EnvChanges changes = kHandoverTakenOut;
        changes.push_back({kUpdateTargetVariable, target.string()});
        changes.push_back({kUpdateStarterVariable, std::to_string(::getpid())});
        changes.push_back({kUpdateReportVariable, std::to_string(kReportFd)});
        posix::ExecArgs exec(std::move(argv), posix::environment_with(platform::start_environment(), changes));

        // The file's descriptor above the report's, so the child can close everything in between.
        const int program = ::fcntl(fd, F_DUPFD_CLOEXEC, kReportFd + 1);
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
        auto result = await_report(report[0], child, fd, file, target);
        ::close(report[0]);
        return result;
    }

    // The newer program's one report, or why none came; without one, the installed file tells
    // whether it was replaced.
    Launched await_report(int rfd, pid_t child, int checked, const fs::path& file, const fs::path& target) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + limit_;
        bool timed_out = false;
        while (got.size() < 1 + kMaxReason) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            pollfd p{rfd, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                timed_out = n == 0;
                break;
            }
            char buf[512];
            const ssize_t r = ::read(rfd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
            // The coming cat runs the installed file, which is the newer one: it goes on as the cat.
            if (got == std::string_view(&kReplacedReport, 1)) return {};
            if (got[0] == kExecFailed && got.size() == 1 + sizeof(int)) break;
            if (got[0] != kRefusedReport && got[0] != kExecFailed) break;  // a wrong byte: no report
        }
        if (got.size() == 1 + sizeof(int) && got[0] == kExecFailed) {
            int e = 0;
            ::memcpy(&e, got.data() + 1, sizeof e);
            reap(child);
            return {Launched::End::NotReplaced, errno_error(file, e).text};
        }
        if (timed_out) ::kill(child, SIGKILL);  // our unreaped child: its number is still its own
        const std::string ended = reap(child);
        const bool replaced = holds_same_bytes(target, checked);
        if (!got.empty() && got[0] == kRefusedReport && !timed_out) {
            std::string why = got.substr(1, kMaxReason);
            return {replaced ? Launched::End::Replaced : Launched::End::Refused, why};
        }
        const std::string what = timed_out ? "did not take over within " + limit_text(limit_) + "; it was ended"
                                           : "ended with " + ended;
        if (replaced) return {Launched::End::Replaced, file.string() + ": " + what + " after it replaced " + target.string()};
        if (timed_out)
            return {Launched::End::NotReplaced, file.string() + ": did not replace " + target.string() + " within " +
                                                    limit_text(limit_) + "; it was ended"};
        return {Launched::End::NotReplaced, file.string() + ": ended with " + ended + " before it replaced " + target.string()};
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
        return Told{target, *pid};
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
    base::Result<void> replace(const fs::path& source, const fs::path& target) override {
        const fs::path dir = target.parent_path();
        const std::string name = target.filename();
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return errno_error(dir, errno);
        auto result = replace_in(dfd, dir, name, source);
        ::close(dfd);
        return result;
    }
    void tell_refused(std::string_view why) override {
        if (report_ < 0) return;
        std::string text(1, kRefusedReport);
        text += why.substr(0, kMaxReason);
        (void)posix::write_all(report_, text);
        ::close(report_);
        report_ = -1;
    }
    base::Result<void> start_coming_cat() override {
        if (replaced_ < 0) return base::err("nothing was replaced");
        const char* target = std::getenv(kUpdateTargetVariable);
        posix::EnvChanges changes = kHandoverTakenOut;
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
        pollfd p{old_, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
        }
        return n > 0;
    }
    void end() override {
        if (old_ >= 0) ::syscall(SYS_pidfd_send_signal, old_, SIGKILL, nullptr, 0u);
    }
    base::Result<void> start_cat() override {
        const char* target = std::getenv(kUpdateTargetVariable);
        posix::ExecArgs exec({target ? target : ""}, posix::environment_with(platform::start_environment(), kHandoverTakenOut));
        ::syscall(SYS_execveat, replaced_, "", exec.argv(), exec.envp(), AT_EMPTY_PATH);
        return errno_error(target ? target : "", errno);
    }

private:
    int report_ = -1;
    int replaced_ = -1;  // the file put in place, open for reading
    int old_ = -1;       // the starter's pidfd; none once it is gone
    bool coming_cat_ = false;

    base::Result<void> replace_in(int dfd, const fs::path& dir, const std::string& name, const fs::path& source) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(dir / name, errno);
        if (auto r = own_plain_file(dir / name, st); !r) return r;
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return errno_error(source, errno);
        std::string temp;
        int out = posix::create_unique_file(dfd, leftover_prefix(name), "", O_WRONLY, S_IRUSR | S_IWUSR, temp);
        if (out < 0) {
            const int e = errno;
            ::close(in);
            return errno_error(dir / temp, e);
        }
        // Held while it is written, so that a program starting meanwhile does not sweep it away.
        (void)::flock(out, LOCK_EX | LOCK_NB);
        int ready = -1;
        auto fail = [&](int e, const fs::path& shown) {
            ::close(in);
            if (out >= 0) ::close(out);
            if (ready >= 0) ::close(ready);
            ::unlinkat(dfd, temp.c_str(), 0);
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
        // Opened for starting before its name can change; a file open for writing cannot be run.
        ready = ::openat(dfd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (ready < 0) return fail(errno, dir / temp);
        const int closed = ::close(out);
        out = -1;
        if (closed != 0) return fail(errno, dir / temp);
        (void)::flock(ready, LOCK_EX | LOCK_NB);
        if (::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) return fail(errno, dir / name);
        (void)::fsync(dfd);
        ::close(in);
        replaced_ = ready;
        return {};
    }
};

}  // namespace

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

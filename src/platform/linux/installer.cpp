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

class ElfInstaller : public Installer {
public:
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

    base::Result<void> launch(const fs::path& file, const std::vector<std::string>& args) override {
        auto self = own_program();
        if (!self) return base::err(self.error());
        // From here on the file is held open: what runs is what was checked, whatever its name
        // becomes. Its folder must be the user's alone, so nobody else can have swapped it.
        struct stat dir_st {};
        const fs::path dir = file.parent_path();
        if (::lstat(dir.c_str(), &dir_st) != 0) return errno_error(dir, errno);
        if (!S_ISDIR(dir_st.st_mode) || dir_st.st_uid != ::geteuid() || (dir_st.st_mode & 077) != 0)
            return base::err(dir.string() + ": not a folder of this user's alone");
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno_error(file, errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            return errno_error(file, e);
        }
        if (auto r = own_plain_file(file, st); !r) {
            ::close(fd);
            return r;
        }
        // Executable for its owner only: nobody else may run or change what we are about to start.
        if (::fchmod(fd, S_IRWXU) != 0) {
            const int e = errno;
            ::close(fd);
            return errno_error(file, e);
        }
        auto result = start_and_wait(fd, file, *self, args);
        ::close(fd);
        return result;
    }

private:
    static base::Result<void> start_and_wait(int fd, const fs::path& file, const fs::path& target,
                                              const std::vector<std::string>& args) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return errno_error(file, errno);
        // The child keeps the pipe's writing end as descriptor 3.
        constexpr int kReportFd = 3;
        std::vector<std::string> argv{file.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The user's environment, not what this program set for itself, and the handover.
        posix::ExecArgs exec(std::move(argv), posix::environment_with(platform::start_environment(),
                                                                      {{kUpdateTargetVariable, target.string()},
                                                                       {kUpdateStarterVariable, std::to_string(::getpid())},
                                                                       {kUpdateReportVariable, std::to_string(kReportFd)}}));

        // The file's descriptor above the report's, so the child can close everything in between.
        const int program = ::fcntl(fd, F_DUPFD_CLOEXEC, kReportFd + 1);
        if (program < 0) {
            const int e = errno;
            ::close(report[0]);
            ::close(report[1]);
            return errno_error(file, e);
        }
        const pid_t child = ::fork();
        if (child < 0) {
            const int e = errno;
            ::close(program);
            ::close(report[0]);
            ::close(report[1]);
            return errno_error(file, e);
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
        auto result = await_report(report[0], child, file, target);
        ::close(report[0]);
        return result;
    }

    // The newer program's one report, or why none came.
    static base::Result<void> await_report(int rfd, pid_t child, const fs::path& file, const fs::path& target) {
        char got[1 + sizeof(int)] = {};
        size_t have = 0;
        const auto until = std::chrono::steady_clock::now() + kHandoverLimit;
        bool timed_out = false;
        while (have < sizeof got) {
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
            const ssize_t r = ::read(rfd, got + have, sizeof got - have);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            have += static_cast<size_t>(r);
            if (got[0] == kReplacedReport) return {};  // it goes on as the installed program
        }
        if (have == sizeof got && got[0] == kExecFailed) {
            int e = 0;
            ::memcpy(&e, got + 1, sizeof e);
            reap(child, 5s);
            return errno_error(file, e);
        }
        if (timed_out) {
            // It neither replaced the file nor gave up: it must not do either after we stay.
            ::kill(child, SIGKILL);
            reap(child, kHandoverLimit);
            return base::err(file.string() + ": did not replace " + target.string() + " within " +
                              std::to_string(kHandoverLimit.count() / 1000) + " s; it was ended");
        }
        return base::err(file.string() + ": ended with " + reap(child, kHandoverLimit) + " before it replaced " +
                          target.string());
    }

    // Waits for the child to end (killing it past the limit) and tells how it ended.
    static std::string reap(pid_t child, std::chrono::milliseconds limit) {
        if (!wait_until_ended(child, limit)) ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return how_it_ended(status);
    }
};

class Handover : public UpdateHandover {
public:
    ~Handover() override {
        if (report_ >= 0) ::close(report_);
        if (replaced_ >= 0) ::close(replaced_);
    }
    std::optional<Told> told() const override {
        const char* target = std::getenv(kUpdateTargetVariable);
        const char* starter = std::getenv(kUpdateStarterVariable);
        if (!target || !starter || target[0] != '/' || report_ < 0) return std::nullopt;
        auto pid = number(starter);
        if (!pid || *pid <= 1) return std::nullopt;
        return Told{target, *pid};
    }
    // The bytes of the very file running now, through the kernel's link: they stay readable even
    // when its name in the installer folder has gone.
    fs::path running_program() const override { return "/proc/self/exe"; }
    bool wait_for_end(int pid, std::chrono::milliseconds limit) override { return wait_until_ended(pid, limit); }
    void end(int pid) override { ::kill(pid, SIGKILL); }
    base::Result<void> replace(const fs::path& source, const fs::path& target) override {
        const fs::path dir = target.parent_path();
        const std::string name = target.filename();
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return errno_error(dir, errno);
        auto result = replace_in(dfd, dir, name, source);
        ::close(dfd);
        return result;
    }
    bool tell_replaced() override {
        if (report_ < 0) return false;
        const int e = posix::write_all(report_, std::string_view(&kReplacedReport, 1));
        ::close(report_);
        report_ = -1;
        return e == 0;
    }
    base::Result<void> start_replaced() override {
        if (replaced_ < 0) return base::err("nothing was replaced");
        const char* target = std::getenv(kUpdateTargetVariable);
        posix::ExecArgs exec({target ? target : ""},
                             posix::environment_with(platform::start_environment(), {{kUpdateTargetVariable, std::nullopt},
                                                                                     {kUpdateStarterVariable, std::nullopt},
                                                                                     {kUpdateReportVariable, std::nullopt}}));
        ::syscall(SYS_execveat, replaced_, "", exec.argv(), exec.envp(), AT_EMPTY_PATH);
        return errno_error(target ? target : "", errno);
    }

    Handover() {
        // The pipe to the starter; never passed on to the program started later.
        const char* report = std::getenv(kUpdateReportVariable);
        auto fd = report ? number(report) : std::nullopt;
        struct stat st {};
        if (fd && *fd > 2 && ::fstat(*fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
            report_ = *fd;
            ::fcntl(report_, F_SETFD, FD_CLOEXEC);
        }
    }

private:
    int report_ = -1;
    int replaced_ = -1;  // the file put in place, open for reading

    static std::optional<int> number(const char* text) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text, &end, 10);
        if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 0x3fffffff) return std::nullopt;
        return static_cast<int>(v);
    }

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

std::unique_ptr<Installer> make_installer() { return std::make_unique<ElfInstaller>(); }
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

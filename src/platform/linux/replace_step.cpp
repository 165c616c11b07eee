// The newer program's side of the update (Linux form): it puts its own file in place of the installed
// one and starts it as the coming cat, which tells the old program, waits for it to end and becomes
// the plain installed program.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include "platform/errno_text.h"
#include "platform/installer.h"
#include "platform/linux/exec_args.h"
#include "platform/linux/unique_file.h"
#include "platform/linux/update_files.h"
#include "platform/linux/wait_readable.h"
#include "platform/linux/write_all.h"
#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace update;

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
        if (::flock(ready, LOCK_SH | LOCK_NB) != 0 && errno != ENOLCK) return fail(errno, dir / temp);
        const int closed = ::close(out);
        out = -1;
        if (closed != 0) return fail(errno, dir / temp);
        // Only the file the old program runs from is replaced, looked at last thing before the rename.
        if (!checked.empty()) {
            struct stat now {};
            if (::fstatat(dfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno, dir / name);
            if (!same_file(checked, now)) {
                undo();
                return ReplaceError(base::err((dir / name).string() + std::string(kNotTheRunningProgram)), Refusal::Changed);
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

std::unique_ptr<UpdateHandover> make_update_handover() { return std::make_unique<Handover>(); }

}  // namespace platform

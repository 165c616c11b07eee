// The update's Linux form: the newer program is the installer, and replaces the running one's file.
#include "platform/installer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "platform/paths.h"
#include "platform/x11/detached.h"
#include "platform/x11/write_all.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Joins the path and the strerror text for errno value e into the error that every failing call in
// this file returns.
shell::Error system_error(const fs::path& p, int e) { return shell::err(p.string() + ": " + ::strerror(e)); }

// The installed program's file: where the update puts the newer one.
shell::Result<fs::path> own_program() {
    // The link behind /proc/self/exe, with the kernel's " (deleted)" suffix dropped when no file
    // of that name exists; an empty path means the link could not be read.
    fs::path self = mewlark::platform::executable_path();
    if (self.empty()) return shell::err("/proc/self/exe: cannot tell where the program's file is");
    return self;
}

class ElfInstaller : public Installer {
public:
    std::string_view magic() const override { return kElfMagic; }
    std::string_view name_suffix() const override { return kLinuxInstallerSuffix; }
    // Succeeds only when the program's path names a plain file (stat follows symlinks) and its
    // folder grants this process write and search access, because the replace step creates a file
    // there and renames it.
    shell::Result<void> check_replaceable() const override {
        auto self = own_program();
        if (!self) return shell::err(self.error());
        struct stat st {};
        if (::stat(self->c_str(), &st) != 0) return system_error(*self, errno);
        if (!S_ISREG(st.st_mode)) return shell::err(self->string() + ": not a plain file");
        // The newer program writes itself beside this file and renames it over it.
        const fs::path dir = self->parent_path();
        if (::access(dir.c_str(), W_OK | X_OK) != 0) return system_error(dir, errno);
        return {};
    }
    // The newer program learns what to replace and whom to wait for only through the two
    // environment variables given here, which Handover::told reads back in the new process.
    shell::Result<void> launch(const fs::path& file, const std::vector<std::string>& args) override {
        auto self = own_program();
        if (!self) return shell::err(self.error());
        // Executable for its owner only: nobody else may run or change what we are about to start.
        if (::chmod(file.c_str(), S_IRWXU) != 0) return system_error(file, errno);
        std::vector<std::string> argv{file.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return x11::spawn_detached(argv, {{kUpdateTargetVariable, self->string()},
                                          {kUpdateStarterVariable, std::to_string(::getpid())}});
    }
};

class Handover : public UpdateHandover {
public:
    // Returns a value only when both variables are set, the target is absolute and the starter
    // parses whole as a decimal pid inside the accepted range. For example "1234" gives 1234,
    // while "", "12x", "1" and "0" give nullopt.
    std::optional<Told> told() const override {
        const char* target = std::getenv(kUpdateTargetVariable);
        const char* starter = std::getenv(kUpdateStarterVariable);
        if (!target || !starter || target[0] != '/') return std::nullopt;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(starter, &end, 10);
        // errno is cleared before strtol so that an overflow (ERANGE) shows here; the end checks
        // reject an empty string and trailing characters.
        if (errno != 0 || end == starter || *end != '\0' || pid <= 1 || pid > 0x3fffffff) return std::nullopt;
        return Told{target, static_cast<int>(pid)};
    }
    // The bytes of the very file running now, through the kernel's link: they stay readable even
    // when its name in the installer folder has gone.
    fs::path running_program() const override { return "/proc/self/exe"; }
    // True once pid has ended, false when limit passes first.
    bool wait_for_end(int pid, std::chrono::milliseconds limit) override {
        // A pidfd becomes readable when its process exits. After an EINTR the poll starts over
        // with the full limit again.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            int n;
            while ((n = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
            }
            ::close(fd);
            // Zero means the limit passed; a poll error other than EINTR also ends up as false.
            return n > 0;
        }
        // ESRCH from pidfd_open: there is no such process, so it has already ended.
        if (errno == ESRCH) return true;
        // Kernels without pidfd: ask now and then.
        const auto until = std::chrono::steady_clock::now() + limit;
        // Signal 0 only tests whether the pid exists; EPERM means it exists under another user, so
        // the wait goes on, checking every 20 ms.
        while (::kill(pid, 0) == 0 || errno == EPERM) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Working through one descriptor of the target's folder makes every step of replace_in act on
    // that same folder, even if its path is renamed meanwhile.
    shell::Result<void> replace(const fs::path& source, const fs::path& target) override {
        const fs::path dir = target.parent_path();
        const std::string name = target.filename();
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return system_error(dir, errno);
        auto result = replace_in(dfd, dir, name, source);
        ::close(dfd);
        return result;
    }
    // Both update variables are removed, so the started program does not take itself for an
    // installer.
    shell::Result<void> start(const fs::path& program) override {
        return x11::spawn_detached({program.string()},
                                   {{kUpdateTargetVariable, std::nullopt}, {kUpdateStarterVariable, std::nullopt}});
    }

private:
    // Copies source into a hidden file beside the target, gives it the target's owner and mode,
    // flushes it and renames it over the target. A rename within one folder is atomic, so the name
    // always holds either the old or the complete new file. AT_SYMLINK_NOFOLLOW makes a symlink at
    // the target fail the plain-file check.
    static shell::Result<void> replace_in(int dfd, const fs::path& dir, const std::string& name, const fs::path& source) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(dir / name, errno);
        if (!S_ISREG(st.st_mode)) return shell::err((dir / name).string() + ": not a plain file");
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return system_error(source, errno);
        std::random_device rd;
        // The name looks like ".<name>.update-<n>" with n below 1000000; with O_EXCL a name that
        // is already taken fails with EEXIST.
        const std::string temp = "." + name + ".update-" + std::to_string(rd() % 1000000);
        // Mode 0600 until fchmod below, so the half-written copy is never runnable by others.
        const int out = ::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (out < 0) {
            const int e = errno;
            ::close(in);
            return system_error(dir / temp, e);
        }
        // Closes both descriptors and removes the temporary file before reporting e against the
        // path that is shown.
        auto fail = [&](int e, const fs::path& shown) {
            ::close(in);
            ::close(out);
            ::unlinkat(dfd, temp.c_str(), 0);
            return system_error(shown, e);
        };
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno, source);
            if (n == 0) break;
            if (int e = x11::write_all(out, std::string_view(buf, static_cast<size_t>(n)))) return fail(e, dir / temp);
        }
        // The installed file keeps its owner (when we may give it) and its mode.
        if (::geteuid() == 0) (void)::fchown(out, st.st_uid, st.st_gid);
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits of st_mode.
        if (::fchmod(out, st.st_mode & 07777) != 0) return fail(errno, dir / temp);
        // Flushed before the rename, so after a crash the name cannot point at data that never
        // reached the disk.
        if (::fsync(out) != 0) return fail(errno, dir / temp);
        ::close(in);
        if (::close(out) != 0) {
            const int e = errno;
            ::unlinkat(dfd, temp.c_str(), 0);
            return system_error(dir / temp, e);
        }
        // Replaces the name atomically; processes that are already running keep the old file they
        // opened.
        if (::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) {
            const int e = errno;
            ::unlinkat(dfd, temp.c_str(), 0);
            return system_error(dir / name, e);
        }
        (void)::fsync(dfd);
        return {};
    }
};

}  // namespace

// Each call hands out a new, independent instance.
std::unique_ptr<Installer> make_installer() { return std::make_unique<ElfInstaller>(); }
std::unique_ptr<UpdateHandover> make_update_handover() { return std::make_unique<Handover>(); }

}  // namespace platform

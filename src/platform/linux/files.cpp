// The stomach's file operations on Linux (POSIX calls).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/linux/remove_unlocked.h"
#include "platform/linux/write_all.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using platform::posix::write_all;

// The extended attribute a file's tag is kept in.
constexpr const char* kTagName = "user.mewlark.record";

// How much is copied between two looks at whether the source changed.
constexpr off_t kChunk = off_t{8} << 20;

// A lease break is told by a signal (SIGIO unless set otherwise), whose default ends the process.
// The holder asks F_GETLEASE instead; the signal only has to do nothing.
void quiet_lease_signal() {
    static const bool done = [] {
        struct sigaction now {};
        if (::sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            struct sigaction quiet {};
            quiet.sa_handler = [](int) {};
            quiet.sa_flags = SA_RESTART;
            ::sigemptyset(&quiet.sa_mask);
            ::sigaction(SIGIO, &quiet, nullptr);
        }
        return true;
    }();
    (void)done;
}

bool same_content_stamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

class LinuxHeldFile final : public HeldFile {
public:
    LinuxHeldFile(int fd, const struct stat& st, bool leased) : fd_(fd), st_(st), leased_(leased) {}
    ~LinuxHeldFile() override { ::close(fd_); }  // the lease ends with the descriptor
    int fd() const { return fd_; }
    const struct stat& stat_at_start() const { return st_; }
    int unchanged() override {
        // A pending break turns the answer into the lease the opener can live with.
        if (leased_ && ::fcntl(fd_, F_GETLEASE) != F_RDLCK) return EBUSY;
        struct stat now;
        if (::fstat(fd_, &now) != 0) return errno;
        return same_content_stamp(st_, now) ? 0 : EBUSY;
    }

private:
    int fd_;
    struct stat st_;
    bool leased_;
};

// Copies [at, at + len) to the same place in `out`: in the kernel where it can, else read and write.
int copy_range(int in, int out, off_t at, off_t len, LinuxHeldFile& held) {
    bool plain = false;
    char buf[1 << 16];
    while (len > 0) {
        if (int e = held.unchanged()) return e;
        off_t step = std::min(len, kChunk);
        off_t done = 0;
        while (done < step) {
            ssize_t n;
            if (!plain) {
                loff_t ri = at, wo = at;
                n = ::copy_file_range(in, &ri, out, &wo, static_cast<std::size_t>(step - done), 0);
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    plain = true;
                    continue;
                }
            } else {
                n = ::pread(in, buf, static_cast<std::size_t>(std::min<off_t>(sizeof buf, step - done)), at);
                if (n > 0)
                    for (ssize_t w = 0; w < n;) {
                        ssize_t k = ::pwrite(out, buf + w, static_cast<std::size_t>(n - w), at + w);
                        if (k < 0) {
                            if (errno == EINTR) continue;
                            return errno;
                        }
                        w += k;
                    }
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EBUSY;  // shorter than it was: someone cut it
            at += n;
            done += n;
        }
        len -= step;
    }
    return 0;
}

// Copies the data parts of the held file; the holes between them stay holes in the copy.
int copy_bytes(LinuxHeldFile& held, int out) {
    const int in = held.fd();
    const off_t size = held.stat_at_start().st_size;
    off_t pos = 0;
    while (pos < size) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        off_t hole = size;
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            if (errno != EINVAL && errno != EOPNOTSUPP) return errno;
            data = pos;  // no hole finding here: all of it is data
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
        }
        if (data >= size) break;
        if (int e = copy_range(in, out, data, hole - data, held)) return e;
        pos = hole;
    }
    if (::ftruncate(out, size) != 0) return errno;
    return held.unchanged();
}

int close_checked(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int sync_one(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

// Every extended attribute of `in` onto `out`, as mv keeps them across filesystems: the user's
// (user.*: a browser's origin address and the like), the POSIX ACLs (system.posix_acl_*) and the
// rest. One the target cannot hold at all, or that this user may not set (security.*, trusted.*),
// is left behind as mv leaves it; any other failure fails the copy, so the file stays whole where it was.
int copy_xattrs(int in, int out) {
    std::string names;
    for (;;) {
        ssize_t n = ::flistxattr(in, nullptr, 0);
        if (n < 0) return errno == ENOTSUP ? 0 : errno;
        names.resize(static_cast<std::size_t>(n));
        n = ::flistxattr(in, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE) return errno;  // grew in between: ask again
    }
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        ssize_t n;
        for (;;) {
            n = ::fgetxattr(in, name, nullptr, 0);
            if (n < 0) break;
            value.resize(static_cast<std::size_t>(n));
            n = ::fgetxattr(in, name, value.data(), value.size());
            if (n >= 0 || errno != ERANGE) break;
        }
        if (n < 0) {
            if (errno == ENODATA) continue;  // removed in between
            return errno;
        }
        value.resize(static_cast<std::size_t>(n));
        if (::fsetxattr(out, name, value.data(), value.size(), 0) != 0 && errno != ENOTSUP && errno != EPERM &&
            errno != EACCES)
            return errno;
    }
    return 0;
}

// Copies the bytes, owner, mode, extended attributes (ACLs among them) and times into `out`,
// flushed to disk.
int fill_copy(LinuxHeldFile& held, int out) {
    const struct stat& st = held.stat_at_start();
    int e = copy_bytes(held, out);
    // The owner where this user may give it, else the group alone, else the copier's (as mv).
    if (!e && ::fchown(out, st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) e = errno;
        else if (::fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) e = errno;
    }
    // The mode as it was, whatever the umask took from it at the open.
    if (!e && ::fchmod(out, st.st_mode & 07777) != 0) e = errno;
    if (!e) e = copy_xattrs(held.fd(), out);
    if (!e) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        if (::fsync(out) != 0) e = errno;
    }
    return e;
}

// Gives the unnamed file `fd` the name `to`; fails with EEXIST when the name is taken.
int name_unnamed(int fd, const fs::path& to) {
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    // Without the capability the empty path needs, the same through the process's fd folder.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

class LinuxFiles final : public Files {
public:
    int create_dir_all(const fs::path& dir) override {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return ec.value();
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) return errno;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }

    int make_private_dir(const fs::path& dir) override {
        std::error_code ec;
        if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
        if (ec) return ec.value();
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            struct stat st;
            if (::lstat(dir.c_str(), &st) != 0) return e;
            if (!S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return S_ISDIR(st.st_mode) ? e : EEXIST;
            // A link of the user's own (a folder they moved elsewhere on purpose) is followed; where
            // it leads is checked as the folder itself would be.
            fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return errno == ENOTDIR ? EEXIST : errno;
        }
        struct stat st;
        int e = 0;
        if (::fstat(fd, &st) != 0) e = errno;
        else if (st.st_uid != ::geteuid()) e = EEXIST;
        else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0) e = errno;
        ::close(fd);
        return e;
    }

    int probe(const fs::path& p) override {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? 0 : errno;
    }

    bool is_regular_file(const fs::path& p) override {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool is_directory(const fs::path& p) override {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    bool is_symlink(const fs::path& p) override {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    int rename_noreplace(const fs::path& from, const fs::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        int e = errno;
        if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
        // A filesystem without the no-replace flag: claim the name first, then move onto the claim.
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(to.c_str(), 0700) != 0) return errno;
            if (::rename(from.c_str(), to.c_str()) == 0) return 0;  // replaces only our empty claim
            int r = errno;
            ::rmdir(to.c_str());
            return r;
        }
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        if (::unlink(from.c_str()) == 0) return 0;
        int r = errno;
        ::unlink(to.c_str());
        return r;
    }

    int copy_new(const fs::path& from, const fs::path& to, std::unique_ptr<HeldFile>& held) override {
        int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) return errno;
        struct stat st;
        int bad = ::fstat(in, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
        if (bad) {
            ::close(in);
            return bad;
        }
        // A read lease is refused while anyone has the file open for writing, and breaks when
        // someone opens it so later. Without one (another user's file, a filesystem without
        // leases) the file's size and times still tell a write.
        quiet_lease_signal();
        bool leased = false;
        if (::fcntl(in, F_SETLEASE, F_RDLCK) == 0) {
            leased = true;
            ::fcntl(in, F_SETOWN, 0);  // no signal at a break: unchanged() asks
        } else if (errno == EAGAIN) {
            ::close(in);
            return EBUSY;
        }
        if (::fstat(in, &st) != 0) {
            int e = errno;
            ::close(in);
            return e;
        }
        auto source = std::make_unique<LinuxHeldFile>(in, st, leased);
        const mode_t mode = st.st_mode & 07777;
        // Written without a name and named only when whole: a killed copy leaves nothing behind.
        const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
        int out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (out >= 0) {
            int e = fill_copy(*source, out);
            if (!e) e = name_unnamed(out, to);
            ::close(out);
            if (!e) held = std::move(source);
            return e;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        // A filesystem without unnamed files: the name exists at once, locked until it is whole.
        out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (out < 0) return errno;
        ::flock(out, LOCK_EX);
        int e = fill_copy(*source, out);
        if (e) ::unlink(to.c_str());
        int c = close_checked(out);
        if (!e && c) {
            e = c;
            ::unlink(to.c_str());
        }
        if (!e) held = std::move(source);
        return e;
    }

    int copy_link(const fs::path& from, const fs::path& to) override {
        std::string target(256, '\0');
        for (;;) {
            ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
            if (n < 0) return errno;
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }

    int write_new(const fs::path& to, const std::string& content, const std::string& tag) override {
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) return errno;
        ::flock(out, LOCK_EX);
        // Without room for a tag the file is only the content. On a filesystem without user
        // attributes the tag is dropped without a word: a record a cut-short meal leaves there
        // alone is then listed and flushed as an item named "*.meta", so nothing is lost.
        if (!tag.empty()) ::fsetxattr(out, kTagName, tag.data(), tag.size(), 0);
        int e = write_all(out, content);
        if (e) ::unlink(to.c_str());
        int c = close_checked(out);
        if (!e && c) {
            e = c;
            ::unlink(to.c_str());
        }
        return e;
    }

    int sync_paths(const std::vector<fs::path>& paths) override {
        // Flushes issued together share the filesystem's journal commits: a meal of a thousand
        // records costs a few commits, not a thousand.
        constexpr std::size_t kAtOnce = 8;
        if (paths.size() <= 2) {
            for (const fs::path& p : paths)
                if (int e = sync_one(p)) return e;
            return 0;
        }
        std::atomic<std::size_t> next{0};
        std::atomic<int> first_error{0};
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
                if (int e = sync_one(paths[i])) {
                    int none = 0;
                    first_error.compare_exchange_strong(none, e);
                }
        };
        std::vector<std::thread> helpers;
        try {
            for (std::size_t k = 1; k < std::min(kAtOnce, paths.size()); ++k) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer helpers (or none): this thread does the rest.
        }
        work();
        for (std::thread& t : helpers) t.join();
        return first_error.load();
    }

    int remove_unlocked(const fs::path& p) override { return posix::remove_unlocked(AT_FDCWD, p.c_str()); }

    int remove_file(const fs::path& p) override { return ::unlink(p.c_str()) == 0 ? 0 : errno; }

    int read_record(const fs::path& p, std::size_t limit, std::string& out, std::string* tag) override {
        out.clear();
        if (tag) tag->clear();
        // Looked at before it is opened: opening a device or a pipe can wait or do things.
        struct stat named;
        if (::lstat(p.c_str(), &named) != 0) return errno;
        if (S_ISLNK(named.st_mode)) return ELOOP;
        if (!S_ISREG(named.st_mode)) return EINVAL;
        int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat held;
        int e = 0;
        if (::fstat(fd, &held) != 0) e = errno;
        else if (!S_ISREG(held.st_mode)) e = EINVAL;  // swapped since the look
        else if (static_cast<std::size_t>(held.st_size) > limit) e = EFBIG;
        std::string text;
        char buf[4096];
        while (!e) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) {
                if (errno != EINTR) e = errno;
                continue;
            }
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > limit) e = EFBIG;  // grew since the look
        }
        if (!e && tag) {
            char tagged[256];
            const ssize_t n = ::fgetxattr(fd, kTagName, tagged, sizeof tagged);
            if (n > 0) tag->assign(tagged, static_cast<std::size_t>(n));
        }
        ::close(fd);
        if (!e) out = std::move(text);
        return e;
    }

    int list(const fs::path& dir, std::vector<std::string>& names) override {
        names.clear();
        DIR* d = ::opendir(dir.c_str());
        if (!d) return errno;
        errno = 0;
        while (struct dirent* ent = ::readdir(d)) {
            std::string name = ent->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
            errno = 0;
        }
        int e = errno;
        ::closedir(d);
        return e;
    }
};

}  // namespace

std::unique_ptr<Files> make_files() { return std::make_unique<LinuxFiles>(); }

Files& real_files() {
    static LinuxFiles files;
    return files;
}

}  // namespace platform

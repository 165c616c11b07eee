// The stomach's file operations on Linux (POSIX calls; nothing here is X11-specific).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/x11/write_all.h"

namespace mewlark::platform {
namespace {

namespace fs = std::filesystem;

using ::platform::x11::write_all;

// Answers 0 once the input is used up, else an errno; bytes go from the current offset of `in` to
// the current offset of `out`.
int copy_bytes(int in, int out) {
    // copy_file_range first (in-kernel), plain read/write where the filesystems refuse it.
    for (;;) {
        // With null offsets the kernel moves both descriptors' own offsets, so the read/write loop
        // below carries on exactly where an in-kernel copy stopped. Each call moves at most 1 GiB,
        // and the loop runs until a call returns 0 at end of input.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean the kernel or the filesystems cannot copy in-kernel; any other error
        // ends the copy.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        return errno;
    }
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Where write_all reports an error, the copy stops with that error.
        if (int e = write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return e;
    }
}

// Turns a failed close into its errno, for the writers below: there a failed close fails the whole
// write.
int close_checked(int fd) { return ::close(fd) == 0 ? 0 : errno; }

// Opens the path read-only only to flush it, and answers the error of the open or of fsync. The
// close result is ignored.
int sync_one(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

// Copies the bytes, times and all into `out`, flushed to disk.
int fill_copy(int in, int out, const struct stat& st) {
    int e = copy_bytes(in, out);
    if (!e) {
        // The source's access and modification times; a failing futimens does not fail the copy.
        // The fsync comes after it, so the new times are flushed as well.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        if (::fsync(out) != 0) e = errno;
    }
    return e;
}

// Gives the unnamed file `fd` the name `to`; fails with EEXIST when the name is taken.
int name_unnamed(int fd, const fs::path& to) {
    // AT_EMPTY_PATH links the open file itself. linkat never replaces a name, so a taken name
    // fails here or below with EEXIST.
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    // Without the capability the empty path needs, the same through the process's fd folder.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW links the file that /proc's entry points to, not the entry itself.
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Each int-returning method answers 0 on success or an errno. The class keeps no state of its own.
class LinuxFiles final : public Files {
public:
    int create_dir_all(const fs::path& dir) override {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return ec.value();
        struct stat st;
        // stat follows links, so a link to a folder counts as a folder; any other file already at
        // the path gives ENOTDIR.
        if (::stat(dir.c_str(), &st) != 0) return errno;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }

    int probe(const fs::path& p) override {
        struct stat st;
        // lstat does not follow links, so a dangling link still answers 0.
        return ::lstat(p.c_str(), &st) == 0 ? 0 : errno;
    }

    bool is_regular_file(const fs::path& p) override {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
            // rename may replace an empty folder; the folder claimed by mkdir is the only one it
            // can meet here. If it fails, the claim is removed again.
            if (::rename(from.c_str(), to.c_str()) == 0) return 0;  // replaces only our empty claim
            int r = errno;
            ::rmdir(to.c_str());
            return r;
        }
        // link fails with EEXIST on a taken name. If the old name cannot then be removed, the new
        // one is dropped, which leaves the file where it was.
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        if (::unlink(from.c_str()) == 0) return 0;
        int r = errno;
        ::unlink(to.c_str());
        return r;
    }

    int copy_new(const fs::path& from, const fs::path& to) override {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return errno;
        struct stat st;
        if (::fstat(in, &st) != 0) {
            int e = errno;
            ::close(in);
            return e;
        }
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type; the
        // umask still applies when the file is created.
        const mode_t mode = st.st_mode & 07777;
        // Written without a name and named only when whole: a killed copy leaves nothing behind.
        const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
        int out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (out >= 0) {
            int e = fill_copy(in, out, st);
            if (!e) e = name_unnamed(out, to);
            ::close(out);
            ::close(in);
            return e;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            int e = errno;
            ::close(in);
            return e;
        }
        // A filesystem without unnamed files: the name exists at once, locked until it is whole.
        out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (out < 0) {
            int e = errno;
            ::close(in);
            return e;
        }
        ::flock(out, LOCK_EX);
        int e = fill_copy(in, out, st);
        if (e) ::unlink(to.c_str());
        int c = close_checked(out);
        // A failed close after a complete copy also removes the name, so a file whose close failed
        // never stays under it.
        if (!e && c) {
            e = c;
            ::unlink(to.c_str());
        }
        ::close(in);
        return e;
    }

    int copy_link(const fs::path& from, const fs::path& to) override {
        // readlink neither ends the text with a NUL nor says it cut it short. A result that fills
        // the buffer is tried again with twice the room: a 300-byte target fills 256, then fits in
        // 512 and is cut to 300.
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

    int write_new(const fs::path& to, const std::string& content) override {
        // Created with O_EXCL like copy_new's fallback, so a taken name gives EEXIST; 0644 is then
        // narrowed by the umask.
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) return errno;
        ::flock(out, LOCK_EX);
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
        // Up to two paths are flushed in turn on this thread, which stops at the first error.
        if (paths.size() <= 2) {
            for (const fs::path& p : paths)
                if (int e = sync_one(p)) return e;
            return 0;
        }
        std::atomic<std::size_t> next{0};
        std::atomic<int> first_error{0};
        auto work = [&] {
            // fetch_add gives each index to one thread only. Every path is still flushed after an
            // error, and first_error keeps the earliest error recorded.
            for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
                if (int e = sync_one(paths[i])) {
                    int none = 0;
                    first_error.compare_exchange_strong(none, e);
                }
        };
        std::vector<std::thread> helpers;
        try {
            // Helpers plus this thread make at most kAtOnce: 20 paths get 7 helpers, 5 paths get
            // 4.
            for (std::size_t k = 1; k < std::min(kAtOnce, paths.size()); ++k) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer helpers (or none): this thread does the rest.
        }
        work();
        for (std::thread& t : helpers) t.join();
        return first_error.load();
    }

    int remove_unlocked(const fs::path& p) override {
        // O_NOFOLLOW makes a link at `p` fail to open. O_NONBLOCK stops the open from blocking on
        // a FIFO, which is then refused with EINVAL.
        int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat held, named;
        int e = 0;
        if (::fstat(fd, &held) != 0) e = errno;
        else if (!S_ISREG(held.st_mode)) e = EINVAL;
        else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) e = errno == EWOULDBLOCK ? EBUSY : errno;
        // The name may have moved on to another file since it was opened.
        else if (::lstat(p.c_str(), &named) != 0) e = errno;
        else if (named.st_ino != held.st_ino || named.st_dev != held.st_dev) e = EBUSY;
        else if (::unlink(p.c_str()) != 0) e = errno;
        ::close(fd);
        return e;
    }

    // Removes with no lock check.
    int remove_file(const fs::path& p) override { return ::unlink(p.c_str()) == 0 ? 0 : errno; }

    std::optional<std::string> read_file(const fs::path& p) override {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        // Any failure gives nullopt with no error code, and an empty file gives an empty string.
        if (fd < 0) return std::nullopt;
        std::string text;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return text;
    }

    int list(const fs::path& dir, std::vector<std::string>& names) override {
        names.clear();
        DIR* d = ::opendir(dir.c_str());
        if (!d) return errno;
        // readdir returns null both at the end and on failure; errno is cleared before each call
        // so the two can be told apart. On failure, `names` keeps the entries read so far,
        // unsorted.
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

// A new instance on each call, while real_files hands out one shared instance created on first
// use; with no state, both behave alike.
std::unique_ptr<Files> make_files() { return std::make_unique<LinuxFiles>(); }

Files& real_files() {
    static LinuxFiles files;
    return files;
}

}  // namespace mewlark::platform

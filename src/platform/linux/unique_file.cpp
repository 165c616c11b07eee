#include "platform/linux/unique_file.h"


#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace platform::posix {

std::string random_tag() {
    static const char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string tag;
    for (int i = 0; i < 3; ++i) {
        const unsigned v = rd();
        for (int k = 0; k < 4; ++k) tag += hex[(v >> (4 * k)) & 15];
    }
    return tag;
}

namespace {

constexpr int kTries = 16;

// Closes fd keeping errno as it was.
int close_failed(int fd) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
}

// Whether `name` in the folder still names the file open as fd.
bool still_named(int dir_fd, const std::string& name, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

// Unnamed, locked, then named: -1 with errno when unnamed files or naming them fail here. Where
// the file system has no locks, it goes without one: nothing can sweep it there either.
int create_unnamed_then_named(int dir_fd, std::string_view prefix, std::string_view suffix, int access, mode_t mode,
                              std::string& name, const std::function<std::string()>& tag) {
    const int fd = ::openat(dir_fd, ".", access | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // Nobody else can reach it yet: the lock is free.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno != ENOLCK) return close_failed(fd);
    // Through the process's descriptor folder: naming by an empty path needs a capability.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        name = std::string(prefix) + tag() + std::string(suffix);
        if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
        if (errno != EEXIST) break;
    }
    return close_failed(fd);
}

}  // namespace

int create_unique_file(int dir_fd, std::string_view prefix, std::string_view suffix, int access, mode_t mode,
                       std::string& name, const std::function<std::string()>& tag) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        name = std::string(prefix) + tag() + std::string(suffix);
        const int fd = ::openat(dir_fd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

int create_locked_file(int dir_fd, std::string_view prefix, std::string_view suffix, int access, mode_t mode,
                       std::string& name, const std::function<std::string()>& tag) {
    if (const int fd = create_unnamed_then_named(dir_fd, prefix, suffix, access, mode, name, tag); fd >= 0) return fd;
    // Named at once: a sweep may take it before the lock, which is then seen and another is made.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int fd = create_unique_file(dir_fd, prefix, suffix, access, mode, name, tag);
        if (fd < 0) return -1;
        const int locked = ::flock(fd, LOCK_SH | LOCK_NB);
        if (locked != 0 && errno != EWOULDBLOCK) {
            // Without locks there is no sweep to fear. Any other failure makes the file useless: it goes.
            if (errno == ENOLCK) return fd;
            const int e = errno;
            if (still_named(dir_fd, name, fd)) ::unlinkat(dir_fd, name.c_str(), 0);
            ::close(fd);
            errno = e;
            return -1;
        }
        if (locked == 0 && still_named(dir_fd, name, fd)) return fd;
        ::close(fd);
    }
    errno = EBUSY;
    return -1;
}

}  // namespace platform::posix

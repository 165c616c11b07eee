#include "platform/linux/remove_unlocked.h"


#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

int remove_unlocked(int dir_fd, const char* name, Whose whose) {
    // Non-blocking: opening a pipe someone planted must not wait for a writer.
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    const int e = remove_unlocked_open(dir_fd, name, fd, whose);
    ::close(fd);
    return e;
}

int remove_unlocked_open(int dir_fd, const char* name, int fd, Whose whose) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0) return errno;
    if (!S_ISREG(held.st_mode)) return EINVAL;
    if (whose == Whose::Ours && held.st_uid != ::geteuid()) return EPERM;
    // Without locks (ENOLCK) nobody can tell a live writer's file: it stays.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
    // The name may have moved on to another file since it was opened.
    if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (named.st_ino != held.st_ino || named.st_dev != held.st_dev) return EBUSY;
    return ::unlinkat(dir_fd, name, 0) == 0 ? 0 : errno;
}

}  // namespace platform::posix

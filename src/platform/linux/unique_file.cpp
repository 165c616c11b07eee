#include "platform/linux/unique_file.h"

#include <errno.h>
#include <fcntl.h>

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

int create_unique_file(int dir_fd, std::string_view prefix, std::string_view suffix, int access, mode_t mode,
                       std::string& name, const std::function<std::string()>& tag) {
    constexpr int kTries = 16;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        name = std::string(prefix) + tag() + std::string(suffix);
        const int fd = ::openat(dir_fd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace platform::posix

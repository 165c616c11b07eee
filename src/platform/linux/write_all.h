#pragma once
// Writing a whole buffer to a descriptor: write may take less than it is given, or be interrupted.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform::posix {

// 0 once every byte is written, else the errno of the write that failed.
inline int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace platform::posix

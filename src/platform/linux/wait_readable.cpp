#include "platform/linux/wait_readable.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

namespace platform::posix {

int wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up: a wait cut to 0 ms would ask again and again until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace platform::posix

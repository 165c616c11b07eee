#pragma once
// Waiting on a descriptor up to a deadline: a pipe until something arrives, a pidfd until its
// process has ended.
#include <chrono>

namespace platform::posix {

// Waits until fd is readable or the deadline has passed; after an interruption it waits only for
// what is left. >0 readable, 0 past the deadline, <0 poll's failure (errno set).
int wait_readable(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace platform::posix

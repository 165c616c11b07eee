#pragma once
// Wakes speech workers waiting with the push-to-talk key up: rung after the key flag changes and
// after a listening's running flag is cleared, so a worker needs no cycle of its own to notice.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mewlark::asr {

class Bell {
public:
    // Call after changing what waiters test: the lock orders the change before their next test.
    void ring() {
        { std::lock_guard<std::mutex> g(lock_); }
        rung_.notify_all();
    }
    // Waits until `done` holds, tested at every ring, or until `limit` has passed.
    template <class Done>
    bool wait_for(std::chrono::milliseconds limit, Done done) {
        std::unique_lock<std::mutex> g(lock_);
        return rung_.wait_for(g, limit, done);
    }

private:
    std::mutex lock_;
    std::condition_variable rung_;
};

inline Bell& ptt_bell() {
    static Bell bell;
    return bell;
}

}  // namespace mewlark::asr

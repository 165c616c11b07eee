#pragma once
// Jobs that must not overlap, run off the event loop one at a time in the order they were posted,
// on one task of the shell's pool at a time (started when the first job arrives, ended when the
// queue is empty).
#include <deque>
#include <functional>
#include <mutex>

#include "shell/app.h"

namespace mewlark {

class SerialWorker {
public:
    void post(shell::App app, std::function<void()> job);

private:
    void drain();
    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

}  // namespace mewlark

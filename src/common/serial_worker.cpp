/*
 * post queues jobs under lock_ and starts a drain task only when none is running. drain runs jobs
 * outside the lock so posts can continue meanwhile. It clears running_ in the same locked step
 * that finds the queue empty, so a later post always starts a new task.
 */
#include "common/serial_worker.h"

#include <utility>

namespace mewlark {

void SerialWorker::post(shell::App app, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.push_back(std::move(job));
        if (running_) return;  // the running task takes it after the ones before it
        running_ = true;
    }
    // The task holds this, so the worker must outlive its last drain.
    app.spawn_task([this] { drain(); });
}

void SerialWorker::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (jobs_.empty()) {
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace mewlark

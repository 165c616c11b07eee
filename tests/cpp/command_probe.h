#pragma once
// A stand-in for the page end of one invocation: records the one answer and the thread it came from.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/app.h"

namespace mewlark::test {

struct Answer {
    bool ok = false;
    std::string json;  // JSON text: the value, or the error text as a JSON string
    std::thread::id thread;
    std::string error() const { return ok ? std::string() : shell::Json::parse(json).get<std::string>(); }
};

class Probe : public shell::Invocation::Responder {
public:
    void answer(bool ok, std::string json_text) override {
        std::lock_guard<std::mutex> g(lock_);
        ++count_;
        answer_ = Answer{ok, std::move(json_text), std::this_thread::get_id()};
        cv_.notify_all();
    }
    std::optional<Answer> now() const {
        std::lock_guard<std::mutex> g(lock_);
        return answer_;
    }
    std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> g(lock_);
        cv_.wait_for(g, limit, [&] { return answer_.has_value(); });
        return answer_;
    }
    int count() const {
        std::lock_guard<std::mutex> g(lock_);
        return count_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::optional<Answer> answer_;
    int count_ = 0;
};

inline shell::Invocation invocation(const std::string& name, const std::string& args_json,
                                    std::shared_ptr<Probe> probe, const std::string& label = "main") {
    return shell::Invocation(name, shell::Json::parse(args_json), label, std::move(probe));
}

}  // namespace mewlark::test

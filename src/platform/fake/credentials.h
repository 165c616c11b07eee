#pragma once
// An in-memory credential store for tests. It answers at once, or fails like an unreachable
// store, or holds every call until released, like a keyring waiting for its unlock prompt.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/credentials.h"

namespace platform::fake {

class CredentialStore : public credentials::Store {
public:
    void read(const credentials::Entry& e, ReadDone done) override {
        std::unique_lock<std::mutex> g(lock_);
        ++reads_;
        auto answer = [this, e, done] {
            base::Result<std::optional<std::string>> r = std::optional<std::string>();
            {
                std::lock_guard<std::mutex> g(lock_);
                if (!failure_.empty()) r = base::err(failure_);
                else if (auto it = secrets_.find({e.service, e.user}); it != secrets_.end())
                    r = std::optional<std::string>(it->second);
            }
            done(std::move(r));
        };
        if (holding_) return held_.push_back(answer);
        g.unlock();
        answer();
    }
    void write(const credentials::Entry& e, const std::string& secret, WriteDone done) override {
        std::unique_lock<std::mutex> g(lock_);
        ++writes_;
        auto answer = [this, e, secret, done] {
            base::Result<void> r;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (!failure_.empty()) r = base::err(failure_);
                else secrets_[{e.service, e.user}] = secret;
            }
            done(std::move(r));
        };
        if (holding_) return held_.push_back(answer);
        g.unlock();
        answer();
    }
    // A non-empty text makes every call fail with it.
    void fail_with(std::string text) {
        std::lock_guard<std::mutex> g(lock_);
        failure_ = std::move(text);
    }
    // While holding, calls wait unanswered; release() answers them in order and stops holding.
    void hold() {
        std::lock_guard<std::mutex> g(lock_);
        holding_ = true;
    }
    void release() {
        std::deque<std::function<void()>> held;
        {
            std::lock_guard<std::mutex> g(lock_);
            holding_ = false;
            held.swap(held_);
        }
        for (auto& answer : held) answer();
    }
    std::map<std::pair<std::string, std::string>, std::string> secrets() const {
        std::lock_guard<std::mutex> g(lock_);
        return secrets_;
    }
    int reads() const {
        std::lock_guard<std::mutex> g(lock_);
        return reads_;
    }
    int writes() const {
        std::lock_guard<std::mutex> g(lock_);
        return writes_;
    }

private:
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    std::string failure_;
    bool holding_ = false;
    std::deque<std::function<void()>> held_;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace platform::fake

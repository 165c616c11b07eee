#pragma once
// An in-memory credential store for tests. It answers at once, or fails like an unreachable
// store, or holds its calls until the test answers them, in any order, like a keyring waiting for
// its unlock prompt or one that applies a write long after it was sent. A write is applied when it
// is answered.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.h"

namespace platform::fake {

class CredentialStore : public credentials::Store {
public:
    void read(const credentials::Entry& e, ReadDone done) override {
        std::unique_lock<std::mutex> g(lock_);
        ++reads_;
        sent_.push_back("read");
        auto answer = [this, e, done](const std::string& failure) {
            base::Result<std::optional<std::string>> r = std::optional<std::string>();
            {
                std::lock_guard<std::mutex> g(lock_);
                if (!failure.empty()) r = base::err(failure);
                else if (auto it = secrets_.find({e.service, e.user}); it != secrets_.end())
                    r = std::optional<std::string>(it->second);
            }
            done(std::move(r));
        };
        if (holding_) return held_.push_back({"read", answer});
        const std::string failure = failure_;
        g.unlock();
        answer(failure);
    }
    void write(const credentials::Entry& e, const std::string& secret, WriteDone done) override {
        std::unique_lock<std::mutex> g(lock_);
        ++writes_;
        sent_.push_back("write " + secret);
        most_writes_ = std::max(most_writes_, ++writing_);
        auto answer = [this, e, secret, done](const std::string& failure) {
            base::Result<void> r;
            {
                std::lock_guard<std::mutex> g(lock_);
                --writing_;
                if (!failure.empty()) r = base::err(failure);
                else secrets_[{e.service, e.user}] = secret;
            }
            done(std::move(r));
        };
        if (holding_) return held_.push_back({"write " + secret, answer});
        const std::string failure = failure_;
        g.unlock();
        answer(failure);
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
        std::deque<Held> held;
        std::string failure;
        {
            std::lock_guard<std::mutex> g(lock_);
            holding_ = false;
            held.swap(held_);
            failure = failure_;
        }
        for (auto& h : held) h.answer(failure);
    }
    // The calls held, oldest first: "read", or "write " and the secret.
    std::vector<std::string> held() const {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> calls;
        for (const auto& h : held_) calls.push_back(h.call);
        return calls;
    }
    // Answers the held call at that place (a write is applied), or fails it with the text; the
    // store goes on holding. Calls it makes meanwhile are held behind the others.
    void answer(size_t index, const std::string& failure = "") {
        Held h;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (index >= held_.size()) return;
            h = std::move(held_[index]);
            held_.erase(held_.begin() + long(index));
        }
        h.answer(failure);
    }
    // Every call ever made, in the order made: "read", or "write " and the secret.
    std::vector<std::string> sent() const {
        std::lock_guard<std::mutex> g(lock_);
        return sent_;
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
    // The most writes that were ever sent and not yet answered at one time.
    int most_writes_at_once() const {
        std::lock_guard<std::mutex> g(lock_);
        return most_writes_;
    }

private:
    struct Held {
        std::string call;
        std::function<void(const std::string&)> answer;
    };
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    std::string failure_;
    bool holding_ = false;
    std::deque<Held> held_;
    std::vector<std::string> sent_;
    int reads_ = 0;
    int writes_ = 0;
    int writing_ = 0;
    int most_writes_ = 0;
};

}  // namespace platform::fake

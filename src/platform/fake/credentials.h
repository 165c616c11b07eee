#pragma once
// An in-memory credential store for tests; it can be told to fail like an unreachable store.
#include <map>
#include <mutex>
#include <utility>

#include "platform/credentials.h"

namespace platform::fake {

class CredentialStore : public credentials::Store {
public:
    shell::Result<std::optional<std::string>> read(const credentials::Entry& e) override {
        std::lock_guard<std::mutex> g(lock_);
        ++reads_;
        if (!failure_.empty()) return shell::err(failure_);
        auto it = secrets_.find({e.service, e.user});
        if (it == secrets_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    shell::Result<void> write(const credentials::Entry& e, const std::string& secret) override {
        std::lock_guard<std::mutex> g(lock_);
        ++writes_;
        if (!failure_.empty()) return shell::err(failure_);
        secrets_[{e.service, e.user}] = secret;
        return {};
    }
    // A non-empty text makes every call fail with it.
    void fail_with(std::string text) {
        std::lock_guard<std::mutex> g(lock_);
        failure_ = std::move(text);
    }
    std::map<std::pair<std::string, std::string>, std::string> secrets() const {
        std::lock_guard<std::mutex> g(lock_);
        return secrets_;
    }
    int writes() const {
        std::lock_guard<std::mutex> g(lock_);
        return writes_;
    }

private:
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    std::string failure_;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace platform::fake

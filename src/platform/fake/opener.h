#pragma once
// An opener that records the arguments it was handed instead of starting a browser.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/opener.h"

namespace platform::fake {

class Opener : public platform::Opener {
public:
    base::Result<void> open_url(const std::string& url) override {
        std::lock_guard<std::mutex> g(lock_);
        opened_.push_back({url});
        if (fail_) return base::err(*fail_);
        return {};
    }
    void fail_with(std::string error) {
        std::lock_guard<std::mutex> g(lock_);
        fail_ = std::move(error);
    }
    // One argument list per call.
    std::vector<std::vector<std::string>> opened() const {
        std::lock_guard<std::mutex> g(lock_);
        return opened_;
    }

private:
    mutable std::mutex lock_;
    std::optional<std::string> fail_;
    std::vector<std::vector<std::string>> opened_;
};

}  // namespace platform::fake

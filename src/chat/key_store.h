#pragma once
// The chat service's API key in the credential store: one entry, the trimmed key as its secret.
// A keyring may take long to answer (an unlock prompt) or never answer; the key commands wait for
// it off the event loop, each for a while only, and one job per entry serves every caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/credentials.h"

namespace mewlark::chat {

inline constexpr const char* kKeyUser = "deepseek_api_key";

struct KeyPatience {
    // How long one call waits for its job before answering that the keyring has not answered yet.
    std::chrono::milliseconds per_call{5000};
    // How long a job may go unanswered before calls say the keyring has not answered at all; long
    // enough for the user to answer an unlock prompt.
    std::chrono::milliseconds limit{120000};
    // The clock the limit is counted on; tests move their own on by hand.
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The answer while a job still waits for the keyring: asking again joins that job.
std::string not_answered_yet();

// The key entry's jobs, run one at a time in the order asked. A read joins the newest read when
// that is within its limit (a retry, also with other calls between). Saves go by the order the
// page asked them in: the newest one's key replaces the key of a write that waits, a retry joins
// its write, and a save the page asked before the newest one writes nothing and hears how the
// newest one's write ends; so the key written last is always the newest one saved. A job that has
// not been answered is never reported failed: its call says the keyring has not answered, and a
// write may still be stored. Past its limit a job no longer holds back the jobs after it, and the
// next call starts afresh, except that a write the keyring has still holds back everything after
// it until the keyring answers it. A write the bus gave up on is sent again before the next read,
// or the write that waits goes first.
class KeyJobs {
public:
    KeyJobs(std::shared_ptr<platform::credentials::Store> store, std::string service, KeyPatience patience = {});
    // The stored key, or "" when none is stored; the store's error text on failure.
    base::Result<std::string> load();
    // Stores the trimmed value in place of any earlier key. A blank value stores nothing and keeps
    // the earlier key. asked: the order of the page's call (a later call, a larger number); a
    // retry is asked again with the same value.
    base::Result<void> save(const std::string& value, uint64_t asked);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace mewlark::chat

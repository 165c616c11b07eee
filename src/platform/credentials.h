#pragma once
// The system's credential store: one secret text per (service, user) entry. Calls block until the
// store has answered, for a bounded time; errors are the store's own one-line texts. Nothing is
// ever kept elsewhere.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::credentials {

struct Entry {
    std::string service;
    std::string user;
};

class Store {
public:
    virtual ~Store() = default;
    // The secret, or an empty optional when no entry is stored.
    virtual shell::Result<std::optional<std::string>> read(const Entry& entry) = 0;
    // Stores or replaces the secret.
    virtual shell::Result<void> write(const Entry& entry, const std::string& secret) = 0;
};

// How an error text starts when no store runs at all (no keyring on the desktop): retrying
// cannot help until one does.
inline constexpr std::string_view kNoStore = "no keyring is available";

// The longest a call waits for the store (a locked keyring waits for its unlock prompt, a hung
// one never answers); then it fails.
inline constexpr std::chrono::milliseconds kAnswerWithin{5000};

// The desktop's Secret Service (through qtkeychain and libsecret).
std::unique_ptr<Store> make_store(std::chrono::milliseconds answer_within = kAnswerWithin);

}  // namespace platform::credentials

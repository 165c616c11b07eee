#pragma once
// The system's credential store: one secret text per (service, user) entry. Calls block until the
// store has answered; errors are the store's own one-line texts. Nothing is ever kept elsewhere.
#include <memory>
#include <optional>
#include <string>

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

// The desktop's Secret Service (through qtkeychain and libsecret).
std::unique_ptr<Store> make_store();

}  // namespace platform::credentials

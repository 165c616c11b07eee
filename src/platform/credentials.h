#pragma once
// The system's credential store: one secret text per (service, user) entry. Calls start the
// store's work and return at once; the answer comes later, on any thread. The store sets no limit
// of its own: a locked keyring answers once its unlock prompt has been answered. Errors are the
// store's own one-line texts. Nothing is ever kept elsewhere.
#include <functional>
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
    // The secret, or an empty optional when no entry is stored.
    using ReadDone = std::function<void(base::Result<std::optional<std::string>>)>;
    using WriteDone = std::function<void(base::Result<void>)>;
    virtual ~Store() = default;
    // done is called exactly once, possibly before read returns.
    virtual void read(const Entry& entry, ReadDone done) = 0;
    // Stores or replaces the secret; done as for read.
    virtual void write(const Entry& entry, const std::string& secret, WriteDone done) = 0;
};

// How an error text starts when no store runs at all (no keyring on the desktop): retrying
// cannot help until one does.
inline constexpr std::string_view kNoStore = "no keyring is available";

// How an error text starts when the store holds the name but does not answer.
inline constexpr std::string_view kNoAnswer = "the keyring has not answered";

// The desktop's Secret Service (through qtkeychain and libsecret).
std::unique_ptr<Store> make_store();

}  // namespace platform::credentials

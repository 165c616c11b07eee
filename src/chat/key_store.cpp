#include "chat/key_store.h"

#include "chat/text.h"

namespace mewlark::chat {

shell::Result<std::string> load_key(platform::credentials::Store& store, const std::string& service) {
    auto secret = store.read({service, kKeyUser});
    if (!secret) return shell::err(secret.error());
    return secret->value_or(std::string());
}

shell::Result<void> save_key(platform::credentials::Store& store, const std::string& service,
                             const std::string& value) {
    const std::string trimmed(trim_space(value));
    if (trimmed.empty()) return {};
    auto r = store.write({service, kKeyUser}, trimmed);
    // A store that echoes what it was given must not carry the key into an error text.
    if (!r) return shell::err(mask_secret(r.error(), trimmed));
    return {};
}

}  // namespace mewlark::chat

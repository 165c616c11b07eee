#include "chat/text.h"

namespace mewlark::chat {

std::string mask_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    constexpr std::string_view kMask = "***";
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
        text.replace(at, secret.size(), kMask);
    return text;
}

}  // namespace mewlark::chat

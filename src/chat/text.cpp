#include "chat/text.h"

#include <cstdint>

namespace mewlark::chat {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting at byte i of valid UTF-8 text, and its length.
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    const uint8_t c = b(0);
    if (c < 0x80) { *len = 1; return c; }
    if (c < 0xE0) { *len = 2; return (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F); }
    if (c < 0xF0) { *len = 3; return (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F); }
    *len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
           (b(3) & 0x3F);
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        int need = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < s.size()) {
            const uint8_t b = static_cast<uint8_t>(s[j]);
            if (b < lo || b > hi) break;
            lo = 0x80, hi = 0xBF;
            ++j, ++got;
        }
        if (got == need) out.append(s.substr(i, j - i));
        else out += kReplacement;
        i = j;
    }
    return out;
}

std::string_view trim_space(std::string_view s) {
    size_t len = 0;
    while (!s.empty() && is_space(decode_at(s, 0, &len))) s.remove_prefix(len);
    while (!s.empty()) {
        size_t start = s.size() - 1;
        while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        if (!is_space(decode_at(s, start, &len))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string mask_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    constexpr std::string_view kMask = "***";
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
        text.replace(at, secret.size(), kMask);
    return text;
}

}  // namespace mewlark::chat

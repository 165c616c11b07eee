#include "chat/text.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace mewlark::chat {
namespace {

// The four hex digits at text[at] as a number.
std::optional<char32_t> hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
        const char c = text[at + k];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<char32_t>(d);
    }
    return v;
}

// The character a JSON escape at text[at] stands for and its length: \/, \", \\, \uXXXX, or a
// pair of \u escapes for a character past U+FFFF.
std::optional<std::pair<char32_t, size_t>> json_escape_at(std::string_view text, size_t at) {
    if (at + 1 >= text.size() || text[at] != '\\') return std::nullopt;
    const char e = text[at + 1];
    if (e == '/' || e == '"' || e == '\\') return std::pair<char32_t, size_t>{static_cast<char32_t>(e), 2};
    if (e != 'u') return std::nullopt;
    const auto hi = hex4(text, at + 2);
    if (!hi) return std::nullopt;
    if (*hi >= 0xD800 && *hi <= 0xDBFF && text.substr(at + 6, 2) == "\\u") {
        if (const auto lo = hex4(text, at + 8); lo && *lo >= 0xDC00 && *lo <= 0xDFFF)
            return std::pair<char32_t, size_t>{0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00), 12};
    }
    return std::pair<char32_t, size_t>{*hi, 6};
}

// How many bytes at text[at] spell secret, each of its characters as itself or JSON-escaped; 0
// when they do not.
size_t spelled_at(std::string_view text, size_t at, std::string_view secret) {
    size_t p = at;
    for (size_t i = 0; i < secret.size();) {
        const size_t n = std::max<size_t>(1, base::utf8_sequence_length(secret, i));
        // An escape first: a backslash of the key written \\ is both bytes.
        if (const auto esc = json_escape_at(text, p);
            esc && n == base::utf8_sequence_length(secret, i) && esc->first == base::decode_utf8(secret, i, n)) {
            p += esc->second;
        } else if (text.substr(p, n) == secret.substr(i, n)) {
            p += n;
        } else {
            return 0;
        }
        i += n;
    }
    return p - at;
}

}  // namespace

std::string mask_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    constexpr std::string_view kMask = "***";
    for (size_t at = 0; at < text.size();) {
        if (const size_t n = spelled_at(text, at, secret)) {
            text.replace(at, n, kMask);
            at += kMask.size();
        } else {
            ++at;
        }
    }
    return text;
}

}  // namespace mewlark::chat

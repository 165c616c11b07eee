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

// The character a \u escape at text[at] (the "u", after a backslash) stands for and where it
// ends; a high half followed by another \u escape of a low half is the pair's character. Escaped
// again, the second escape's backslash may come doubled, and more.
std::optional<std::pair<char32_t, size_t>> unicode_escape_at(std::string_view text, size_t at) {
    if (at >= text.size() || text[at] != 'u') return std::nullopt;
    const auto hi = hex4(text, at + 1);
    if (!hi) return std::nullopt;
    const size_t end = at + 5;
    if (*hi >= 0xD800 && *hi <= 0xDBFF) {
        size_t low = end;
        while (low < text.size() && text[low] == '\\') ++low;
        if (low > end)
            if (const auto lo = hex4(text, low + 1); lo && text[low] == 'u' && *lo >= 0xDC00 && *lo <= 0xDFFF)
                return std::pair<char32_t, size_t>{0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00), low + 5};
    }
    return std::pair<char32_t, size_t>{*hi, end};
}

constexpr size_t kNoMatch = std::string_view::npos;
constexpr size_t kGaveUp = kNoMatch - 1;

// Where secret[i..] ends when spelled from text[p], kNoMatch, or kGaveUp once steps run out. JSON
// escaped once or more, each character may come after any run of backslashes, or as a \u escape
// after at least one.
size_t spelled_from(std::string_view text, size_t p, std::string_view secret, size_t i, size_t& steps) {
    while (i < secret.size()) {
        const size_t n = std::max<size_t>(1, base::utf8_sequence_length(secret, i));
        const bool whole = n == base::utf8_sequence_length(secret, i);
        size_t run = 0;
        while (p + run < text.size() && text[p + run] == '\\') ++run;
        if (steps <= run) return kGaveUp;
        steps -= run + 1;
        if (secret[i] == '\\') {
            // A backslash of the key is the run's last one; the rest escape it. Which of them may
            // instead escape the next character is tried from the longest run down.
            for (size_t k = run; k >= 1; --k)
                if (const size_t end = spelled_from(text, p + k, secret, i + 1, steps); end != kNoMatch) return end;
        }
        const size_t at = p + run;
        if (secret[i] != '\\' && text.substr(at, n) == secret.substr(i, n)) {
            p = at + n;
        } else if (const auto esc = run > 0 && whole ? unicode_escape_at(text, at) : std::nullopt;
                   esc && esc->first == base::decode_utf8(secret, i, n)) {
            p = esc->second;
        } else {
            return kNoMatch;
        }
        i += n;
    }
    return p;
}

}  // namespace

std::string mask_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    constexpr std::string_view kMask = "***";
    // A key with backslashes tried against long runs of them has too many ways to split the runs:
    // past this many steps, far more than any other text takes, the rest is masked unread.
    size_t steps = std::max<size_t>(size_t{1} << 20, 4 * (text.size() + 1) * (secret.size() + 1));
    for (size_t at = 0; at < text.size();) {
        // Inside a run of backslashes: a match from here would have matched from the run's start.
        if (at > 0 && text[at] == '\\' && text[at - 1] == '\\' && secret[0] != '\\') {
            ++at;
            continue;
        }
        const size_t end = spelled_from(text, at, secret, 0, steps);
        if (end == kGaveUp) {
            text.replace(at, std::string::npos, kMask);
            break;
        }
        if (end != kNoMatch) {
            text.replace(at, end - at, kMask);
            at += kMask.size();
        } else {
            ++at;
        }
    }
    return text;
}

}  // namespace mewlark::chat

/*
 * Validates, repairs and walks UTF-8 text, and converts WTF-8 surrogates. lead_of classifies a
 * lead byte, and utf8_sequence_length uses that to check one sequence. is_utf8, utf8_lossy and
 * trim_space all step through text with utf8_sequence_length. decode_utf8 and append_utf8 convert
 * between bytes and code points. The wtf8 functions find three-byte surrogate forms (lead byte
 * 0xED) and join a high half with the low half after it. No state is shared between calls.
 */
#include "base/utf8.h"

#include <cstdint>

namespace base {
namespace {

// What a lead byte starts: the sequence's length (0: none) and the range its second byte must
// fall in, narrowed where the wider range would give an overlong form, a surrogate or too much.
struct Lead {
    std::size_t length = 0;
    // By default the second byte may be any continuation byte; lead_of narrows this for four lead
    // bytes.
    unsigned char lo = 0x80, hi = 0xBF;
};

// 0xC0, 0xC1 and 0xF5 and above give length 0. 0xE0 requires a second byte of at least 0xA0,
// because E0 80..9F would be an overlong form below U+0800. 0xED caps the second byte at 0x9F to
// exclude U+D800-U+DFFF. 0xF0 requires 0x90 or more, and 0xF4 allows at most 0x8F, which keeps the
// result at or below U+10FFFF.
Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

bool continues(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Bytes of the white-space character starting at text[i], 0 when none starts there.
std::size_t space_at(std::string_view text, std::size_t i) {
    const std::size_t n = utf8_sequence_length(text, i);
    // A byte that starts no well-formed sequence is never decoded, so invalid input never counts
    // as space.
    return n != 0 && white_space(decode_utf8(text, i, n)) ? n : 0;
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (n == 1) return b(0);
    // The mask keeps the payload bits of the lead byte: 0x1F for n=2, 0x0F for n=3, 0x07 for n=4.
    // For example, C3 A9 gives (0xC3 & 0x1F)=3, then (3<<6)|0x29 = U+00E9.
    char32_t cp = b(0) & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const Lead lead = lead_of(static_cast<unsigned char>(text[i]));
    // A sequence cut off by the end of the text returns 0 instead of reading past it. The caller
    // must pass i < text.size().
    if (lead.length == 0 || text.size() - i < lead.length) return 0;
    if (lead.length == 1) return 1;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    // Only the second byte uses the narrowed range; bytes three and four just need to be
    // continuation bytes.
    if (second < lead.lo || second > lead.hi) return 0;
    for (std::size_t k = 2; k < lead.length; ++k)
        if (!continues(static_cast<unsigned char>(text[i + k]))) return 0;
    return lead.length;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    // An empty input counts as valid.
    return true;
}

std::string utf8_lossy(std::string_view bytes, Replace how) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t n = utf8_sequence_length(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        out += kReplacement;
        if (how == Replace::EachByte) {
            ++i;
            continue;
        }
        // A run is the lead and as many of the continuation bytes it asks for as fit.
        Lead lead = lead_of(static_cast<unsigned char>(bytes[i]));
        ++i;
        for (std::size_t got = 1; got < lead.length && i < bytes.size(); ++got, ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c < lead.lo || c > lead.hi) break;
            // After the second byte, the lead's narrowed range no longer applies.
            lead.lo = 0x80, lead.hi = 0xBF;
        }
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = space_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    // A white-space character at the end is the one well-formed sequence that ends there.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        // A suffix of n bytes matches only if a whole n-byte space sequence starts there. For
        // example, U+3000 (E3 80 80) is found at n=3, and a stray continuation byte never matches.
        for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
            if (space_at(text, text.size() - n) == n) {
                text.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    // Each byte that is not a continuation byte (10xxxxxx) starts a new character, and the
    // continuation bytes after it are taken with it. n=0 gives an empty view.
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// For example, U+00E9 gives C3 A9. U+D800 is below 0x10000, so it takes the three-byte branch and
// gives ED A0 80.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool wtf8_surrogate_at(std::string_view text, std::size_t i, bool high) {
    if (i + 3 > text.size() || static_cast<unsigned char>(text[i]) != 0xED) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    // A second byte of A0-AF means U+D800-U+DBFF (high), and B0-BF means U+DC00-U+DFFF (low).
    const bool in_range = high ? second >= 0xA0 && second <= 0xAF : second >= 0xB0 && second <= 0xBF;
    return in_range && continues(static_cast<unsigned char>(text[i + 2]));
}

std::string wtf8_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (wtf8_surrogate_at(text, i, true) && wtf8_surrogate_at(text, i + 3, false)) {
            const char32_t hi = decode_utf8(text, i, 3), lo = decode_utf8(text, i + 3, 3);
            // For example, the pair D83D then DE00 gives 0x10000 + (0x3D<<10) + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
            i += 6;
        } else if (wtf8_surrogate_at(text, i, true) || wtf8_surrogate_at(text, i, false)) {
            // A lone surrogate of either kind becomes one U+FFFD for its three bytes.
            out += kReplacement;
            i += 3;
        } else {
            // All other bytes are copied unchanged, without being checked.
            out += text[i++];
        }
    }
    return out;
}

}  // namespace base

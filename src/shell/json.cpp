#include "shell/json.h"

#include <cstdint>

#include "base/utf8.h"

namespace shell {
namespace {

// Returns -1 when fewer than four characters remain or any character is not hex; "00e9" gives 0xE9
// = 233.
int hex4(std::string_view text, std::size_t i) {
    if (i + 4 > text.size()) return -1;
    int v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const char c = text[k];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return -1;
    }
    return v;
}

bool high_surrogate(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool low_surrogate(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Rewrites \u escapes of lone surrogates inside strings as \ufffd; everything else is kept.
std::string mend_surrogate_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        // A backslash at the very end is copied as is, and the reader then refuses the text.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        // Other escapes are copied as two characters, so an escaped quote never ends the string
        // here.
        if (text[i + 1] != 'u') {
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        const int v = hex4(text, i + 2);
        if (v < 0) {  // malformed: the reader refuses it
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        // A high half directly followed by an escaped low half is a real character and is copied
        // whole, as all 12 characters of the two escapes.
        if (high_surrogate(v) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
            low_surrogate(hex4(text, i + 8))) {
            out.append(text.substr(i, 12));
            i += 11;
        } else if (high_surrogate(v) || low_surrogate(v)) {
            out += "\\ufffd";
            i += 5;
        } else {
            out.append(text.substr(i, 6));
            i += 5;
        }
    }
    return out;
}

// Wobbly reading: a lone surrogate escape cannot pass the reader, so it is carried through as the
// noncharacter U+FDD0 followed by a private-use character standing for it (U+F0000 + its offset
// from U+D800); a U+FDD0 of the text itself is written twice. Afterwards the strings are unmarked.
constexpr std::string_view kMark = "\xEF\xB7\x90";  // U+FDD0
constexpr char32_t kStandIn = 0xF0000;

std::string mark_lone_surrogates(std::string_view text, bool& marked) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        // A literal U+FDD0 is doubled so that unmark can tell it apart from a mark.
        if (text.substr(i, kMark.size()) == kMark) {
            out.append(kMark).append(kMark);
            i += kMark.size() - 1;
            marked = true;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const int v = text[i + 1] == 'u' ? hex4(text, i + 2) : -1;
        if (v < 0) {  // another escape, or a malformed one the reader refuses
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        if (high_surrogate(v) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
            low_surrogate(hex4(text, i + 8))) {
            out.append(text.substr(i, 12));
            i += 11;
            continue;
        }
        if (high_surrogate(v) || low_surrogate(v)) {
            out.append(kMark);
            base::append_utf8(out, kStandIn + static_cast<char32_t>(v - 0xD800));
            marked = true;
        } else if (v == 0xFDD0) {
            out.append(kMark).append(kMark);
            marked = true;
        } else {
            out.append(text.substr(i, 6));
        }
        i += 5;
    }
    return out;
}

std::string unmark(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s.substr(i, kMark.size()) != kMark) {
            out += s[i++];
            continue;
        }
        i += kMark.size();
        if (s.substr(i, kMark.size()) == kMark) {
            out.append(kMark);
            i += kMark.size();
            continue;
        }
        // The stand-in's four bytes: F3 B0 followed by the offset's 11 bits.
        if (i + 4 > s.size()) break;
        // U+F0400 is encoded as F3 B0 90 80, and (0x10 << 6) | 0 gives 0x400, so the result is
        // U+DC00. The largest offset, 0x7FF, comes from BF in the fourth byte and 9F in the third.
        const char32_t offset = ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3F);
        base::append_utf8(out, 0xD800 + offset);
        i += 4;
    }
    return out;
}

void unmark_strings(Json& v) {
    if (v.is_string()) {
        std::string& s = v.get_ref<std::string&>();
        if (s.find(kMark) != std::string::npos) s = unmark(s);
    } else if (v.is_array()) {
        for (Json& e : v) unmark_strings(e);
    } else if (v.is_object()) {
        // Keys cannot be renamed in place, so the object is rebuilt with each key unmarked.
        Json keyed = Json::object();
        for (auto& [key, value] : v.items()) {
            unmark_strings(value);
            keyed[key.find(kMark) == std::string::npos ? key : unmark(key)] = std::move(value);
        }
        v = std::move(keyed);
    }
}

// Whether the text opens more than max arrays or objects at once. Brackets in strings do not
// count; on JSON the count is the reader's own depth, and the reader stops at the first fault.
bool nested_deeper(std::string_view text, std::size_t max) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the next character, so an escaped quote does not end the string;
            // closers with no matching opener never drive the depth below zero.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

JsonRead parse_json(std::string_view text, std::size_t max_bytes, JsonText how) {
    JsonRead r;
    // The size is tested before any copying or mending.
    if (text.size() > max_bytes) {
        r.error = "JSON text longer than " + std::to_string(max_bytes) + " bytes";
        r.over_bound = true;
        return r;
    }
    std::string mended;
    bool marked = false;
    if (how == JsonText::Mend) {
        mended = mend_surrogate_escapes(base::utf8_lossy(text, base::Replace::EachByte));
        text = mended;
    } else if (how == JsonText::Wobbly) {
        mended = mark_lone_surrogates(base::utf8_lossy(text, base::Replace::EachByte), marked);
        text = mended;
    }
    // The depth is measured after mending, on the text the reader will see.
    if (nested_deeper(text, kJsonMaxDepth)) {
        r.error = "JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels";
        r.over_bound = true;
        return r;
    }
    try {
        r.value = Json::parse(text);
        // Only runs when a mark was written, so ordinary text is not walked a second time.
        if (marked) unmark_strings(r.value);
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
        std::string what = e.what();
        // Strips the "[json.exception...] " prefix, keeping only the reader's own description.
        if (what.starts_with('[')) {
            if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
        }
        r.error = what;
        // A discarded value makes the JsonRead test false.
        r.value = Json(Json::value_t::discarded);
    }
    return r;
}

}  // namespace shell

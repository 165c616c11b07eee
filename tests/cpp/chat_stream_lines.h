// Stream lines as a chat service writes them, and the events the relay turns them into, for the
// relay's tests over the scripted client and over the local HTTPS server.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "shell/json.h"

namespace mewlark::chat::stream_lines {

using shell::Json;

using Event = std::pair<std::string, std::string>;  // name, payload JSON text

inline const Event kDone{"llm-done", "true"};
inline Event chunk(const std::string& text) { return {"llm-chunk", shell::json_text(Json(text))}; }

inline std::string content_line(const std::string& text) {
    return "data: " + shell::json_text(Json{{"choices", {{{"delta", {{"content", text}}}}}}}) + "\n\n";
}

inline std::string tool_line(const Json& function, int index = 0) {
    return "data: " + shell::json_text(Json{{"choices", {{{"delta", {{"tool_calls", {{{"index", index}, {"function", function}}}}}}}}}}) + "\n";
}

// A delta carrying the given tool_calls array as it is.
inline std::string calls_line(const Json& calls) {
    return "data: " + shell::json_text(Json{{"choices", {{{"delta", {{"tool_calls", calls}}}}}}}) + "\n";
}

// A content line whose JSON string is given as written (escapes and all).
inline std::string raw_content_line(const std::string& json_string_body) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + json_string_body + "\"}}]}\n\n";
}

inline std::u16string utf16(std::string_view utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = base::utf8_sequence_length(utf8, i);
        char32_t c = static_cast<unsigned char>(utf8[i]);
        if (n > 1) c &= 0x7F >> n;
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

// The text as content lines of n UTF-16 units each, every surrogate written as its own escape,
// as a server that cuts a JavaScript string and writes each piece with JSON.stringify sends it.
inline std::vector<std::string> cut_every(const std::string& text, size_t n) {
    const std::u16string units = utf16(text);
    std::vector<std::string> lines;
    for (size_t at = 0; at < units.size(); at += n) {
        std::string body;
        for (char16_t u : units.substr(at, n)) {
            if (u >= 0xD800 && u <= 0xDFFF) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(u));
                body += esc;
            } else {
                base::append_utf8(body, u);
            }
        }
        lines.emplace_back(raw_content_line(body));
    }
    return lines;
}

// The pieces of text the events carry, joined, after checking each is whole UTF-8 and the end came.
inline std::string joined_text(const std::vector<Event>& events) {
    std::string text;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].first, "llm-chunk");
        const std::string piece = Json::parse(events[i].second).get<std::string>();
        EXPECT_TRUE(base::is_utf8(piece));
        text += piece;
    }
    EXPECT_EQ(events.empty() ? Event{} : events.back(), kDone);
    return text;
}

}  // namespace mewlark::chat::stream_lines

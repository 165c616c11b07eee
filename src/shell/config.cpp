/*
 * Serves build-time assets and checks grants. AssetTable finds a path by binary search over
 * entries that must be sorted by path in byte order. read then decompresses that entry's Brotli
 * stream in 64 KiB chunks, and content_type maps the path's suffix to a MIME type.
 * operation_allowed grants an operation when some capability lists it and one of that capability's
 * window globs matches the label under glob_match.
 */
#include "shell/config.h"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
    // lower_bound requires the entries sorted by path; in an unsorted table a present path can be
    // missed.
    auto it = std::lower_bound(begin(), end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == end() || it->path != path) return nullptr;
    return it;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
    const AssetEntry* e = find(path);
    if (!e) return std::nullopt;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    std::size_t avail_in = e->size;
    const uint8_t* next_in = e->data;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buf[1 << 16];
    // All input is supplied at once, so the loop runs only while the decoder has more output. A
    // truncated entry ends with NEEDS_MORE_INPUT and is refused below.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t avail_out = sizeof buf;
        uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf, sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string_view AssetTable::content_type(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},   {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},         {".wav", "audio/wav"},      {".txt", "text/plain"},
        {".woff2", "font/woff2"},
    };
    // The first matching suffix wins, and matching is case-sensitive, so "/A.HTML" gets
    // application/octet-stream.
    for (auto& [ext, type] : types)
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    return "application/octet-stream";
}

// For pattern "a*c" and text "abc": 'a' matches, '*' records star = 1 and mark = 1, and 'c'
// against 'b' fails, so t restarts at 2 with the star covering "b"; then 'c' matches and p reaches
// the end.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with single-star backtracking.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Leftover stars match the empty rest, so "main*" matches "main".
    return p == pattern.size();
}

bool operation_allowed(const std::vector<Capability>& caps, std::string_view label,
                       std::string_view operation) {
    // Grants are additive: any capability that both lists the operation and matches the label
    // allows it, and no capabilities at all means nothing is allowed.
    for (const auto& c : caps) {
        if (std::find(c.operations.begin(), c.operations.end(), operation) == c.operations.end())
            continue;
        for (const auto& w : c.windows)
            if (glob_match(w, label)) return true;
    }
    return false;
}

}  // namespace shell

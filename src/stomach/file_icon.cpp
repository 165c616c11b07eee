/*
 * Turns a file's icon into the JSON the page paints. The pixels are asked for by the file itself
 * first, then by its extension, and their alpha is repaired when it is all zero. They are then
 * base64-encoded together with the width and height. When both lookups fail, the two error texts
 * are joined and logged.
 */
#include "stomach/file_icon.h"

#include "common/log.h"
#include "stomach/stomach_texts.h"

namespace mewlark {

namespace text = stomach_text;

void repair_alpha(std::vector<uint8_t>& rgba) {
    // If any alpha byte is nonzero the image is left alone; only a wholly zero alpha channel is
    // rewritten.
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 0) return;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i] || rgba[i + 1] || rgba[i + 2]) rgba[i + 3] = 255;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact output length, padding included: 4 bytes give (4+2)/3*4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // A tail of one byte gives two characters plus "==", and a tail of two gives three plus "=".
    // For example, the single byte 0x4D gives indices 19 and 16, so "TQ==".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (two ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

base::Result<shell::Json> file_icon_answer(const std::string& path, const IconSource& source) {
    auto icon = source(path, false);
    if (!icon) {
        auto by_ext = source(path, true);
        if (!by_ext) {
            // Both failure texts are kept, the file lookup first, so the caller sees why each way
            // failed.
            const std::string error = icon.error() + std::string(text::kIconByExtSep) + by_ext.error();
            host_err(std::string(text::kIconFailedLog) + path + std::string(text::kIconFailedLogSep) + error);
            return base::err(error);
        }
        icon = std::move(by_ext);
    }
    repair_alpha(icon->rgba);
    shell::Json answer = shell::Json::object();
    answer["b64"] = base64(icon->rgba);
    answer["h"] = icon->height;
    answer["w"] = icon->width;
    host_out(std::string(text::kIconOkLog) + path);
    return answer;
}

}  // namespace mewlark

#pragma once
// JSON values and their text. Two writers: `Json` keeps object keys in byte order (maps built at
// run time); `OrderedJson` keeps the order members were added in (records with a declared order).
// Text never throws: bytes that are not UTF-8 (a Linux file name can be any bytes) become U+FFFD.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline std::string json_text(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}
inline std::string json_text(const OrderedJson& v) {
    return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Reads JSON text that came from outside, never throwing: bytes that are not UTF-8 and \u
// escapes of lone UTF-16 surrogates (a page string cut inside an emoji) read as U+FFFD; text
// that is not JSON gives a discarded value (is_discarded()).
Json parse_json(std::string_view text);

}  // namespace shell

#pragma once
// JSON values and their text. Two writers: `Json` keeps object keys in byte order (maps built at
// run time); `OrderedJson` keeps the order members were added in (records with a declared order).
// Text never throws: bytes that are not UTF-8 (a Linux file name can be any bytes) become U+FFFD.
#include <cstddef>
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

// Nesting allowed in JSON from outside. Copies, comparisons and the writer recurse once per level,
// so a bound at reading keeps all of them within a small stack; no honest peer nests this deep.
inline constexpr std::size_t kJsonMaxDepth = 128;

// How outside text is taken: Mend reads bytes that are not UTF-8 and \u escapes of lone UTF-16
// surrogates (a page string cut inside an emoji) as U+FFFD; Strict takes only JSON as it is;
// Wobbly mends bytes as Mend does but keeps each lone surrogate in its string in WTF-8 form, for
// a reader that joins the halves of a character sent in two texts (base::wtf8_to_utf8).
enum class JsonText { Mend, Strict, Wobbly };

// What reading outside JSON gave.
struct JsonRead {
    Json value = Json(Json::value_t::discarded);  // discarded when nothing was read
    std::string error;                             // why nothing was read
    bool over_bound = false;  // refused for its size or nesting, whatever its grammar
    explicit operator bool() const { return !value.is_discarded(); }
};

// Reads JSON text that came from outside, never throwing. Text longer than max_bytes or nested
// deeper than kJsonMaxDepth is refused before anything is built; text that is not JSON gives the
// reader's own description ("parse error at line 1, column 1: ...").
JsonRead parse_json(std::string_view text, std::size_t max_bytes, JsonText how = JsonText::Mend);

}  // namespace shell

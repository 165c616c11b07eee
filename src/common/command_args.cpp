/*
 * Turns JSON argument values into typed values for the page commands, and words each mismatch in a
 * fixed style. describe_json names the offending value, invalid_type and invalid_value wrap that
 * name, and arg_error puts the reason in the per-key frame that the header's arg template returns.
 * Each ArgKind read checks the JSON storage kind first, then range where needed.
 */
#include "common/command_args.h"

#include <charconv>

#include "base/int32.h"

namespace mewlark {
namespace {

// to_chars gives the shortest text that reads back the same value. ".0" is added only when there
// is no point, exponent or 'n' (as in inf or nan): 2.0 gives "2.0", while 1e+20 is left as it is.
std::string float_text(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "2.0", never "2"
    return s;
}

// Only quotes, backslashes and newlines are escaped. For example, a"b becomes "a\"b"; other
// control characters pass through raw.
std::string quoted(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        if (c == '\n') r += "\\n";
        else r += c;
    }
    return r + "\"";
}

}  // namespace

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // The JSON library keeps non-negative integers as unsigned. A signed integer value here is
        // normally negative, as in "integer `-3`".
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + quoted(v.get<std::string>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unexpected value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return "invalid value: " + describe_json(v) + ", expected " + std::string(expected);
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
    std::string e = "invalid args `";
    e.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return e;
}

// This text ends up inside arg_error. For a missing key k of command c, the result is "invalid
// args `k` for command `c`: command c missing required key k".
std::string missing_key(std::string_view command, std::string_view key) {
    std::string e = "command ";
    e.append(command).append(" missing required key ").append(key);
    return e;
}

base::Result<std::string> ArgKind<std::string>::read(const Json& v) {
    if (!v.is_string()) return base::err(invalid_type(v, "a string"));
    return v.get<std::string>();
}

// Integer values are accepted too and converted to double.
base::Result<double> ArgKind<double>::read(const Json& v) {
    if (!v.is_number()) return base::err(invalid_type(v, "f64"));
    return v.get<double>();
}

// A number of the right type but out of range is an invalid value; anything else is an invalid
// type. For example, -1 gives "invalid value: integer `-1`, expected u64", while 1.5 gives
// "invalid type: floating point `1.5`, expected u64".
base::Result<uint64_t> ArgKind<uint64_t>::read(const Json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) {  // signed storage: only negatives get here
        int64_t i = v.get<int64_t>();
        if (i < 0) return base::err(invalid_value(v, "u64"));
        return static_cast<uint64_t>(i);
    }
    return base::err(invalid_type(v, "u64"));
}

// Both integer storages are range-checked. For example, 3000000000 is an invalid value for i32,
// while a float is an invalid type.
base::Result<int32_t> ArgKind<int32_t>::read(const Json& v) {
    if (v.is_number_unsigned()) {
        if (!base::fits_int32(v.get<uint64_t>())) return base::err(invalid_value(v, "i32"));
        return static_cast<int32_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (!base::fits_int32(i)) return base::err(invalid_value(v, "i32"));
        return static_cast<int32_t>(i);
    }
    return base::err(invalid_type(v, "i32"));
}

base::Result<bool> ArgKind<bool>::read(const Json& v) {
    if (!v.is_boolean()) return base::err(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

// The first element that is not a string fails the whole sequence, and the message describes that
// element, not the array.
base::Result<std::vector<std::string>> ArgKind<std::vector<std::string>>::read(const Json& v) {
    if (!v.is_array()) return base::err(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& e : v) {
        if (!e.is_string()) return base::err(invalid_type(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Accepts any value as it is.
base::Result<Json> ArgKind<Json>::read(const Json& v) { return Json(v); }

// An explicit null reads as empty, just like an absent key, which arg handles through the optional
// flag.
base::Result<std::optional<std::string>> ArgKind<std::optional<std::string>>::read(const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return base::err(invalid_type(v, "a string"));
    return std::optional<std::string>(v.get<std::string>());
}

}  // namespace mewlark

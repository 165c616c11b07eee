#pragma once
// Decoding of page command arguments. Each kind accepts exactly the JSON the bridge promises and
// describes a mismatch the way a strict JSON reader would; the frame around it is fixed:
// "invalid args `key` for command `name`: reason".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace mewlark {

using shell::Json;

// Reads one value of kind T, or gives the mismatch reason.
template <class T>
struct ArgKind;

// How a JSON value is named in a mismatch ("integer `3`", "string \"a\"", "sequence").
std::string describe_json(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);

#define MEWLARK_ARG_KIND(T)                                                   \
    template <>                                                               \
    struct ArgKind<T> {                                                       \
        static constexpr bool optional = false;                               \
        static base::Result<T> read(const Json& v);                          \
    }
MEWLARK_ARG_KIND(std::string);
MEWLARK_ARG_KIND(double);
MEWLARK_ARG_KIND(uint64_t);
MEWLARK_ARG_KIND(int32_t);
MEWLARK_ARG_KIND(bool);
MEWLARK_ARG_KIND(std::vector<std::string>);
MEWLARK_ARG_KIND(Json);
#undef MEWLARK_ARG_KIND

template <>
struct ArgKind<std::optional<std::string>> {
    static constexpr bool optional = true;
    static base::Result<std::optional<std::string>> read(const Json& v);
};

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);

// The argument `key` of the invocation as kind T, or the framed argument error.
template <class T>
base::Result<T> arg(const shell::Invocation& inv, std::string_view key) {
    const Json& args = inv.args();
    const Json* v = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) v = &*it;
    }
    if (!v) {
        if constexpr (ArgKind<T>::optional) return T{};
        else return base::err(arg_error(inv.command(), key, missing_key(inv.command(), key)));
    }
    auto r = ArgKind<T>::read(*v);
    if (!r) return base::err(arg_error(inv.command(), key, r.error()));
    return r;
}

// Decodes the arguments in the declared order, stopping at the first that fails.
template <class... Ts, class... Keys>
base::Result<std::tuple<Ts...>> args_of(const shell::Invocation& inv, Keys... keys) {
    static_assert(sizeof...(Ts) == sizeof...(Keys));
    std::tuple<std::optional<Ts>...> slots;
    std::optional<std::string> error;
    const std::string_view names[] = {keys...};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
            if (error) return;
            using T = std::tuple_element_t<N, std::tuple<Ts...>>;
            auto r = arg<T>(inv, names[N]);
            if (r) std::get<N>(slots) = std::move(r.value());
            else error = r.error();
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::index_sequence_for<Ts...>{});
    if (error) return base::err(*error);
    return std::apply([](auto&... s) { return std::tuple<Ts...>(std::move(*s)...); }, slots);
}

}  // namespace mewlark

#pragma once
// A value or an error text: the one failure currency of every layer, from the platform up. A layer
// whose callers must tell failures apart gives its error a kind (an error type deriving from Error).
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

struct Error {
    std::string text;
};

template <class T, class E = Error>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
    // A plain error where one with a kind is expected: the kind's default.
    Result(Error e)
        requires(!std::is_same_v<E, Error>)
        : v_(std::in_place_index<1>, E(std::move(e))) {}
    // The same value or error under the other error type (plain to kind, or kind to its text).
    template <class E2>
        requires(!std::is_same_v<E, E2> && (std::is_same_v<E, Error> || std::is_same_v<E2, Error>))
    Result(Result<T, E2> other)
        : v_(other.ok() ? Variant(std::in_place_index<0>, std::move(other.value()))
                        : Variant(std::in_place_index<1>, E(Error(other.failure())))) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }
    const E& failure() const { return std::get<1>(v_); }

private:
    using Variant = std::variant<T, E>;
    Variant v_;
};

template <class E>
class Result<void, E> {
public:
    Result() = default;
    Result(E e) : err_(std::move(e)), failed_(true) {}
    Result(Error e)
        requires(!std::is_same_v<E, Error>)
        : err_(std::move(e)), failed_(true) {}
    template <class E2>
        requires(!std::is_same_v<E, E2> && (std::is_same_v<E, Error> || std::is_same_v<E2, Error>))
    Result(Result<void, E2> other)
        : err_(other.ok() ? E() : E(Error(other.failure()))), failed_(!other.ok()) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return err_.text; }
    const E& failure() const { return err_; }

private:
    E err_{};
    bool failed_ = false;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

}  // namespace base

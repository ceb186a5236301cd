#pragma once
// What a library hands back instead of ending the process: a value, or the refusal the command
// reports before it ends. Only `main` ends the process; a library that cannot go on returns an
// `Error` and the command's handler prints it and returns its exit code.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corvane::lib {

// A refusal: the complete message (one or more lines, no final line feed) and the exit code the
// command ends with.
struct Error {
    std::string message;
    int exit_code = 1;
    bool operator==(const Error&) const = default;
};

template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the wrong side throws std::bad_variant_access, which ends as an internal error.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

    // The value, or `fallback` after a refusal (whose error is then dropped).
    template <class U> T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U> T value_or(U&& fallback) && {
        return ok() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, Error> v_;
};

// An operation that hands back nothing but success or its refusal. Default-constructed it is a
// success.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }

    // Reading the error of a success throws std::bad_optional_access, which ends as an internal
    // error.
    const Error& error() const { return error_.value(); }

  private:
    std::optional<Error> error_;
};

} // namespace corvane::lib

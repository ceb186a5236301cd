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
    // The run cannot go on at all (the model exceeds a bound of the engine): a one-shot command
    // says the message alone and ends, skipping its own closing lines; a session reports it as
    // the failure of the turn that met it.
    bool ends_run = false;
    bool operator==(const Error&) const = default;
};

// How such a condition, met deep inside a run (in a handler body, an expression, a search's
// numbering), leaves the engine without ending the process: the place raises it with
// `stop_run`, and the entry of the library its caller called catches it (`catch_stop`) and hands
// it back as its `Error`. Not a std::exception, so that no clause in between that catches
// faults of the run-time takes it for one.
struct RunStopped {
    Error error;
};

[[noreturn]] inline void stop_run(Error error) {
    error.ends_run = true;
    throw RunStopped{std::move(error)};
}
[[noreturn]] inline void stop_run(std::string message) {
    stop_run(Error{std::move(message), 1, true});
}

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

// `f()` (which gives a Result), or the error of a run stopped inside it.
template <class F> auto catch_stop(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (RunStopped& stopped) {
        return std::move(stopped.error);
    }
}

} // namespace corvane::lib

#pragma once
// Internal errors, user-facing fatal messages, the process-wide failure handler and the
// test-fixture checkpoints.
//
// A failure is reported on the thread that raises it, at the moment it is raised, by the handler
// in the process-wide slot; then the process ends (exit code 101, or 1 for a FatalMessage). No
// failure unwinds: nothing in the engine (no catch clause, no worker pool) can swallow one.
#include "lib/env.h"

#include <fmt/format.h>

#include <concepts>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::lib {

// The run-time's two environment variables: the backtrace switch of the standard failure report
// ("full" asks for a complete backtrace; -d sets it) and the log level, only ever listed in the
// diagnostic context.
inline constexpr std::string_view backtrace_var = "CRV_BACKTRACE";
inline constexpr std::string_view log_level_var = "CRV_LOG";

// The variables the failure handler and the logs read (the backtrace switch, the test-fixture
// checkpoint, the log locations, the CRV_* list of the diagnostic context) are those of the record
// installed here, read where they act: `main` installs the process's environment first thing, a
// test a record of its own; without one, none is set. Returns the record installed before.
// Install only where no failure can be raised meanwhile (before any worker thread exists, between
// tests): the slot is read without a lock.
std::optional<EnvRecord> set_report_environment(std::optional<EnvRecord> record);
// A variable of that environment (null: absent); under the diagnostic hook the backtrace switch
// reads "full", whatever it holds.
const char* report_env_raw(std::string_view name);
// Every variable of that environment, the backtrace switch as the diagnostic hook reads it.
std::vector<std::pair<std::string, std::string>> report_env_entries();

// A user-facing fatal error: the complete text, without a final line feed. Printed alone; the
// process ends with exit code 1.
struct FatalMessage {
    std::string text;
};

// What was raised (a message, a FatalMessage, or nothing with text) and where.
struct Failure {
    std::variant<std::monostate, std::string, FatalMessage> payload;
    std::source_location location;
};

using FailureHandler = void (*)(const Failure&);

// Replaces the handler in the process-wide slot and returns the one it held. The slot starts with
// standard_failure_report.
FailureHandler set_failure_handler(FailureHandler handler);

// Installs the top-level failure handler: the short report, or the diagnostic one (backtrace,
// context block, panic log) when `diagnostic` is set. Call once, before any worker thread exists.
void install_panic_hook(bool diagnostic);

// Reports `failure` through the installed handler and ends the process.
[[noreturn]] void raise_failure(Failure failure);

// Ends the process through the failure handler (exit code 101).
[[noreturn]] void internal_error(std::string message,
                                 std::source_location loc = std::source_location::current());

// A {fmt} format string checked at compile time, carrying the place that raised it.
template <typename... Args> struct FormatAt {
    fmt::format_string<Args...> format;
    std::source_location location;

    template <typename S>
    requires std::convertible_to<const S&, std::string_view>
    consteval FormatAt(const S& s, std::source_location loc = std::source_location::current())
        : format(s), location(loc) {}
};

// internal_error("Unexpected statement rule: {}", rule)
template <typename... Args>
requires(sizeof...(Args) > 0)
    [[noreturn]] void internal_error(FormatAt<std::type_identity_t<Args>...> fmt, Args&&... args) {
    internal_error(fmt::format(fmt.format, std::forward<Args>(args)...), fmt.location);
}

// The failure behind CRV_ASSERT.
[[noreturn]] void assertion_failed(std::string_view condition, std::string message,
                                   std::source_location loc = std::source_location::current());

// Raises a FatalMessage with `text` (complete, no final line feed); usable on any thread.
[[noreturn]] void panic_with_message(std::string text,
                                     std::source_location loc = std::source_location::current());

// Raises an internal error when CRV_PANIC_AT equals `name` exactly.
void panic_checkpoint(std::string_view name,
                      std::source_location loc = std::source_location::current());

// The message ("<no message>" for a payload without text) and "file:line:column".
std::pair<std::string, std::string> panic_message_and_location(const Failure& failure);

// The three handlers: the run-time's standard report (thread, location, message, and a stack
// backtrace when the backtrace variable asks for one), the short three-line report, and the
// diagnostic report (standard report, context block, panic log).
void standard_failure_report(const Failure& failure);
void short_panic_hook(const Failure& failure);
void debug_panic_hook(const Failure& failure);

} // namespace corvane::lib

// CRV_ASSERT(cond, "format {}", args...): an internal error naming the condition when it is false.
#define CRV_ASSERT(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) [[unlikely]]                                                                  \
            ::corvane::lib::assertion_failed(#cond, ::fmt::format(__VA_ARGS__));                   \
    } while (false)

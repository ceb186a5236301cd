#pragma once
// Internal errors, user-facing fatal messages, the process-wide failure handler and the
// test-fixture checkpoints.
#include <source_location>
#include <string>
#include <string_view>

namespace corvane::lib {

// Installs the top-level failure handler: the short report, or the diagnostic one (backtrace,
// context block, panic log) when `diagnostic` is set.
void install_panic_hook(bool diagnostic);

// Ends the process through the failure handler (exit code 101).
[[noreturn]] void internal_error(std::string message,
                                 std::source_location loc = std::source_location::current());

// Raises an internal error when CRV_PANIC_AT equals `name` exactly.
void panic_checkpoint(std::string_view name,
                      std::source_location loc = std::source_location::current());

} // namespace corvane::lib

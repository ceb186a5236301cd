#pragma once
// Ending the process: every exit of corvane goes through here so that a failed write to
// standard output is never reported as success.

namespace corvane::lib {

// Flushes the standard streams and ends the process with `code`; when standard output could
// not be written, reports it on standard error and ends with exit code 1 instead.
[[noreturn]] void exit_process(int code);

} // namespace corvane::lib

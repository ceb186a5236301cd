#pragma once
// Ending the process: every exit of corvane goes through here so that a failed write to
// standard output is never reported as success.

namespace corvane::lib {

// Flushes the standard streams and ends the process with `code`. When standard output could not
// be written, reports it on standard error, and a run that would have ended with 0 ends with 1.
// Call it on the main thread.
[[noreturn]] void exit_process(int code);

// Ends the process at once from any thread, as the failure handler does: flushes standard output
// and standard error (errors ignored: `code` already says the run failed) and skips the
// destructors of static objects, which other threads may still be using.
[[noreturn]] void exit_process_now(int code);

} // namespace corvane::lib

#pragma once
// Ending the process: every exit of corvane goes through here so that a failed write to
// standard output or standard error is never reported as success.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace corvane::lib {

// A write to standard output that a reader has closed ends the process quietly by SIGPIPE, as it
// does by default, also when the process was started with SIGPIPE ignored or blocked (as CI
// runners and service managers may start it): one outcome however it was started. (Writes to
// standard error fail instead, lib/stderr_sink.h.) Call it first thing in `main`, before any
// other thread exists.
void take_default_pipe_signal();

// Flushes the standard streams and ends the process with `code`. When standard output could not
// be written, reports it on standard error, and a run that would have ended with 0 ends with 1;
// so does one whose writes to standard error failed (lib/stderr_sink.h). Call it on the main
// thread.
[[noreturn]] void exit_process(int code);

// The code of a run that `exit_process` is ending (its static objects are being destroyed, the
// pool's threads may still run), or nothing before.
std::optional<int> ending_code();

// Tells the exit check why a write to standard output failed (the first error number noted
// wins), for writers that flush each line and go on: the stream keeps only that it failed, and
// by the end errno says nothing of the cause.
void note_stdout_error(int error);

// The one text of a failed write to standard output, for the error number `error` (no line
// feed): "corvane: error writing standard output: {system error}".
std::string stdout_write_error(int error);

// Tells the exit check that a failed write to standard output was already reported (by a
// command that said `stdout_write_error` itself), so the run ends without a second report.
void stdout_failure_reported();

// Ends the process at once from any thread, as the failure handler does: flushes standard output
// and standard error (errors ignored: `code` already says the run failed) and skips the
// destructors of static objects, which other threads may still be using.
[[noreturn]] void exit_process_now(int code);

// Keeps `value` alive until the process ends and never destroys it: a command that is done with a
// large structure (a loaded model of millions of nodes) would otherwise spend a noticeable part of
// its run freeing it node by node just before exiting. The value stays reachable, so leak checkers
// do not report it. Call it on the main thread.
void keep_until_exit_erased(std::shared_ptr<void> value);
template <class T> void keep_until_exit(T&& value) {
    keep_until_exit_erased(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
}

} // namespace corvane::lib

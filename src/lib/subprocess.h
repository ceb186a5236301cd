#pragma once
// Running an external program by its path or its bare name (found along a search path the caller
// hands in) with its standard output and standard error captured, no standard input, a time
// bound, so that a tool that hangs cannot hang corvane, and a bound on what it may write, so that
// a tool that floods its output cannot exhaust memory. The program inherits this process's
// environment; a signal that ends corvane ends it too (lib/signal_cleanup.h).
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane::lib {

struct ProgramRun {
    enum class Status {
        NotStarted, // not found, or could not be started
        Exited,     // ended on its own; `exit_code` holds its status
        Signalled,  // ended by a signal it did not raise through us
        TimedOut,   // still running at the time bound: killed, with everything it started
        Flooded,    // wrote more than the output bound: killed, with everything it started
    };
    Status status = Status::NotStarted;
    int exit_code = -1;
    std::string out, err;
    // Why it did not start (NotStarted): the system's error text.
    std::string start_error;

    bool succeeded() const { return status == Status::Exited && exit_code == 0; }
};

// Starts `program` with `args` (argument zero is `program` itself) and waits at most `limit` for
// it to end and close its output, which may come to at most `output_limit` bytes on each stream.
// A `program` without a "/" is looked for along `search_path` (a PATH value; absent: the system's
// default folders, as the C library takes them). The program runs in a process group of its own,
// which is killed at either bound, and when an exception leaves the wait. Call it on the main
// thread.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit,
                       const std::optional<std::string>& search_path = std::nullopt,
                       std::size_t output_limit = std::numeric_limits<std::size_t>::max());

} // namespace corvane::lib

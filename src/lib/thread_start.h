#pragma once
// A worker thread that cannot be started (the user's limit on processes and threads, no room for
// its stack under a bound on the address space) is the user's news, as memory that runs out is:
// one line "corvane {command}: cannot start a worker thread: {cause}" on standard error and exit
// code 1, never an internal error. The pool's runtime starts its workers lazily, each new worker
// waking the next, and raises the failure on whichever thread was starting one, most often a
// worker of its own where no caller can catch it: the failure handler's catch of uncaught
// exceptions writes the line, on any thread (the command in it is the one the out-of-memory line
// names, lib/out_of_memory.h).
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace corvane::lib {

// Raised by code that starts threads of its own when one cannot be started; what() is the cause
// (the system's error text).
struct ThreadStartFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The cause when `e` says that a thread could not be started (a ThreadStartFailure, or the pool
// runtime's "pthread_create has failed: {cause}"); nothing for any other exception.
std::optional<std::string_view> thread_start_failure_cause(const std::exception& e);

// Writes the line on standard error without allocating; usable on any thread.
void write_thread_start_failure_line(std::string_view cause);

} // namespace corvane::lib

#pragma once
// Running out of memory is the user's news, not a fault: one line "corvane {command}: out of
// memory" on standard error and exit code 1. The line is made ready at start-up, in a buffer of
// its own (a longer command name is cut), since nothing can be allocated when it is needed; until
// then it reads "corvane: out of memory". The failure handler writes it for memory that ran out
// on a thread where nobody caught it. The line of a thread that cannot be started names the same
// command (lib/thread_start.h).
#include <string_view>

namespace corvane::lib {

// Call on the main thread, before any other starts.
void reserve_out_of_memory_line(std::string_view command);
// Writes that line on standard error without allocating; usable on any thread.
void write_out_of_memory_line();
// The line's text, without its line feed, for a report that says it in a record of its own.
std::string_view out_of_memory_text();

// The line that ends a run (the out-of-memory line, the thread-start line, or an error that stops
// the run) is said once: a thread about to say it claims the end of the run first. A thread whose
// claim comes after another's (which is saying its line and ending the process) says nothing and
// waits for that end: this returns only to the thread that holds the claim. Memory or a thread
// that runs out on some other thread after the claim is then not said either.
void claim_run_end();

// A command whose standard output is a stream of records that a client reads to its end (verify's
// JSON lines) says the out-of-memory or thread-start line that the failure handler meets as the
// stream's last records instead of on standard error, so that the client can tell the end of the
// run from a cut: `report` gets the line's text (without its line feed) and `context` on the
// thread that met the failure, and the process then ends with exit code 1. A report that throws
// falls back to the line on standard error.
struct ResourceLineReport {
    void (*report)(void* context, std::string_view line) = nullptr;
    void* context = nullptr;
};
// Sets the report (an empty one: none) and returns the one set before. Set it on the main thread,
// while no failure can be met meanwhile on another (before the run's workers start, after they
// end).
ResourceLineReport set_resource_line_report(ResourceLineReport report);

} // namespace corvane::lib

#pragma once
// The progress of a running search: a status line redrawn in place on a terminal, at most every
// 250 ms, and a closing line; or, when the run asks for JSON progress, records of kind
// "progress" on standard error (standard output then carries a JSON report of its own).
// Informational only: nothing reads them back.
#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::search::detail {

struct BfsProgress {
    using Clock = std::chrono::steady_clock;
    std::string model;
    Clock::time_point started;
    Clock::time_point last_print;
    std::uint64_t last_states = 0;
    std::uint64_t last_queued = 0;

    BfsProgress(std::string model_name, Clock::time_point now)
        : model(std::move(model_name)), started(now), last_print(now) {}
};

// Where the lines go: JSON records, or the status line on a terminal.
struct ProgressOutput {
    bool json = false;
    bool terminal = false;
};

// "9999", "12.345K", "1.2M".
std::string compact_count(std::uint64_t n);

// The bytes one pass would print at `now` (empty: nothing), updating `p` when it prints.
std::string bfs_progress_text(BfsProgress& p, std::uint64_t states, std::uint64_t queued,
                              BfsProgress::Clock::time_point now, ProgressOutput out);
// The bytes of the closing line at `now` (empty: nothing).
std::string bfs_done_text(const BfsProgress& p, std::uint64_t states,
                          BfsProgress::Clock::time_point now, ProgressOutput out);

// The two calls of the search: the real clock, standard error's terminal state and the run's
// JSON switch. The lines go through the sink of standard error.
void print_bfs_progress(BfsProgress& p, std::uint64_t states, std::uint64_t queued, bool json);
void print_bfs_done(const BfsProgress& p, std::uint64_t states, bool json);

} // namespace corvane::search::detail

#pragma once
// The breadth-first search that turns a model (through its `StateExpander`) into its `Lts`.
//
// The default path works in passes: a batch from the front of the frontier is expanded in
// parallel in a task arena of the run's own (on the process's thread pool), each worker on its
// own clone of the expander, and the results are merged in frontier order. The merge alone hands out final ids: the new
// states of one expansion in the order of the ids the expander gave them, then every id without
// a record in transition order, source before target. On the pool the merge finds the first
// meeting of each state new to the batch in parallel and only sums counts on the calling thread;
// a batch too small to share (a narrow search) is expanded and merged on the calling thread
// alone. The `Lts` therefore equals that of a sequential search whatever the worker count,
// batch size or timing.
//
// The sharded path (`sharded`, only without early stop) lets every thread number states itself
// from one atomic counter over a visited table of 256 locked shards: faster to start, but its ids
// and transition order depend on timing.
#include "lib/result.h"
#include "lts/lts.h"
#include "search/expander.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::search {

// A stored state as the `Lts` hands it out when records are kept.
struct PackedState {
    std::vector<StateWord> words;
    friend bool operator==(const PackedState&, const PackedState&) = default;
};
using SearchLts = lts::BasicLts<PackedState>;

// What the `Lts` keeps of the states the search stored (every numbered state but the targets of
// verdict edges and the states inside a run-to-completion chain). A caller asks only for what it
// reads: a copy of every record costs a heap block or two per state.
enum class StateRecords : std::uint8_t {
    None,
    Ids,   // which states have a record: `recorded`, one flag per state
    Words, // every record: `state_records`
};

struct SearchOptions {
    std::string model_name;    // for the progress lines
    std::uint64_t workers = 1; // 0 counts as 1
    bool early_stop = false;   // stop after the first expansion with an early-stop error label
    // What the `Lts` keeps of the stored states; the sharded path keeps none.
    StateRecords records = StateRecords::None;
    std::optional<std::uint64_t> fixed_batch; // absent: adaptive (CRV_PARALLEL_BATCH)
    // Test knob: random delay before each expansion, at most 1 s (CRV_PAR_JITTER).
    std::uint64_t jitter_us = 0;
    bool sharded = false; // the sharded path, without early stop (CRV_FAST)
    bool progress = true; // the progress lines (on a terminal, or as JSON when switched on)
    // The progress as JSON records on standard error: for a run whose standard output carries
    // a JSON report of its own.
    bool json_progress = false;
    // A batch whose expansions are expected to take less than this in all (by the time they
    // took so far) is expanded and merged on the calling thread: the pool would cost more than
    // it shares. 0 sends every batch of two states or more to the pool.
    double least_pooled_work_ns = 50'000;

    friend bool operator==(const SearchOptions&, const SearchOptions&) = default;
};

// True for the labels that stop the search early: "<illegal>", "<explicit-illegal>",
// "<invariant>", "<queue-full>", "<range-error>", "<second-reply>", "<missing-reply>".
bool bfs_label_check(lts::LabelId label);

// Explores the model from its initial state and returns its pruned `Lts`, or the error that
// stopped the run (`ends_run`): more than 1,000,000,000 numbered states, memory that runs out
// (with the number of states numbered so far), or a condition an expansion met (a handler's
// state explosion, say).
lib::Result<SearchLts> parallel_bfs(StateExpander& base, const SearchOptions& options);

} // namespace corvane::search

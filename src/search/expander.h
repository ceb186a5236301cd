#pragma once
// What the breadth-first search needs of a model: its packed initial state, the checks of that
// state, and the expansion of one state into its outgoing transitions. The search clones the
// expander once per worker and expands on the clone, so an expander may keep any scratch state
// it likes; the base is only cloned and asked for the initial state.
//
// An expansion reports through an `ExpansionSink`: successor states by their packed words (the
// sink gives them ids), states without a record (verdict targets, chain states) by `fresh_state`,
// then edges, notes and reached statements. Ids the sink hands out may be provisional; the
// search turns them into final ids in a sequential merge, so the numbering never depends on
// timing. The new states of one expansion are numbered in the order their ids were taken, which
// is not the order they were met when a state gets its record under an id taken earlier
// (`state_at`).
#include "lts/lts.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::search {

using StateWord = std::uint32_t;
using StateView = std::span<const StateWord>;

// Final ids stay below this; provisional ids of worker w start at base + w * stride.
inline constexpr std::uint64_t provisional_id_base = 1'000'000'000;
inline constexpr std::uint64_t provisional_id_stride = 100'000'000;

namespace detail {
struct Expansion;
}

class ExpansionSink {
  public:
    explicit ExpansionSink(detail::Expansion& expansion) : e_(&expansion) {}

    // The state being expanded: its final id (0 is the initial state) and its words.
    std::uint64_t source() const;
    StateView source_state() const;

    // The id of a successor: the source's own id for a self-loop, the id of a state met before,
    // or a new id.
    std::uint64_t state(StateView words);
    // A new id for a state that has no record (yet).
    std::uint64_t fresh_state();
    // Gives the state `id`, taken with `fresh_state` and without a record so far, the record
    // `words`, which this expansion has not met before (and which is not the source's). A state
    // without a record is never expanded.
    void state_at(std::uint64_t id, StateView words);
    // The same with the word-run hash of `words` (lib/hash.h) known.
    void state_at(std::uint64_t id, StateView words, std::uint64_t word_run_hash);

    void transition(std::uint64_t from, lts::LabelId label, std::uint64_t to);
    void note(std::uint64_t state, lts::LabelId label);
    void reached_statement(std::uint64_t statement);

  private:
    detail::Expansion* e_;
};

// The outcome of the checks of the initial state.
enum class InitialCheck {
    Explore,         // nothing found
    RangeError,      // an edge "<range-error>" to a fresh state; the state is not expanded
    InvariantBroken, // an edge "<invariant>" to a fresh state; the state is still expanded
};

class StateExpander {
  public:
    virtual ~StateExpander() = default;

    // A copy for one worker of one run. Workers clone the base at the same time, so cloning
    // must only read it.
    virtual std::unique_ptr<StateExpander> clone() const = 0;
    // Called on the base before anything else of a run (the place to empty per-run caches).
    virtual void start_run() {}
    // The packed initial state, written into `out` (which arrives empty).
    virtual void initial_state(std::vector<StateWord>& out) = 0;
    // The checks of the initial state, on the base.
    virtual InitialCheck check_initial() = 0;
    // Every outgoing transition of the sink's source state, in the order found. States other
    // than the initial one are checked here.
    virtual void expand(ExpansionSink& sink) = 0;
    // Called on the base at the end of a run with what the run collected; the expander may add
    // to both (statements its ports reached) and keep a copy of them.
    virtual void end_run(lts::IdSet& reached_statements, std::vector<lts::StateNote>& notes) {
        (void)reached_statements;
        (void)notes;
    }
};

} // namespace corvane::search

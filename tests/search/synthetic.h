#pragma once
// Synthetic state spaces for the search tests and benchmarks: a seeded random graph whose states
// are short word runs, expanded through the search's expander interface, and a short sequential
// search that applies the numbering rule directly (the reference).
#include "lts/lts.h"
#include "search/expander.h"
#include "search/search.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::search::synthetic {

using Words = std::vector<StateWord>;

// Where one end of a step leads: the expanded state, a state by its words, or the k-th state
// without a record of this expansion.
struct Ref {
    enum Kind { Source, State, Fresh } kind = Source;
    Words words;
    int fresh = 0;
};

// An edge; or, with `registers`, no edge but the record `from.words` given to the state without
// a record `to`, whose id an earlier step took (as a completion registers its state under an id
// taken before).
struct Step {
    Ref from;
    lts::LabelId label;
    Ref to;
    bool registers = false;
};

// What one expansion reports, in order; notes and statements go after the steps.
struct StepList {
    std::vector<Step> steps;
    std::vector<std::pair<Ref, lts::LabelId>> notes;
    std::vector<std::uint64_t> statements;
};

struct GraphShape {
    std::uint64_t seed = 1;
    std::uint32_t states = 200;    // the state space: words of state k are {k, ...}
    std::uint32_t max_out = 4;     // successors per state: 1 .. max_out, a few none
    std::uint32_t verdict_pct = 5; // share of verdict edges (to a fresh state)
    std::uint32_t stop_pct = 0;    // share of those that carry an early-stop label
    std::uint32_t chain_pct = 10;  // two-edge chains through a fresh mid state
    // Share of steps that leave another state than the expanded one (for a fresh state): that
    // state may be met only so, and then neither it nor the fresh one is reachable.
    std::uint32_t orphan_pct = 0;
    // Share of steps to a fresh state that is given a record at the end of the expansion, after
    // the other steps took their ids: new states then differ in the order they were met and the
    // order of their ids.
    std::uint32_t late_pct = 0;
    InitialCheck initial = InitialCheck::Explore;
};

// The steps of state k of the graph.
StepList graph_steps(const GraphShape& shape, const Words& state);
Words graph_state(const GraphShape& shape, std::uint32_t k);

// The graph as an expander: every clone expands the same way.
class GraphExpander : public StateExpander {
  public:
    explicit GraphExpander(GraphShape shape) : shape_(shape) {}
    std::unique_ptr<StateExpander> clone() const override;
    void initial_state(std::vector<StateWord>& out) override;
    InitialCheck check_initial() override { return shape_.initial; }
    void expand(ExpansionSink& sink) override;

  private:
    GraphShape shape_;
};

// The sequential reference: first-in first-out; within one expansion, ids taken in order (a
// state's at its first meeting, a fresh state's at its first use), the new states numbered in the
// order of those ids, then the states without a record in transition order, source before
// target. Without `prune` the unreachable states stay in (to tell whether a case has any).
SearchLts reference_search(const GraphShape& shape, bool early_stop, StateRecords records,
                           bool prune = true);

} // namespace corvane::search::synthetic

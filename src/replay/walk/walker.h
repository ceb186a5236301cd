#pragma once
// The trace walker: where a trace leads inside the explored graph of one stored state.
//
// The replay engine explores a stored state into an `ExploredGraph` and asks the walker to
// follow the trace from a node: along the trace labels, through the silent micro-steps between
// them, until the walk reaches a boundary (a node with a stored state), a verdict, the end of
// the trace inside a step, a choice between continuations (settled by `choose_branch`, which
// walks every branch), or a failure. The outcome lists the hops taken with the state after each,
// so that the engine can draw them.
//
// Every walk is bounded: 1024 hops per walk, and from one entry at most a million passes and
// 256 nested branch choices (a model whose branches nest deeply would otherwise take
// exponential time or exhaust the stack).
#include "model/context.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::walk {

// The walker's debug switches ("[q2]", "[wk]" and "[ll]" lines), read by the command line.
struct WalkOptions {
    bool q2_debug = false;
    bool wk_debug = false;
    bool ll_debug = false;
    std::FILE* debug_out = stderr;
    friend bool operator==(const WalkOptions&, const WalkOptions&) = default;
};

// How far into its trace a replay looked: the furthest entry a walk read, or the end of the
// trace when it asked whether the trace goes on there. A replay that resumes on a longer trace
// may keep what it did before that point.
struct TrailReach {
    const std::string* furthest = nullptr;
    // The outcome depends on entry `index` of `trace`, or on whether `trace` ends before it.
    void note(std::span<const std::string> trace, std::size_t index) {
        const std::string* at = trace.data() + std::min(index, trace.size());
        if (!furthest || at > furthest)
            furthest = at;
    }
};

// What every walk of one graph reads, and the slots it writes.
struct WalkEnv {
    const model::ModelContext& ctx;
    const ExploredGraph& graph;
    const EdgeIndex& index; // of graph.edges
    const NodeStates& overrides;
    const DispatchMap& dispatch_map;
    const WalkOptions& options;
    WalkSlots& slots;
    TrailReach* reach = nullptr; // kept only by a replay that may resume
};

// The three flags the engine computes for the trace position a walk starts at, and the verdict
// the trail claims after its last label.
struct WalkFlags {
    bool prefer_tau = false;
    bool flush_label_edges = false;
    bool resume_requires_call = false;
    std::optional<std::string> claimed_verdict;
    // Keep the walks that let a silent step of the model's own come first also where the trail
    // claims no verdict: the replay searches for a way along the whole trail.
    bool collect_ways = false;
};

inline constexpr std::size_t walk_hop_limit = 1024;
inline constexpr std::uint64_t walk_pass_budget = 1'000'000;
inline constexpr std::uint32_t walk_branch_depth_limit = 256;

// What one entry may still spend, shared by all branch walks below it.
struct WalkBudget {
    std::uint64_t passes = 0;
    std::uint32_t depth = 0;
    bool exhausted = false;
};
inline constexpr std::string_view walk_budget_message = "trace walk exceeds its search budget";

// Walks the trace from `start` (its snapshot, else the root's) with a fresh walk state.
WalkOutcome walk_from_snapshot(const WalkEnv& env, std::span<const std::string> trace,
                               NodeId start, bool may_stop_at_start, WalkFlags flags);
// The trace's first entry is "<defer>": the single "<defer>" edge from the root, then the rest
// (with the trail's claim and the search for ways of `flags`).
WalkOutcome defer_edges_from_boundary(const WalkEnv& env, std::span<const std::string> trace,
                                      const WalkFlags& flags = {});
// A failure when the root still has an edge that runs without a trace entry.
std::optional<RenderFailure> auto_drivable_edge(const ExploredGraph& graph,
                                                const EdgeIndex& index);

WalkOutcome walk_to_boundary(const WalkEnv& env, std::span<const std::string> trace,
                             bool may_stop_at_start, WalkState w, WalkBudget& budget);
// Walks every branch and settles them into one outcome, a merge, or a failure. `kind` is
// "silent-split", "observable-choice" or "obligation-opener".
WalkOutcome choose_branch(const WalkEnv& env, std::span<const std::string> trace,
                          bool may_stop_at_start, std::vector<WalkState> branches,
                          std::string_view kind, WalkBudget& budget);

// Whether outcome `b` comes before `a` in the order the branch choice prefers: at the first
// hop where they part, a queued requires out event first, then the handler declared first, then
// the smaller label; where one is a prefix of the other, the shorter.
bool preferred_over(const model::ModelContext& ctx, const WalkOutcome& b, const WalkOutcome& a);

// The location of the first handler of the driven component for the label's (port, event).
std::optional<frontend::syntax::SrcLoc> handler_location_for_label(const model::ModelContext& ctx,
                                                                   std::string_view label);
// The labels the model offers at `node` of the graph `index` lists, as `lts-walk` names them:
// the visible labels behind silent steps.
std::vector<std::string> offered_labels(const EdgeIndex& index, NodeId node);
// A failure stuck on a trail label at a node of the graph `index` lists: those labels.
void note_offered_labels(RenderFailure& failure, const EdgeIndex& index);
// A QueueIn hop of an out event on a queued requires port.
bool is_queued_requires_out_step(const model::ModelContext& ctx, const WalkStep& step);

} // namespace corvane::replay::walk

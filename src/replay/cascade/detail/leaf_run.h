#pragma once
// One run to completion of one leaf followed through the leaf's explored graph while a system
// trace is replayed: what goes in, the walk the runner consumes, and what comes out.
//
// The runner starts at the leaf's current node and takes one edge at a time: an observable
// edge, the reply the opener still owes, the dispatch of a queued event, or a silent step. It
// records every step but the silent ones, checks observable steps against the leaf's part of
// the trace, and stops on a stable node reached after at least one recorded step, or on a
// verdict edge. Where several observable edges remain and the trace does not decide, it runs
// every arm and keeps the answer only when the trace-consistent arms agree, an enumerated
// choice picks one, or the look-ahead leaves the choice open. What another leaf gives during a
// call (its reply, the out events it sends first) is that leaf's to choose: the run waits there
// and goes on with what the callee gives (`resume_leaf_rtc`).
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"
#include "replay/walk/graph.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace corvane::replay::cascade::detail {

// Leaf port -> the name the system trace knows it by.
using PortMap = std::map<std::string, std::string>;

// At most this many steps are recorded in one run to completion.
inline constexpr std::size_t leaf_rtc_max_steps = 1024;
// The upcoming system labels a leaf run may use to break ties by event name.
inline constexpr std::size_t leaf_rtc_next_hops = 8;
// At most this many arms of observable choices run within one leaf run.
inline constexpr std::uint64_t leaf_rtc_arm_budget = 100'000;

// The read-only inputs of one leaf run; the graph, its index and the tables belong to the
// caller.
struct LeafRtcParams {
    std::string leaf;
    // The label that opened the run: a port event label, or "<defer>".
    std::string opener;
    const walk::ExploredGraph& lts;
    // The index over `lts.edges`.
    const walk::EdgeIndex& edges;
    // States that take precedence over the graph's own snapshots.
    const walk::NodeStates& state_overrides;
    // Nodes at which the leaf dispatches a queued event.
    const walk::DispatchMap& dispatch_nodes;
    const PortMap& port_map;
    // Up to `leaf_rtc_next_hops` labels of the system trace from its cursor on.
    std::vector<std::string> next_hops;
    // An event name that counts as the nearest continuation of the trace.
    const std::optional<std::string>& pending_event;
    // The leaf's part of the trace from the cursor on, in trace-side names (the caller's).
    std::span<const std::string> trace;
    // The position in the system trace of each entry of `trace`, and of the first next hop.
    std::span<const std::uint64_t> trace_positions;
    std::uint64_t next_hops_from = 0;
};

// Where a run stood: the node, and the states of the other leaves (a hash of their words),
// which the leaves it called may have changed since.
struct PastPlace {
    walk::NodeId node = 0;
    std::uint64_t others = 0;
    friend bool operator==(const PastPlace&, const PastPlace&) = default;
};
struct PastPlaceHash {
    std::size_t operator()(const PastPlace& p) const {
        return static_cast<std::size_t>(p.others ^ (std::uint64_t{p.node} * 0x9e3779b97f4a7c15ull));
    }
};

// The walk the runner consumes; every arm of an observable choice runs on its own copy.
struct LeafRtcWalk {
    std::vector<RtcStep> chain;
    // Parallel to `chain`: the leaf's trace position a step consumed, when the step moved it.
    std::vector<std::optional<std::int64_t>> positions;
    // The leaf's state after the last step taken, recorded or silent.
    model::StateRecord state;
    std::vector<ReturnChoice> choices;
    // Targets of the silent steps taken since the last recorded step.
    std::unordered_set<walk::NodeId> visited;
    // The places the run stood at since it last took an entry of the leaf's part of the trace,
    // with the number of steps recorded and the system trace's cursor when it first stood there.
    std::unordered_map<PastPlace, std::pair<std::size_t, std::uint64_t>, PastPlaceHash> past_trace;
    // The run came back to such a node on a loop that shows a label of the trace: it goes round
    // for ever.
    bool endless = false;
    walk::NodeId node = 0;
    // The leaf's trace position; may pass the end of the trace.
    std::uint64_t pconsumed = 0;
    // A silent modal step was taken before the first recorded step.
    bool modal_start = false;
    // The run continues one already under way: a step off the trace fails, mid-RTC.
    bool mid_rtc = false;
    // A queue-in or dispatch step was taken.
    bool queue_activity = false;
    // Nodes where the run went on without the step a device on an external port may take there
    // (the first way tried; the device's step is the second).
    std::unordered_set<walk::NodeId> device_passed;
};

struct LeafRtcOutcome {
    std::vector<RtcStep> chain;
    // Parallel to `chain`, as in the walk.
    std::vector<std::optional<std::int64_t>> positions;
    // The leaf state where the run ended.
    model::StateRecord state;
    std::vector<ReturnChoice> choices;
    // Present when the run ended on a verdict edge.
    std::optional<LeafVerdict> verdict;
    // Present only when the look-ahead left an observable choice open: the distinct trace-side
    // labels of its arms.
    std::optional<std::vector<std::string>> open_choices;
    // Not empty when the run waits for an event that the leaf bound to `waiting_port` gives (a
    // reply, or an out event it sends during the call): each walk that may go on, standing where
    // it waits. `chain` and `state` are those of the first.
    std::vector<LeafRtcWalk> waiting;
    std::string waiting_port;
    bool modal_start = false;
    bool verdict_reached = false;
    bool queue_activity = false;
};

// Same end (verdict, open choices, modal start, state, verdict label, whether it waits) and
// pairwise the same steps (label, kind, state); choices, queue activity and step targets aside.
bool outcomes_agree(const LeafRtcOutcome& a, const LeafRtcOutcome& b);

// The claim `claim` names the verdict `label` (an illegal action of either kind as the one).
bool claim_names(std::string_view claim, std::string_view label);

// Follows one run to completion. `state` is read, except for the shared choice counter and
// arities of the cascade, which the enumerated choices update.
std::variant<LeafRtcOutcome, RenderFailure>
run_leaf_rtc(CascadeState& state, const LeafRtcParams& params, LeafRtcWalk walk);

// Goes on with the walks of a run that waits (`waiting`, all at nodes where the peer gives the
// next event) after the peer gave `label` (leaf-side, on the port the run waits on): every edge
// of that label is followed, and the walks that go on are settled as the arms of a choice are.
// A failure when no walk takes the label.
std::variant<LeafRtcOutcome, RenderFailure> resume_leaf_rtc(CascadeState& state,
                                                            const LeafRtcParams& params,
                                                            std::span<const LeafRtcWalk> waiting,
                                                            std::string_view label);

} // namespace corvane::replay::cascade::detail

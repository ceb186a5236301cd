#pragma once
// How the arms of a leaf's observable choice relate to the system trace: a leaf label renamed
// into the trace's name for it (its port's outer name, "." and the event), how far ahead the
// trace shows it, the arms the next trace label names, and the open choice the look-ahead makes
// when the trace has nothing more to say about the leaf.
#include "replay/cascade/detail/leaf_run.h"
#include "replay/walk/graph.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::cascade::detail {

// A distance in the trace; `no_distance` sorts after every real one.
using TraceDistance = std::uint64_t;
inline constexpr TraceDistance no_distance = std::numeric_limits<TraceDistance>::max();

// What the distance of a leaf label is measured against. All borrowed.
struct DistanceContext {
    const std::optional<std::string>& pending_event;
    const PortMap& port_map;
    // The leaf's trace from its position on (trace-side names).
    std::span<const std::string> remaining;
    // Upcoming labels of the system trace.
    std::span<const std::string> next_hops;
};

// The label's trace-side form: the mapped port, "." and the event; none when the label has no
// "." or its port is not mapped.
std::optional<std::string> trace_side_label(const PortMap& port_map, std::string_view label);

// 0 for the hinted event; for a mapped port, the index of its trace-side label in `remaining`;
// else the index of the first next hop whose event (after its last ".") is the label's event.
TraceDistance trace_distance(const DistanceContext& context, std::string_view label);

// The candidates (indices into `edges`) whose trace-side label is `trace_label`, in order.
std::vector<std::uint32_t> edges_matching_trace_label(const walk::EdgeIndex& edges,
                                                      std::span<const std::uint32_t> candidates,
                                                      const PortMap& port_map,
                                                      std::string_view trace_label);

// What the look-ahead reads: the candidate edges and the walk standing before them.
struct LookaheadContext {
    const walk::EdgeIndex& edges;
    std::span<const std::uint32_t> candidates;
    const PortMap& port_map;
    walk::NodeId node;
    const LeafRtcWalk& walk;
    const walk::ExploredGraph& lts;
    const walk::NodeStates& state_overrides;
};

// The outcome of a walk that stops where it stands (in `state`), leaving open which of `labels`
// (trace-side) comes next.
LeafRtcOutcome open_outcome(const LeafRtcWalk& walk, model::StateRecord state,
                            std::vector<std::string> labels);

// With two or more distinct trace-side labels among the candidates, an outcome that stops at
// `node` and leaves the choice open between them; nothing otherwise. Every candidate's port
// must be mapped.
std::optional<LeafRtcOutcome> lookahead_choice(const LookaheadContext& context);

} // namespace corvane::replay::cascade::detail

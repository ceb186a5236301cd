#pragma once
// Collapsing the inert tau cycles of a graph before branching refinement.
//
// States on one tau cycle inside one start block reach each other by inert steps in every
// refinement of that block, so they always share a signature: one node can stand for them. The
// nodes are numbered in the order Tarjan's search completes their components, so every tau step
// between two nodes of one start block goes from a higher node to a lower one, and `level`
// (the longest such path down to a node without one) orders the signature work bottom-up.
#include "ltskit/refine.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::ltskit::detail {

struct CollapsedGraph {
    lib::PooledVector<std::uint32_t> node_of;     // per state
    CompactGraph graph;                           // over nodes, without steps inside one node
    lib::PooledVector<std::uint32_t> start_block; // per node
    lib::PooledVector<std::uint32_t> level;       // per node
    // When asked for: per state, where its steps (those kept) begin and end in `graph.steps`.
    lib::PooledVector<std::uint32_t> state_first, state_end;
};

// `start_block` holds a dense start block per state.
CollapsedGraph collapse_inert_tau_cycles(const CompactGraph& graph,
                                         std::span<const std::uint32_t> start_block,
                                         std::uint32_t tau, bool with_state_steps = false);

} // namespace corvane::ltskit::detail

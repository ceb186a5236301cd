#pragma once
// The partition-refinement engine behind every minimiser of the system (the quotients and
// minimisations of explicit LTSs, and the port automata of the execution model): the coarsest
// strong, counting or divergence-blind branching bisimulation that refines a start partition,
// numbered canonically.
//
// Only the final partition and its numbering are observable (block b is the b-th distinct block
// met when walking the states in ascending order), so the engine is free in how it gets there:
// tau cycles inside a start block are collapsed first, and each round recomputes signatures only
// for the states whose signature may have changed, bottom-up over the acyclic inert tau graph.
// The signature step of a large round runs on the calling thread's oneTBB arena; the result does
// not depend on the worker count.
#include "lib/huge_vector.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::ltskit {

// One outgoing step: a label id and a target state.
struct Step {
    std::uint32_t label = 0;
    std::uint32_t target = 0;
};

// A graph in compressed rows: the steps of state s are steps[offsets[s] .. offsets[s + 1]).
// Every target is below num_states().
struct CompactGraph {
    lib::PooledVector<std::uint32_t> offsets{0};
    lib::PooledVector<Step> steps;

    std::uint32_t num_states() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
    std::span<const Step> steps_of(std::uint32_t s) const {
        return {steps.data() + offsets[s], steps.data() + offsets[s + 1]};
    }
};

enum class Equivalence : std::uint8_t {
    strong,    // every label observable
    counting,  // strong, and equivalent states have as many steps with each label into each block
    branching, // divergence-blind branching bisimulation with the tau id silent
};

struct Refinement {
    lib::PooledVector<std::uint32_t> block_of; // canonical block per state
    std::uint32_t num_blocks = 0;
};

// `start` holds one number per state (equal numbers: same start block) or is empty for a single
// start block. Without a tau id, branching equals strong; `tau` is read only for branching.
Refinement refine_partition(const CompactGraph& graph, std::span<const std::uint64_t> start,
                            Equivalence equivalence, std::optional<std::uint32_t> tau);

// The same for a caller that walks the graph again afterwards. In branching mode with a tau id
// the graph is freed while the refinement runs (which holds a copy with its inert tau cycles
// collapsed) and rebuilt afterwards: each state keeps its steps in their order, except tau steps
// inside one such cycle, and each target may become another state of the target's cycle (one of
// the same block). Otherwise the graph is left as it is.
Refinement refine_partition_taking(CompactGraph& graph, std::span<const std::uint64_t> start,
                                   Equivalence equivalence, std::optional<std::uint32_t> tau);

} // namespace corvane::ltskit

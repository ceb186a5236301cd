#pragma once
// Quotients of explicit LTSs: the states become the blocks of the coarsest strong or
// divergence-blind branching bisimulation that refines a start partition. Labels are compared by
// text, and the quotient's edges carry the plain label of their text (`lts::plain_label`).
#include "lts/lts.h"
#include "ltskit/refine.h"

#include <cstdint>
#include <vector>

namespace corvane::ltskit {

// One block number per state; equal numbers mean the same block, numbers need not be dense.
using Partition = std::vector<std::uint64_t>;

struct Quotient {
    lts::Lts lts;
    std::vector<std::uint64_t> block_of; // quotient state of every input state
};

// An LTS with one boolean per state (the stability flags of the run-to-completion product).
struct FlaggedLts {
    lts::Lts lts;
    std::vector<bool> flags;
};

// The quotient of `lts` (strong bisimulation, or branching with "tau" silent when `follow_tau`)
// refining `initial_partition` (one entry per state, or none for a single start block).
// Transitions with an end out of range are dropped. Quotient states follow the smallest input
// state of each block; transitions are built state by state, each (source, label, target) once,
// and with `follow_tau` a "tau" step inside one block vanishes. An LTS without states comes back
// unchanged.
Quotient lts_quotient(const lts::Lts& lts, bool follow_tau, const Partition& initial_partition);
// The same on an LTS handed over: its transitions are freed as soon as the refinement holds its
// own compact copy of the graph (a third of their size), which leaves room for the refinement.
Quotient lts_quotient(lts::Lts&& lts, bool follow_tau, const Partition& initial_partition);

// `lts_quotient` with branching and one start block.
lts::Lts quotient_single_block(const lts::Lts& lts);

// `lts_quotient` with branching from the partition {flag false, flag true} (a state without an
// entry counts as false); the result carries one flag per quotient state.
FlaggedLts quotient_with_flags(const lts::Lts& lts, const std::vector<bool>& flags);
// The same on an LTS handed over: its transitions are freed as soon as the refinement holds its
// own copy of the graph, which leaves room for the refinement on a large LTS.
FlaggedLts quotient_with_flags(lts::Lts&& lts, const std::vector<bool>& flags);

} // namespace corvane::ltskit

#pragma once
// Quotients of explicit LTSs: the states become the blocks of the coarsest strong or
// divergence-blind branching bisimulation that refines a start partition.
#include "ltskit/flat_lts.h"
#include "ltskit/refine.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::ltskit {

// One block number per state; equal numbers mean the same block, numbers need not be dense.
using Partition = std::vector<std::uint64_t>;

struct Quotient {
    FlatLts lts;
    std::vector<std::uint64_t> block_of; // quotient state of every input state
};

// The quotient of `lts` (strong bisimulation, or branching with "tau" silent when `follow_tau`)
// refining `initial_partition` (one entry per state). Transitions with an end out of range are
// dropped. Quotient states follow the smallest input state of each block; transitions are built
// state by state, each (source, label, target) once, and with `follow_tau` a "tau" step inside
// one block vanishes.
Quotient lts_quotient(const FlatLts& lts, bool follow_tau, const Partition& initial_partition);

// `lts_quotient` with branching and one start block.
FlatLts quotient_single_block(const FlatLts& lts);

// `lts_quotient` with branching from the partition {flag false, flag true} (a state without an
// entry counts as false); the result carries one flag per quotient state.
FlaggedLts quotient_with_flags(const FlatLts& lts, const std::vector<bool>& flags);

} // namespace corvane::ltskit

/*
 * Replaces an LTS by its quotient: the in-range transitions become a compact graph over dense
 * labels, refinement gives each state a block, and the input transitions are walked again to emit
 * one edge per distinct step between blocks. `label_of` and `first` are both indexed by input
 * transition, which keeps the output in input order.
 */
#include "ltskit/minimise.h"

#include "lib/failure.h"
#include "ltskit/detail/dedupe.h"
#include "ltskit/detail/graph_builder.h"
#include "ltskit/detail/labels.h"

#include <optional>

namespace corvane::ltskit {

lts::Lts minimise(const lts::Lts& input, Equivalence equivalence) {
    lts::Lts out;
    const std::uint64_t n = input.num_states;
    if (n == 0)
        return out;
    CRV_ASSERT(input.initial < n, "initial state {} of {} states", input.initial, n);
    const lts::Transitions& ts = input.transitions;
    auto in_range = [&](std::size_t i) { return ts[i].source < n && ts[i].target < n; };

    detail::DenseLabels labels;
    lib::PooledVector<std::uint32_t> label_of;
    const CompactGraph graph = detail::in_range_rows(input, labels, label_of);
    const std::optional<std::uint32_t> tau = labels.find(lts::known_label::tau);
    // Without a "tau" label, branching refinement runs as the strong one.
    const Refinement r = refine_partition(graph, {}, equivalence, tau);

    out.initial = r.block_of[input.initial];
    out.num_states = r.num_blocks;
    const bool silent_tau = equivalence == Equivalence::branching && tau.has_value();
    const auto first = detail::first_occurrences(
        ts.size(), r.num_blocks,
        [&](std::size_t i) {
            // Must precede the block lookups, which an out-of-range end would overrun.
            if (!in_range(i))
                return detail::skipped_candidate;
            const std::uint32_t qs = r.block_of[ts[i].source];
            if (silent_tau && label_of[i] == *tau && qs == r.block_of[ts[i].target])
                return detail::skipped_candidate;
            return qs;
        },
        [&](std::size_t i) {
            // Label in the high half, target block in the low: label 2 into block 5 gives 2 * 2^32
            // + 5, so different pairs cannot share a key.
            return (std::uint64_t{label_of[i]} << 32) | r.block_of[ts[i].target];
        });
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (first[i])
            out.transitions.push_back(
                {r.block_of[ts[i].source], r.block_of[ts[i].target], labels.label(label_of[i])});
    return out;
}

} // namespace corvane::ltskit

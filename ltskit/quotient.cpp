/*
 * Merges equivalent states of a transition system into one state per block. The two main paths
 * build a compact graph, let refine_partition give every state a block number, then rewrite the
 * transitions between blocks, with a TripleSet so that each one is written once. In branching mode
 * tau steps inside a block vanish. lts_quotient works on text labels, and quotient_single_block
 * and quotient_with_flags call it with a start partition of their own; minimise_in_input_order
 * works on label ids.
 */
#include "ltskit/quotient.h"

#include "lib/failure.h"
#include "ltskit/detail/hash.h"

namespace corvane::ltskit {

Quotient lts_quotient(const FlatLts& lts, bool follow_tau, const Partition& initial_partition) {
    const std::uint64_t n = lts.num_states;
    if (n == 0)
        return {lts, {}};
    CRV_ASSERT(initial_partition.size() == n, "start partition has {} entries for {} states",
               initial_partition.size(), n);
    CRV_ASSERT(lts.initial < n, "initial state {} of {} states", lts.initial, n);

    // Labels in transition order, over the kept transitions only.
    LabelTable table;
    std::vector<IdTransition> kept;
    kept.reserve(lts.transitions.size());
    for (const FlatTransition& t : lts.transitions)
        if (t.source < n && t.target < n)
            kept.push_back({t.source, t.target, intern_label(table, t.label)});
    // Empty when no kept transition carries the tau label; refinement then treats branching like
    // strong.
    const std::optional<std::uint32_t> tau = label_id(table, tau_label);
    const CompactGraph graph = build_compact_graph(kept, n);
    const Refinement r = refine_partition(
        graph, initial_partition, follow_tau ? Equivalence::branching : Equivalence::strong, tau);

    Quotient q;
    q.lts.initial = r.block_of[lts.initial];
    q.lts.num_states = r.num_blocks;
    q.block_of.assign(r.block_of.begin(), r.block_of.end());
    detail::TripleSet seen(r.num_blocks);
    for (std::uint32_t s = 0; s < graph.num_states(); ++s) {
        const std::uint32_t qs = r.block_of[s];
        for (const Step& step : graph.steps_of(s)) {
            const std::uint32_t qt = r.block_of[step.target];
            if (follow_tau && tau && step.label == *tau && qs == qt)
                continue;
            if (seen.insert(qs, step.label, qt))
                q.lts.transitions.push_back({std::string(table.labels[step.label]), qs, qt});
        }
    }
    return q;
}

FlatLts quotient_single_block(const FlatLts& lts) {
    return lts_quotient(lts, true, Partition(lts.num_states, 0)).lts;
}

FlaggedLts quotient_with_flags(const FlatLts& lts, const std::vector<bool>& flags) {
    Partition start(lts.num_states, 0);
    // States beyond the end of `flags` count as unflagged: one `true` for three states gives start
    // blocks 1, 0, 0.
    for (std::uint64_t s = 0; s < lts.num_states && s < flags.size(); ++s)
        start[s] = flags[s] ? 1 : 0;
    Quotient q = lts_quotient(lts, true, start);
    FlaggedLts out{std::move(q.lts), {}};
    out.flags.assign(out.lts.num_states, false);
    // Refinement only splits start blocks, so the states of one block agree on the flag and
    // repeated writes store the same value.
    for (std::uint64_t s = 0; s < lts.num_states; ++s)
        out.flags[q.block_of[s]] = start[s] == 1;
    return out;
}

IdLts minimise_in_input_order(const IdLts& lts, Equivalence equivalence,
                              std::optional<std::uint32_t> tau) {
    const std::uint64_t n = lts.num_states;
    IdLts out;
    if (n == 0)
        return out;
    CRV_ASSERT(lts.initial < n, "initial state {} of {} states", lts.initial, n);
    const CompactGraph graph = build_compact_graph(lts.transitions, n);
    const Refinement r = refine_partition(graph, {}, equivalence, tau);
    out.initial = r.block_of[lts.initial];
    out.num_states = r.num_blocks;
    detail::TripleSet seen(r.num_blocks);
    // Walking the input list instead of the graph's rows keeps the order of first occurrence. Ends
    // out of range must be skipped before they index block_of.
    for (const IdTransition& t : lts.transitions) {
        if (t.source >= n || t.target >= n)
            continue;
        const std::uint32_t qs = r.block_of[t.source];
        const std::uint32_t qt = r.block_of[t.target];
        if (equivalence == Equivalence::branching && tau && t.label == *tau && qs == qt)
            continue;
        if (seen.insert(qs, t.label, qt))
            out.transitions.push_back({qs, qt, t.label});
    }
    return out;
}

} // namespace corvane::ltskit

#include "ltskit/quotient.h"

#include "lib/failure.h"
#include "ltskit/detail/dedupe.h"
#include "ltskit/detail/graph_builder.h"
#include "ltskit/detail/labels.h"
#include "ltskit/detail/release.h"

#include <algorithm>

namespace corvane::ltskit {

namespace {

// States and steps from which a refinement's arrays are handed back to the system when done.
constexpr std::size_t large_refinement = std::size_t{1} << 20;

// The quotient of the graph `in_range_rows` made of an LTS, whose initial state is `initial`.
Quotient quotient_of(CompactGraph& graph, const detail::DenseLabels& labels,
                     std::uint64_t initial, bool follow_tau, const Partition& initial_partition) {
    const std::optional<std::uint32_t> tau = labels.find(lts::known_label::tau);
    // Branching refinement frees the graph while it runs: tau steps inside one collapsed cycle
    // come back dropped and targets as other states of their block, neither of which changes the
    // quotient (a tau step inside one block vanishes from it).
    const Refinement r = refine_partition_taking(
        graph, initial_partition, follow_tau ? Equivalence::branching : Equivalence::strong, tau);
    // The refinement's arrays went back to the pool, which keeps them for the next refinement;
    // on a large graph they are handed back to the system instead, so that they do not stay
    // resident beside the quotient built next (1M-state random graph: a third off the peak).
    if (graph.steps.size() + graph.num_states() >= large_refinement)
        detail::release_pooled_memory();

    // Each (source, label, target) once, in the order of the walk over states and their steps.
    lib::PooledVector<std::uint32_t> state_of_step(graph.steps.size());
    for (std::uint32_t s = 0; s < graph.num_states(); ++s)
        std::fill(state_of_step.begin() + graph.offsets[s],
                  state_of_step.begin() + graph.offsets[s + 1], s);
    auto source_of_step = [&](std::size_t i) {
        const std::uint32_t s = state_of_step[i];
        const Step& step = graph.steps[i];
        const std::uint32_t qs = r.block_of[s];
        if (follow_tau && tau && step.label == *tau && qs == r.block_of[step.target])
            return detail::skipped_candidate;
        return qs;
    };
    auto rest_of_step = [&](std::size_t i) {
        const Step& step = graph.steps[i];
        return (std::uint64_t{step.label} << 32) | r.block_of[step.target];
    };
    const auto first =
        detail::first_occurrences(graph.steps.size(), r.num_blocks, source_of_step, rest_of_step);
    Quotient q;
    q.lts.initial = r.block_of[initial];
    q.lts.num_states = r.num_blocks;
    q.lts.transitions.reserve(
        static_cast<std::size_t>(std::count(first.begin(), first.end(), std::uint8_t{1})));
    for (std::size_t i = 0; i < graph.steps.size(); ++i)
        if (first[i])
            q.lts.transitions.push_back({r.block_of[state_of_step[i]],
                                         r.block_of[graph.steps[i].target],
                                         labels.label(graph.steps[i].label)});
    q.block_of.assign(r.block_of.begin(), r.block_of.end());
    return q;
}

// `lts_quotient`, calling `release` once the refinement's graph holds all it reads of the
// transitions: a caller that hands its LTS over frees them there.
template <class Release>
Quotient quotient_with(const lts::Lts& lts, bool follow_tau, const Partition& initial_partition,
                       Release&& release) {
    const std::uint64_t n = lts.num_states;
    if (n == 0)
        return {lts, {}};
    CRV_ASSERT(initial_partition.empty() || initial_partition.size() == n,
               "start partition has {} entries for {} states", initial_partition.size(), n);
    CRV_ASSERT(lts.initial < n, "initial state {} of {} states", lts.initial, n);

    detail::DenseLabels labels;
    lib::PooledVector<std::uint32_t> label_of;
    CompactGraph graph = detail::in_range_rows(lts, labels, label_of);
    label_of = {};
    const std::uint64_t initial = lts.initial;
    release();
    return quotient_of(graph, labels, initial, follow_tau, initial_partition);
}

// The start partition {flag false, flag true}.
Partition flag_partition(std::uint64_t n, const std::vector<bool>& flags) {
    Partition start(n, 0);
    for (std::uint64_t s = 0; s < n && s < flags.size(); ++s)
        start[s] = flags[s] ? 1 : 0;
    return start;
}

FlaggedLts with_flags(Quotient q, const Partition& start) {
    FlaggedLts out{std::move(q.lts), {}};
    out.flags.assign(out.lts.num_states, false);
    for (std::uint64_t s = 0; s < q.block_of.size(); ++s)
        out.flags[q.block_of[s]] = start[s] == 1;
    return out;
}

} // namespace

Quotient lts_quotient(const lts::Lts& lts, bool follow_tau, const Partition& initial_partition) {
    return quotient_with(lts, follow_tau, initial_partition, [] {});
}

Quotient lts_quotient(lts::Lts&& lts, bool follow_tau, const Partition& initial_partition) {
    return quotient_with(lts, follow_tau, initial_partition,
                         [&] { lts.transitions = lts::Transitions(); });
}

lts::Lts quotient_single_block(const lts::Lts& lts) {
    return lts_quotient(lts, true, Partition{}).lts;
}

FlaggedLts quotient_with_flags(const lts::Lts& lts, const std::vector<bool>& flags) {
    const Partition start = flag_partition(lts.num_states, flags);
    return with_flags(lts_quotient(lts, true, start), start);
}

FlaggedLts quotient_with_flags(lts::Lts&& lts, const std::vector<bool>& flags) {
    const Partition start = flag_partition(lts.num_states, flags);
    return with_flags(
        quotient_with(lts, true, start, [&] { lts.transitions = lts::Transitions(); }), start);
}

} // namespace corvane::ltskit

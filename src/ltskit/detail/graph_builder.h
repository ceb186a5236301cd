#pragma once
// Compressed rows from a list of edges (the LTS library's row construction), without an
// intermediate copy of the list.
#include "lib/failure.h"
#include "lts/lts.h"
#include "lts/successors.h"
#include "ltskit/detail/labels.h"
#include "ltskit/refine.h"

#include <cstddef>
#include <cstdint>

namespace corvane::ltskit::detail {

// Edge i is (source(i), label(i), target(i)); `keep(i)` says whether it enters the graph.
// Each state's steps keep the order of the edges.
template <class Source, class Label, class Target, class Keep>
CompactGraph build_rows(std::uint64_t num_states, std::size_t count, Source source, Label label,
                        Target target, Keep keep) {
    CRV_ASSERT(num_states < UINT32_MAX, "{} states exceed the 32-bit state ids", num_states);
    CRV_ASSERT(count < UINT32_MAX, "{} transitions exceed the 32-bit offsets", count);
    CompactGraph g;
    lts::build_rows(
        num_states, count,
        [&](std::size_t i) { return keep(i) ? std::uint64_t{source(i)} : lts::no_row; }, g.offsets,
        [&](std::size_t total) { g.steps.resize(total); },
        [&](std::size_t k, std::size_t i) {
            g.steps[k] = {label(i), static_cast<std::uint32_t>(target(i))};
        });
    return g;
}

// The graph refinement reads from `lts`: every transition with both ends in range, in input
// order, its label numbered by `labels` in transition order. `label_of` gets, per transition, the
// number of its label (0 for those left out).
inline CompactGraph in_range_rows(const lts::Lts& lts, DenseLabels& labels,
                                  lib::PooledVector<std::uint32_t>& label_of) {
    const lts::Transitions& ts = lts.transitions;
    const std::uint64_t n = lts.num_states;
    auto in_range = [&](std::size_t i) { return ts[i].source < n && ts[i].target < n; };
    label_of.assign(ts.size(), 0);
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (in_range(i))
            label_of[i] = labels.intern(ts[i].label);
    return build_rows(
        n, ts.size(), [&](std::size_t i) { return ts[i].source; },
        [&](std::size_t i) { return label_of[i]; }, [&](std::size_t i) { return ts[i].target; },
        in_range);
}

} // namespace corvane::ltskit::detail

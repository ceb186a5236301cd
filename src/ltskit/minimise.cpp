#include "ltskit/minimise.h"

#include "lib/failure.h"
#include "ltskit/detail/dedupe.h"
#include "ltskit/detail/graph_builder.h"
#include "ltskit/flat_lts.h"

#include <optional>

namespace corvane::ltskit {

MinimisedTransitions minimise_transitions(std::span<const lts::Transition> ts,
                                          std::uint64_t initial, std::uint64_t n,
                                          Equivalence equivalence) {
    MinimisedTransitions out;
    if (n == 0)
        return out;
    CRV_ASSERT(initial < n, "initial state {} of {} states", initial, n);
    auto in_range = [&](std::size_t i) { return ts[i].source < n && ts[i].target < n; };

    // One dense id per label text: a relabelled label shares its text with another id, and only
    // the text counts here.
    constexpr std::uint32_t unset = UINT32_MAX;
    std::vector<std::uint32_t> dense_of_id;
    LabelTable texts;
    detail::BigVector<std::uint32_t> label_of(ts.size());
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (!in_range(i))
            continue;
        const std::uint32_t id = ts[i].label.value;
        if (id >= dense_of_id.size())
            dense_of_id.resize(std::size_t{id} + 1, unset);
        if (dense_of_id[id] == unset)
            dense_of_id[id] = intern_label(texts, lts::label_text(ts[i].label));
        label_of[i] = dense_of_id[id];
    }
    const std::optional<std::uint32_t> tau = label_id(texts, tau_label);
    const CompactGraph graph = detail::build_rows(
        n, ts.size(), [&](std::size_t i) { return ts[i].source; },
        [&](std::size_t i) { return label_of[i]; }, [&](std::size_t i) { return ts[i].target; },
        in_range);
    const Refinement r = refine_partition(graph, {}, equivalence, tau);

    out.initial = r.block_of[initial];
    out.num_states = r.num_blocks;
    const bool silent_tau = equivalence == Equivalence::branching && tau.has_value();
    const auto first = detail::first_occurrences(
        ts.size(), r.num_blocks,
        [&](std::size_t i) {
            if (!in_range(i))
                return detail::skipped_candidate;
            const std::uint32_t qs = r.block_of[ts[i].source];
            if (silent_tau && label_of[i] == *tau && qs == r.block_of[ts[i].target])
                return detail::skipped_candidate;
            return qs;
        },
        [&](std::size_t i) {
            return (std::uint64_t{label_of[i]} << 32) | r.block_of[ts[i].target];
        });
    // The result's labels carry the kind and class of their text.
    std::vector<lts::LabelId> plain(texts.labels.size());
    for (std::size_t l = 0; l < plain.size(); ++l)
        plain[l] = lts::intern_label(texts.labels[l]);
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (first[i])
            out.transitions.push_back(
                {r.block_of[ts[i].source], r.block_of[ts[i].target], plain[label_of[i]]});
    return out;
}

} // namespace corvane::ltskit

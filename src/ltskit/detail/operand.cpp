#include "ltskit/detail/operand.h"

#include "lib/failure.h"
#include "ltskit/detail/graph_builder.h"

namespace corvane::ltskit::detail {

CompactGraph operand_graph(const FlatLts& lts, const LabelTable& table, char operand) {
    const std::uint64_t n = lts.num_states;
    CRV_ASSERT(n > 0, "product operand {} has no states", operand);
    CRV_ASSERT(n < UINT32_MAX, "product operand {} has {} states", operand, n);
    CRV_ASSERT(lts.initial < n, "product operand {}: initial state {} of {} states", operand,
               lts.initial, n);
    const FlatTransitions& ts = lts.transitions;
    for (const FlatTransition& t : ts)
        CRV_ASSERT(t.source >= n || t.target < n, "product operand {}: target {} of {} states",
                   operand, t.target, n);
    BigVector<std::uint32_t> label_of(ts.size());
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (ts[i].source < n)
            label_of[i] = required_label_id(table, ts[i].label);
    return build_rows(
        n, ts.size(), [&](std::size_t i) { return ts[i].source; },
        [&](std::size_t i) { return label_of[i]; }, [&](std::size_t i) { return ts[i].target; },
        [&](std::size_t i) { return ts[i].source < n; });
}

SyncTables build_sync_tables(const FlatLts& a, const FlatLts& b, std::span<const SyncPair> pairs) {
    SyncTables s;
    intern_label(s.table, tau_label);
    for (const FlatTransition& t : a.transitions)
        intern_label(s.table, t.label);
    for (const FlatTransition& t : b.transitions)
        intern_label(s.table, t.label);
    for (const SyncPair& p : pairs) {
        intern_label(s.table, p.a_label);
        intern_label(s.table, p.b_label);
    }
    const std::size_t labels = s.table.labels.size();
    s.sync_a.assign(labels, 0);
    s.sync_b.assign(labels, 0);
    s.partner_offsets.assign(labels + 1, 0);
    for (const SyncPair& p : pairs)
        ++s.partner_offsets[required_label_id(s.table, p.a_label) + 1];
    for (std::size_t l = 0; l < labels; ++l)
        s.partner_offsets[l + 1] += s.partner_offsets[l];
    s.partners.resize(pairs.size());
    std::vector<std::uint32_t> fill(s.partner_offsets.begin(), s.partner_offsets.end() - 1);
    for (const SyncPair& p : pairs) {
        const std::uint32_t la = required_label_id(s.table, p.a_label);
        const std::uint32_t lb = required_label_id(s.table, p.b_label);
        s.sync_a[la] = 1;
        s.sync_b[lb] = 1;
        s.partners[fill[la]++] = lb;
    }
    return s;
}

} // namespace corvane::ltskit::detail

/*
 * Prepares the operands of a product: it numbers the labels, then lays out partner lists and
 * adjacency rows over those numbers. The tables from `build_sync_tables` come first, since
 * `operand_graph` looks labels up with `required`, which fails on a label that was not interned.
 */
#include "ltskit/detail/operand.h"

#include "lib/failure.h"
#include "ltskit/detail/graph_builder.h"

namespace corvane::ltskit::detail {

CompactGraph operand_graph(const lts::Lts& lts, const DenseLabels& labels, char operand) {
    const std::uint64_t n = lts.num_states;
    CRV_ASSERT(n > 0, "product operand {} has no states", operand);
    CRV_ASSERT(n < UINT32_MAX, "product operand {} has {} states", operand, n);
    CRV_ASSERT(lts.initial < n, "product operand {}: initial state {} of {} states", operand,
               lts.initial, n);
    const lts::Transitions& ts = lts.transitions;
    // A transition with an out-of-range source passes whatever its target, because the rows leave
    // it out.
    for (const lts::Transition& t : ts)
        CRV_ASSERT(t.source >= n || t.target < n, "product operand {}: target {} of {} states",
                   operand, t.target, n);
    lib::PooledVector<std::uint32_t> label_of(ts.size());
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (ts[i].source < n)
            label_of[i] = labels.required(ts[i].label);
    return build_rows(
        n, ts.size(), [&](std::size_t i) { return ts[i].source; },
        [&](std::size_t i) { return label_of[i]; }, [&](std::size_t i) { return ts[i].target; },
        [&](std::size_t i) { return ts[i].source < n; });
}

SyncTables build_sync_tables(const lts::Lts& a, const lts::Lts& b,
                             std::span<const SyncPair> pairs) {
    SyncTables s;
    s.labels.intern(lts::known_label::tau);
    for (const lts::Transition& t : a.transitions)
        s.labels.intern(t.label);
    for (const lts::Transition& t : b.transitions)
        s.labels.intern(t.label);
    // Pair labels are interned even if no transition carries them; otherwise `required` would fail
    // below.
    for (const SyncPair& p : pairs) {
        s.labels.intern(p.a_label);
        s.labels.intern(p.b_label);
    }
    const std::size_t labels = s.labels.size();
    s.sync_a.assign(labels, 0);
    s.sync_b.assign(labels, 0);
    s.partner_offsets.assign(labels + 1, 0);
    // Counts go one slot up so that the running sum turns them into row starts: A-side numbers 1,
    // 1, 2 among three labels give 0 0 2 1, then 0 0 2 3, so label 1 owns partners 0 and 1.
    for (const SyncPair& p : pairs)
        ++s.partner_offsets[s.labels.required(p.a_label) + 1];
    for (std::size_t l = 0; l < labels; ++l)
        s.partner_offsets[l + 1] += s.partner_offsets[l];
    s.partners.resize(pairs.size());
    // Filling advances this copy, which keeps the offsets intact and each row in pair order.
    std::vector<std::uint32_t> fill(s.partner_offsets.begin(), s.partner_offsets.end() - 1);
    for (const SyncPair& p : pairs) {
        const std::uint32_t la = s.labels.required(p.a_label);
        const std::uint32_t lb = s.labels.required(p.b_label);
        s.sync_a[la] = 1;
        s.sync_b[lb] = 1;
        s.partners[fill[la]++] = lb;
    }
    return s;
}

} // namespace corvane::ltskit::detail

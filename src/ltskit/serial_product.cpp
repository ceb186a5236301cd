#include "lib/failure.h"
#include "ltskit/detail/hash.h"
#include "ltskit/detail/operand.h"
#include "ltskit/product.h"

namespace corvane::ltskit {

lts::Lts serial_product(const lts::Lts& a, const lts::Lts& b, std::span<const SyncPair> pairs) {
    const detail::SyncTables sync = detail::build_sync_tables(a, b, pairs);
    const CompactGraph ga = detail::operand_graph(a, sync.labels, 'A');
    const CompactGraph gb = detail::operand_graph(b, sync.labels, 'B');

    // Product ids follow discovery, and the queue holds pairs in discovery order: the queue is
    // the tail of `pair_of` from `next` on.
    lib::PooledVector<std::uint64_t> pair_of{detail::pair_key(
        static_cast<std::uint32_t>(a.initial), static_cast<std::uint32_t>(b.initial))};
    detail::U64IndexMap ids(1024);
    ids.try_emplace(pair_of.front(), 0);
    lts::Lts out;
    auto emit = [&](std::size_t source, lts::LabelId label, std::uint32_t ta, std::uint32_t tb) {
        CRV_ASSERT(pair_of.size() < UINT32_MAX, "too many product states");
        const std::uint64_t key = detail::pair_key(ta, tb);
        const auto [id, inserted] =
            ids.try_emplace(key, static_cast<std::uint32_t>(pair_of.size()));
        if (inserted)
            pair_of.push_back(key);
        out.transitions.push_back({source, id, label});
    };
    for (std::size_t next = 0; next < pair_of.size(); ++next) {
        const auto sa = static_cast<std::uint32_t>(pair_of[next] >> 32);
        const auto sb = static_cast<std::uint32_t>(pair_of[next]);
        for (const Step& x : ga.steps_of(sa)) {
            if (sync.sync_a[x.label]) {
                for (const Step& y : gb.steps_of(sb))
                    if (sync.is_partner(x.label, y.label))
                        emit(next, lts::known_label::tau, x.target, y.target);
            } else {
                emit(next, sync.labels.label(x.label), x.target, sb);
            }
        }
        for (const Step& y : gb.steps_of(sb))
            if (!sync.sync_b[y.label])
                emit(next, sync.labels.label(y.label), sa, y.target);
    }
    out.initial = 0;
    out.num_states = pair_of.size();
    return out;
}

} // namespace corvane::ltskit

#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "lib/utf8.h"
#include "ltskit/detail/hash.h"
#include "ltskit/detail/operand.h"
#include "ltskit/product.h"

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace corvane::ltskit {

namespace {

// Product states per successor task; smaller levels run inline.
constexpr std::size_t chunk_pairs = 1024;

struct Successor {
    std::uint32_t label;
    std::uint32_t a;
    std::uint32_t b;
};

struct ProductStep {
    std::uint32_t source;
    std::uint32_t label;
    std::uint32_t target;
};

// One task's successor lists: the successors of its product states in order, and where each
// state's list ends.
struct LevelChunk {
    std::vector<Successor> successors;
    std::vector<std::uint32_t> ends;
};

std::string offered(const CompactGraph& g, std::uint32_t state, const detail::DenseLabels& labels) {
    std::string out = "[";
    bool first = true;
    for (const Step& step : g.steps_of(state)) {
        if (!first)
            out += ", ";
        first = false;
        out += '(';
        lib::append_quoted_bytes(out, lts::label_text(labels.label(step.label)));
        out += fmt::format(", {})", step.target);
    }
    out += ']';
    return out;
}

} // namespace

FlaggedLts rtc_product(const lts::Lts& a, const std::vector<bool>& rtc_a, const lts::Lts& b,
                       const std::vector<bool>& rtc_b, std::span<const SyncPair> pairs,
                       const ProductOptions& options) {
    const detail::SyncTables sync = detail::build_sync_tables(a, b, pairs);
    const CompactGraph ga = detail::operand_graph(a, sync.labels, 'A');
    const CompactGraph gb = detail::operand_graph(b, sync.labels, 'B');
    auto stable_a = [&](std::uint32_t s) { return s >= rtc_a.size() || rtc_a[s]; };
    auto stable_b = [&](std::uint32_t s) { return s >= rtc_b.size() || rtc_b[s]; };
    constexpr std::uint32_t tau_id = 0;

    auto successors_of = [&](std::uint64_t pair, std::vector<Successor>& out) {
        const auto sa = static_cast<std::uint32_t>(pair >> 32);
        const auto sb = static_cast<std::uint32_t>(pair);
        const bool ra = stable_a(sa);
        const bool rb = stable_b(sb);
        for (const Step& x : ga.steps_of(sa)) {
            if (!sync.has_partners(x.label))
                continue;
            for (const Step& y : gb.steps_of(sb))
                if (sync.is_partner(x.label, y.label))
                    out.push_back({tau_id, x.target, y.target});
        }
        if (!(ra && !rb))
            for (const Step& x : ga.steps_of(sa))
                if (!sync.sync_a[x.label])
                    out.push_back({x.label, x.target, sb});
        if (!(rb && !ra))
            for (const Step& y : gb.steps_of(sb))
                if (!sync.sync_b[y.label])
                    out.push_back({y.label, sa, y.target});
    };

    lib::PooledVector<std::uint64_t> pair_of{detail::pair_key(
        static_cast<std::uint32_t>(a.initial), static_cast<std::uint32_t>(b.initial))};
    detail::U64IndexMap ids(1024);
    ids.try_emplace(pair_of.front(), 0);
    lib::PooledVector<ProductStep> steps;
    std::vector<LevelChunk> chunks;

    std::size_t lo = 0;
    std::size_t hi = 1;
    while (lo < hi) {
        const std::size_t count = hi - lo;
        const std::size_t n_chunks = std::max<std::size_t>(1, count / chunk_pairs);
        if (chunks.size() < n_chunks)
            chunks.resize(n_chunks);
        auto expand = [&](std::size_t c) {
            LevelChunk& chunk = chunks[c];
            chunk.successors.clear();
            chunk.ends.clear();
            const std::size_t from = lo + c * count / n_chunks;
            const std::size_t to = lo + (c + 1) * count / n_chunks;
            for (std::size_t id = from; id < to; ++id) {
                successors_of(pair_of[id], chunk.successors);
                chunk.ends.push_back(static_cast<std::uint32_t>(chunk.successors.size()));
            }
        };
        if (n_chunks == 1)
            expand(0);
        else
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_chunks, 1),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  for (std::size_t c = r.begin(); c != r.end(); ++c)
                                      expand(c);
                              });
        // Numbering on the calling thread, in frontier order.
        std::size_t source = lo;
        for (std::size_t c = 0; c < n_chunks; ++c) {
            const LevelChunk& chunk = chunks[c];
            std::uint32_t begin = 0;
            for (const std::uint32_t end : chunk.ends) {
                for (std::uint32_t i = begin; i < end; ++i) {
                    const Successor& s = chunk.successors[i];
                    const std::uint64_t key = detail::pair_key(s.a, s.b);
                    CRV_ASSERT(pair_of.size() < UINT32_MAX, "too many product states");
                    const auto [id, inserted] =
                        ids.try_emplace(key, static_cast<std::uint32_t>(pair_of.size()));
                    if (inserted)
                        pair_of.push_back(key);
                    steps.push_back({static_cast<std::uint32_t>(source), s.label, id});
                }
                begin = end;
                ++source;
            }
        }
        lo = hi;
        hi = pair_of.size();
    }

    FlaggedLts out;
    out.lts.initial = 0;
    out.lts.num_states = pair_of.size();
    out.flags.resize(pair_of.size());
    for (std::size_t id = 0; id < pair_of.size(); ++id)
        out.flags[id] = stable_a(static_cast<std::uint32_t>(pair_of[id] >> 32)) &&
                        stable_b(static_cast<std::uint32_t>(pair_of[id]));

    if (options.report_dead_states) {
        std::vector<bool> has_step(pair_of.size(), false);
        for (const ProductStep& s : steps)
            has_step[s.source] = true;
        std::size_t dead = 0;
        for (std::size_t id = 0; id < pair_of.size(); ++id) {
            const auto sa = static_cast<std::uint32_t>(pair_of[id] >> 32);
            const auto sb = static_cast<std::uint32_t>(pair_of[id]);
            if (has_step[id] || (ga.steps_of(sa).empty() && gb.steps_of(sb).empty()))
                continue;
            if (++dead > 6)
                continue;
            lib::write_stderr(fmt::format("[rtcprod-dead] pid={} (sa={} sb={}) rtc_a={} rtc_b={}\n"
                                          "    A offered: {}\n    B offered: {}\n",
                                          id, sa, sb, stable_a(sa), stable_b(sb),
                                          offered(ga, sa, sync.labels),
                                          offered(gb, sb, sync.labels)));
        }
        if (dead > 0)
            lib::write_stderr(
                fmt::format("[rtcprod-dead] {} deadlock product states in this fold\n", dead));
    }

    out.lts.transitions.reserve(steps.size());
    for (const ProductStep& s : steps)
        out.lts.transitions.push_back({s.source, s.target, sync.labels.label(s.label)});
    return out;
}

} // namespace corvane::ltskit

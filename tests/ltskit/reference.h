#pragma once
// The short reference for the optimised refinement engine: signature refinement exactly as the
// textbook iteration runs it (a depth-first tau closure per state and iteration, signatures
// sorted, blocks renumbered along the sorted order, stop when the block count stays), and the
// quotients built from its partition, with labels compared by their texts.
#include "lts/lts.h"
#include "ltskit/quotient.h"
#include "ltskit/refine.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane::ltskit::test {

struct Edge {
    std::uint64_t source;
    std::uint32_t label;
    std::uint64_t target;
};

// Canonical block per state (blocks numbered by their smallest state). Signatures are sets of
// (label, target block), multisets when counting; with branching and a tau label they are closed
// under inert tau steps, which are left out.
inline std::vector<std::uint64_t> reference_partition(std::uint64_t n,
                                                      const std::vector<Edge>& edges,
                                                      std::vector<std::uint64_t> partition,
                                                      Equivalence equivalence,
                                                      std::optional<std::uint32_t> tau) {
    if (partition.empty())
        partition.assign(n, 0);
    std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> adj(n);
    for (const Edge& e : edges)
        if (e.source < n && e.target < n)
            adj[e.source].push_back({e.label, e.target});
    const bool silent = equivalence == Equivalence::branching && tau.has_value();
    using Signature =
        std::pair<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint64_t>>>;
    while (true) {
        std::vector<Signature> sig(n);
        for (std::uint64_t s = 0; s < n; ++s) {
            std::vector<std::uint64_t> closure{s};
            if (silent) {
                std::set<std::uint64_t> visited{s};
                std::vector<std::uint64_t> stack{s};
                while (!stack.empty()) {
                    const std::uint64_t u = stack.back();
                    stack.pop_back();
                    for (const auto& [l, t] : adj[u])
                        if (l == *tau && partition[t] == partition[s] && visited.insert(t).second) {
                            stack.push_back(t);
                            closure.push_back(t);
                        }
                }
            }
            auto& pairs = sig[s].second;
            sig[s].first = partition[s];
            for (const std::uint64_t u : closure)
                for (const auto& [l, t] : adj[u])
                    if (!(silent && l == *tau && partition[t] == partition[u]))
                        pairs.push_back({l, partition[t]});
            std::sort(pairs.begin(), pairs.end());
            if (equivalence != Equivalence::counting)
                pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        }
        std::vector<std::uint64_t> order(n);
        for (std::uint64_t s = 0; s < n; ++s)
            order[s] = s;
        std::sort(order.begin(), order.end(),
                  [&](std::uint64_t x, std::uint64_t y) { return sig[x] < sig[y]; });
        std::vector<std::uint64_t> next(n);
        std::uint64_t k = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i > 0 && sig[order[i]] != sig[order[i - 1]])
                ++k;
            next[order[i]] = k;
        }
        const std::uint64_t blocks = n == 0 ? 0 : k + 1;
        const std::uint64_t before =
            std::set<std::uint64_t>(partition.begin(), partition.end()).size();
        partition = next;
        if (blocks == before)
            break;
    }
    std::map<std::uint64_t, std::uint64_t> canonical;
    for (std::uint64_t& b : partition)
        b = canonical.try_emplace(b, canonical.size()).first->second;
    return partition;
}

// The edges of `lts` with both ends in range, labels numbered by text in order of first use,
// and the number of "tau" when some edge carries it.
struct NumberedEdges {
    std::vector<Edge> edges;
    std::vector<std::string> texts;
    std::optional<std::uint32_t> tau;
};

inline NumberedEdges numbered_edges(const lts::Lts& lts) {
    NumberedEdges out;
    std::map<std::string, std::uint32_t> ids;
    for (const lts::Transition& t : lts.transitions) {
        if (t.source >= lts.num_states || t.target >= lts.num_states)
            continue;
        const std::string text(lts::label_text(t.label));
        const auto [it, fresh] = ids.try_emplace(text, static_cast<std::uint32_t>(ids.size()));
        if (fresh)
            out.texts.push_back(text);
        out.edges.push_back({t.source, it->second, t.target});
    }
    if (auto it = ids.find("tau"); it != ids.end())
        out.tau = it->second;
    return out;
}

// The quotient built from the reference partition state by state.
inline Quotient reference_quotient(const lts::Lts& lts, bool follow_tau, const Partition& start) {
    const std::uint64_t n = lts.num_states;
    if (n == 0)
        return {lts, {}};
    const NumberedEdges g = numbered_edges(lts);
    Quotient q;
    q.block_of = reference_partition(
        n, g.edges, start, follow_tau ? Equivalence::branching : Equivalence::strong, g.tau);
    q.lts.initial = q.block_of[lts.initial];
    q.lts.num_states = *std::max_element(q.block_of.begin(), q.block_of.end()) + 1;
    std::set<std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>> seen;
    // Source by source, each source's edges in input order (a stable sort, not a scan of every
    // edge per state: the large graphs would make that quadratic).
    std::vector<Edge> by_source = g.edges;
    std::stable_sort(by_source.begin(), by_source.end(),
                     [](const Edge& x, const Edge& y) { return x.source < y.source; });
    for (const Edge& e : by_source) {
        const std::uint64_t qs = q.block_of[e.source];
        const std::uint64_t qt = q.block_of[e.target];
        if (follow_tau && g.tau && e.label == *g.tau && qs == qt)
            continue;
        if (seen.insert({qs, e.label, qt}).second)
            q.lts.transitions.push_back({qs, qt, lts::intern_label(g.texts[e.label])});
    }
    return q;
}

// The LTS minimisation by the reference: the reference partition from one block, then the
// input transitions in order, each (source, label text, target) once.
inline lts::Lts reference_minimised(const lts::Lts& lts, bool branching) {
    const std::uint64_t n = lts.num_states;
    if (n == 0)
        return {};
    Quotient q = reference_quotient(lts, branching, Partition(n, 0));
    q.lts.transitions.clear();
    std::set<std::tuple<std::uint64_t, std::string_view, std::uint64_t>> seen;
    for (const lts::Transition& t : lts.transitions) {
        if (t.source >= n || t.target >= n)
            continue;
        const std::uint64_t qs = q.block_of[t.source];
        const std::uint64_t qt = q.block_of[t.target];
        const std::string_view text = lts::label_text(t.label);
        if (branching && text == "tau" && qs == qt)
            continue;
        if (seen.insert({qs, text, qt}).second)
            q.lts.transitions.push_back({qs, qt, lts::intern_label(text)});
    }
    return q.lts;
}

} // namespace corvane::ltskit::test

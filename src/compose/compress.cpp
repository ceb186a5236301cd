#include "compose/detail/compress.h"

#include "lib/failure.h"
#include "ltskit/refine.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace corvane::compose::detail {

namespace {

constexpr std::uint32_t no_node = std::numeric_limits<std::uint32_t>::max();

// The leaf graph in compressed rows. Nodes below `leaf.size()` are the explored states; fresh
// nodes follow, numbered in the order their local ids are first met, expansion by expansion.
// Labels by their id (strong: kind and class count) or by their text (branching).
ltskit::CompactGraph leaf_graph(const LeafLts& leaf, ltskit::Equivalence equivalence) {
    const bool by_text = equivalence == ltskit::Equivalence::branching;
    struct Edge {
        std::uint32_t source;
        std::uint32_t label;
        std::uint32_t target;
    };
    const auto listed = static_cast<std::uint32_t>(leaf.size());
    std::uint32_t nodes = listed;
    std::vector<Edge> edges;
    edges.reserve(leaf.edges.size());
    std::vector<std::uint32_t> fresh; // local id -> fresh node of the expansion being read
    for (LeafStateIndex s = 0; s < listed; ++s) {
        const LeafExpansion e = leaf.expansion(s);
        fresh.assign(e.local_states.size(), no_node);
        auto node = [&](std::uint32_t local) {
            CRV_ASSERT(local < e.local_states.size(), "local id {} of {} in the expansion of {}",
                       local, e.local_states.size(), s);
            if (const LeafStateIndex state = e.local_states[local]; state != no_leaf_state) {
                CRV_ASSERT(state < listed, "state {} of a leaf of {} states", state, listed);
                return state;
            }
            if (fresh[local] == no_node) {
                CRV_ASSERT(nodes < no_node - 1, "a leaf graph of {} nodes", nodes);
                fresh[local] = nodes++;
            }
            return fresh[local];
        };
        for (const LeafEdge& t : e.transitions) {
            const std::uint32_t source = node(t.source);
            edges.push_back({source, by_text ? lts::plain_label(t.label).value : t.label.value,
                             node(t.target)});
        }
    }

    ltskit::CompactGraph g;
    g.offsets.assign(std::size_t{nodes} + 1, 0);
    for (const Edge& e : edges)
        ++g.offsets[e.source + 1];
    for (std::uint32_t n = 0; n < nodes; ++n)
        g.offsets[n + 1] += g.offsets[n];
    g.steps.resize(edges.size());
    std::vector<std::uint32_t> fill(g.offsets.begin(), g.offsets.end() - 1);
    for (const Edge& e : edges)
        g.steps[fill[e.source]++] = {e.label, e.target};
    return g;
}

// The one routine behind both leaf quotients: the graph of the leaf's states and its fresh
// points, refined from one block, each block represented by its first state.
CompressedLeaf reduce_leaf(const LeafLts& leaf, ltskit::Equivalence equivalence) {
    CompressedLeaf out;
    const std::size_t listed = leaf.size();
    if (listed == 0)
        return out;
    CRV_ASSERT(leaf.expansions() == listed, "a leaf of {} states holds {} expansions", listed,
               leaf.expansions());

    const ltskit::Refinement r =
        ltskit::refine_partition(leaf_graph(leaf, equivalence), {}, equivalence,
                                 std::optional<std::uint32_t>(lts::known_label::tau.value));
    // Blocks are numbered by their smallest node and the explored states are the first nodes, so
    // the blocks that hold an explored state are 0..k-1 in the order of their first state, which
    // is the block's representative; block b's representative is the b-th state kept.
    std::vector<LeafStateIndex> first_of_block;
    out.representative.resize(listed);
    for (LeafStateIndex s = 0; s < listed; ++s) {
        const std::uint32_t b = r.block_of[s];
        if (b == first_of_block.size())
            first_of_block.push_back(s);
        CRV_ASSERT(b < first_of_block.size(), "block {} met before block {}", b,
                   first_of_block.size());
        out.representative[s] = first_of_block[b];
    }

    std::vector<LeafStateIndex> locals;
    for (const LeafStateIndex rep : first_of_block) {
        out.lts.states.insert(leaf.state(rep));
        const LeafExpansion e = leaf.expansion(rep);
        locals.assign(e.local_states.begin(), e.local_states.end());
        for (LeafStateIndex& l : locals)
            if (l != no_leaf_state)
                l = r.block_of[l];
        out.lts.add_expansion(e.transitions, locals);
    }
    return out;
}

} // namespace

CompressedLeaf compress_leaf(const LeafLts& leaf) {
    return reduce_leaf(leaf, ltskit::Equivalence::strong);
}

CompressedLeaf minimise_sub_lts(const LeafLts& leaf) {
    return reduce_leaf(leaf, ltskit::Equivalence::branching);
}

PassthroughPort compress_passthrough_port(const PassthroughPort& port) {
    // The port's steps as a leaf: each idle state an explored state, each step a run of points
    // from it to the state it ends in (a verdict loops where it stands).
    const auto n = static_cast<std::uint32_t>(port.states.size());
    LeafLts leaf;
    for (std::uint32_t s = 0; s < n; ++s)
        leaf.states.insert(std::vector<std::uint32_t>{s});
    std::vector<LeafEdge> edges;
    std::vector<LeafStateIndex> locals;
    for (std::uint32_t s = 0; s < n; ++s) {
        edges.clear();
        locals.assign(1, s);
        for (const PassthroughStep& step : port.states[s]) {
            std::uint32_t at = 0;
            for (std::size_t k = 0; k < step.labels.size(); ++k) {
                const bool last = k + 1 == step.labels.size();
                std::uint32_t to = at;
                if (!(last && step.verdict)) {
                    to = static_cast<std::uint32_t>(locals.size());
                    locals.push_back(last ? step.target : no_leaf_state);
                }
                edges.push_back({at, to, lts::intern_label(step.labels[k])});
                at = to;
            }
        }
        leaf.add_expansion(edges, locals);
    }
    const CompressedLeaf c = compress_leaf(leaf);
    // A representative is the first state of its class, so it is ranked before the others.
    std::vector<std::uint32_t> rank(n, 0);
    std::uint32_t kept = 0;
    for (std::uint32_t s = 0; s < n; ++s)
        rank[s] = c.representative[s] == s ? kept++ : rank[c.representative[s]];
    PassthroughPort out;
    out.port = port.port;
    out.initial = rank.at(port.initial);
    for (std::uint32_t s = 0; s < n; ++s) {
        if (c.representative[s] != s)
            continue;
        std::vector<PassthroughStep>& steps = out.states.emplace_back(port.states[s]);
        for (PassthroughStep& step : steps)
            if (!step.verdict)
                step.target = rank.at(step.target);
    }
    return out;
}

} // namespace corvane::compose::detail

#include "compose/compress.h"

#include "lib/failure.h"
#include "ltskit/refine.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace corvane::compose {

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

} // namespace corvane::compose

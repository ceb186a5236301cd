#include "compose/detail/compress.h"
#include "compose/leaf_cache.h"
#include "compose_fixture.h"
#include "hand_leaf.h"

#include "lts/label_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Helpers in a namespace of their own: test files may be compiled together in one batch.
namespace corvane::compose::compress_test {
namespace {

using testing::Expansion;
using testing::fresh;
using testing::label;
using testing::make_leaf;

struct Case {
    const char* name;
    std::vector<Expansion> leaf;
    // Per state of the leaf, the state that represents it.
    std::vector<LeafStateIndex> representative;
    // Per state kept, its local ids re-pointed into the compressed numbering (-1: fresh).
    std::vector<std::vector<int>> kept_locals;
};

std::vector<Case> cases() {
    const lts::LabelId a = label("p.a"), b = label("p.b"), x = label("p.x"), y = label("p.y");
    const lts::LabelId z = label("p.z"), tau = lts::known_label::tau;
    const lts::LabelId illegal = label("<illegal>");
    // The same text carrying another class.
    const lts::LabelId illegal_as_declarative =
        lts::relabel(lts::known_label::declarative_illegal, "<illegal>");
    const Expansion dead0{{0}, {}}, dead3{{3}, {}}, dead4{{4}, {}};
    return {
        {"states without transitions share one block",
         {{{0, 1, 2}, {{0, a, 1}, {0, b, 2}}}, {{1}, {}}, {{2}, {}}},
         {0, 1, 1},
         {{0, 1, 1}, {1}}},
        {"tau is an ordinary label",
         {{{0, 1}, {{0, tau, 1}}}, {{1, 2}, {{0, x, 1}}}, {{2}, {}}},
         {0, 1, 2},
         {{0, 1}, {1, 2}, {2}}},
        {"chains through fresh points merge when their ends do",
         {{{0, 1, 2}, {{0, a, 1}, {0, b, 2}}},
          {{1, fresh, 3}, {{0, x, 1}, {1, y, 2}}},
          {{2, fresh, 4}, {{0, x, 1}, {1, y, 2}}},
          dead3,
          dead4},
         {0, 1, 1, 3, 3},
         {{0, 1, 1}, {1, fresh, 2}, {2}}},
        {"chains through fresh points stay apart when their ends do",
         {{{0, 1, 2}, {{0, a, 1}, {0, b, 2}}},
          {{1, fresh, 3}, {{0, x, 1}, {1, y, 2}}},
          {{2, fresh, 4}, {{0, x, 1}, {1, y, 2}}},
          dead3,
          {{4}, {{0, z, 0}}}},
         {0, 1, 2, 3, 4},
         {{0, 1, 2}, {1, fresh, 3}, {2, fresh, 4}, {3}, {4}}},
        // The first state represents the later one, and its step now leads to itself.
        {"a later state never represents an earlier one",
         {{{0, 1}, {{0, a, 1}}}, {{1}, {{0, a, 0}}}},
         {0, 0},
         {{0, 0}}},
        {"a cycle and a self-loop on one label are one state",
         {{{0, 1}, {{0, a, 1}}}, {{1, 2}, {{0, a, 1}}}, {{2, 0}, {{0, a, 1}}}},
         {0, 0, 0},
         {{0, 0}}},
        // Were local 1 one node in both expansions, state 1's step would reach the point from
        // which state 0 goes on with p.b, and the two states would merge.
        {"a local id names a fresh point of its own expansion only",
         {{{0, fresh, 1}, {{0, a, 1}, {1, b, 2}}}, {{1, fresh}, {{0, a, 1}}}},
         {0, 1},
         {{0, fresh, 1}, {1, fresh}}},
        {"labels of one text and two classes differ",
         {{{0, 2}, {{0, illegal, 1}}}, {{1, 2}, {{0, illegal_as_declarative, 1}}}, {{2}, {}}},
         {0, 1, 2},
         {{0, 2}, {1, 2}, {2}}},
        {"labels of one text and one class are equal",
         {{{0, 2}, {{0, illegal, 1}}}, {{1, 2}, {{0, illegal, 1}}}, {{2}, {}}},
         {0, 0, 2},
         {{0, 1}, {1}}},
        {"two states without transitions are one", {dead0, {{1}, {}}}, {0, 0}, {{0}}},
    };
}

TEST(CompressLeaf, Cases) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const LeafLts leaf = make_leaf(c.leaf);
        const CompressedLeaf out = detail::compress_leaf(leaf);
        EXPECT_EQ(out.representative, c.representative);
        ASSERT_EQ(out.lts.size(), c.kept_locals.size());
        ASSERT_EQ(out.lts.expansions(), c.kept_locals.size());
        // The kept states are the representatives in the order explored, each with its own
        // transitions unchanged.
        std::vector<LeafStateIndex> kept(c.representative);
        std::ranges::sort(kept);
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        for (LeafStateIndex k = 0; k < kept.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(std::ranges::equal(out.lts.state(k), leaf.state(kept[k])));
            const LeafExpansion got = out.lts.expansion(k);
            const LeafExpansion original = leaf.expansion(kept[k]);
            EXPECT_TRUE(std::ranges::equal(got.transitions, original.transitions));
            std::vector<int> locals;
            for (const LeafStateIndex l : got.local_states)
                locals.push_back(l == no_leaf_state ? fresh : static_cast<int>(l));
            EXPECT_EQ(locals, c.kept_locals[k]);
        }
    }
}

// Counters behind a provides port of their own are one state each after compression; the cache
// starts them in their first state and keeps their states as explored. A leaf of one state is
// never offered to the compressor.
TEST(CompressLeaf, WrappingCountersBecomeOneState) {
    corvane::test::TempDir dir;
    auto f = testing::flatten_text(
        dir, testing::counter_system("Counters", {{"big", 6}, {"one", 1}, {"small", 2}}),
        "Counters");
    ASSERT_TRUE(f->flat.has_value());
    const model::StateRecord big_initial = f->flat->leaves.at("big").initial_state;
    std::vector<std::size_t> offered;
    LeafCacheOptions options;
    options.compress = [&](const LeafLts& leaf) {
        offered.push_back(leaf.size());
        return detail::compress_leaf(leaf);
    };
    lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, options);
    ASSERT_TRUE(cache.ok()) << cache.error().message;
    ASSERT_EQ(cache->leaf_paths, (std::vector<std::string>{"big", "one", "small"}));
    EXPECT_EQ(offered, (std::vector<std::size_t>{6, 2}));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cache->leaf_paths[i]);
        EXPECT_EQ(cache->leaves[i].size(), 1u);
        // Every step of the kept state ends in that state again.
        const LeafExpansion e = cache->leaves[i].expansion(0);
        EXPECT_FALSE(e.transitions.empty());
        for (const LeafStateIndex l : e.local_states)
            EXPECT_TRUE(l == 0 || l == no_leaf_state);
    }
    EXPECT_EQ(cache->leaf_states(0).size(), 6u);
    EXPECT_EQ(f->flat->leaves.at("big").initial_state, big_initial);
    EXPECT_EQ(initial_product_state(*f->flat, *cache), (std::vector<LeafStateIndex>{0, 0, 0}));
}

// --- Property: the quotient is strongly bisimilar to the leaf, and minimal. ---

// The leaf graph built independently of the compressor: explored states first, then one node
// per fresh local id of each expansion, in the order met.
using Graph = std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

Graph reference_graph(const LeafLts& leaf) {
    Graph g(leaf.size());
    for (LeafStateIndex s = 0; s < leaf.size(); ++s) {
        const LeafExpansion e = leaf.expansion(s);
        std::map<std::uint32_t, std::uint32_t> fresh_nodes;
        auto node = [&](std::uint32_t local) -> std::uint32_t {
            if (e.local_states[local] != no_leaf_state)
                return e.local_states[local];
            auto [it, added] =
                fresh_nodes.emplace(local, static_cast<std::uint32_t>(g.size()));
            if (added)
                g.emplace_back();
            return it->second;
        };
        for (const LeafEdge& t : e.transitions) {
            const std::uint32_t source = node(t.source);
            const std::uint32_t target = node(t.target);
            g[source].emplace_back(t.label.value, target);
        }
    }
    return g;
}

// Naive strong bisimulation: refine by (own block, set of (label, target block)) until the
// number of blocks stops growing.
std::vector<std::size_t> naive_blocks(const Graph& g) {
    std::vector<std::size_t> block(g.size(), 0);
    std::size_t count = 1;
    for (;;) {
        using Signature =
            std::pair<std::size_t, std::set<std::pair<std::uint32_t, std::size_t>>>;
        std::map<Signature, std::size_t> numbers;
        std::vector<std::size_t> next(g.size());
        for (std::size_t n = 0; n < g.size(); ++n) {
            Signature sig{block[n], {}};
            for (const auto& [l, t] : g[n])
                sig.second.emplace(l, block[t]);
            next[n] = numbers.emplace(std::move(sig), numbers.size()).first->second;
        }
        block = std::move(next);
        if (numbers.size() == count)
            return block;
        count = numbers.size();
    }
}

// A random leaf: each expansion has a few points inside its steps and a few stable ids, and
// steps from its own state or those points; a small alphabet makes equal behaviour common.
LeafLts random_leaf(std::mt19937& rng) {
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    const std::vector<lts::LabelId> labels = {label("r.a"), label("r.b"),
                                              lts::known_label::tau};
    const std::uint32_t states = 2 + pick(9);
    std::vector<Expansion> expansions(states);
    for (std::uint32_t s = 0; s < states; ++s) {
        Expansion& e = expansions[s];
        e.locals.push_back(static_cast<int>(s));
        std::vector<std::uint32_t> sources{0};
        const std::uint32_t extra = pick(5);
        for (std::uint32_t k = 0; k < extra; ++k) {
            if (pick(2) == 0) {
                sources.push_back(static_cast<std::uint32_t>(e.locals.size()));
                e.locals.push_back(fresh);
            } else {
                e.locals.push_back(static_cast<int>(pick(states)));
            }
        }
        const std::uint32_t locals = static_cast<std::uint32_t>(e.locals.size());
        const std::uint32_t steps = pick(4);
        for (std::uint32_t k = 0; k < steps; ++k)
            e.edges.emplace_back(sources[pick(static_cast<std::uint32_t>(sources.size()))],
                                 labels[pick(static_cast<std::uint32_t>(labels.size()))],
                                 pick(locals));
    }
    return make_leaf(expansions);
}

TEST(CompressLeaf, QuotientIsBisimilarAndMinimal) {
    std::mt19937 rng(2029);
    std::size_t merged = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const LeafLts leaf = random_leaf(rng);
        const CompressedLeaf out = detail::compress_leaf(leaf);
        ASSERT_EQ(out.representative.size(), leaf.size());
        ASSERT_EQ(out.representative[0], 0u);

        // The disjoint union of the leaf's graph and the quotient's.
        Graph both = reference_graph(leaf);
        const auto offset = static_cast<std::uint32_t>(both.size());
        for (auto& steps : reference_graph(out.lts)) {
            for (auto& [l, t] : steps)
                t += offset;
            both.push_back(std::move(steps));
        }
        const std::vector<std::size_t> block = naive_blocks(both);
        EXPECT_EQ(block[0], block[offset]) << "initial states not bisimilar";

        std::set<std::size_t> kept_blocks;
        for (LeafStateIndex s = 0; s < leaf.size(); ++s) {
            const LeafStateIndex rep = out.representative[s];
            ASSERT_LE(rep, s);
            ASSERT_EQ(out.representative[rep], rep);
            const std::optional<LeafStateIndex> k = out.lts.find(leaf.state(rep));
            ASSERT_TRUE(k.has_value());
            EXPECT_EQ(block[s], block[offset + *k]) << "state " << s;
            if (rep == s)
                kept_blocks.insert(block[s]);
            else
                ++merged;
        }
        // No two kept states are bisimilar.
        EXPECT_EQ(kept_blocks.size(), out.lts.size());
    }
    EXPECT_GT(merged, 0u) << "the random leaves never merged a state";
}

} // namespace
} // namespace corvane::compose::compress_test

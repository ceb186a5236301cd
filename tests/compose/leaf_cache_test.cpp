#include "compose/leaf_cache.h"
#include "compose_fixture.h"

#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "model/state.h"

#include <gtest/gtest.h>

namespace corvane::compose {
namespace {

using testing::counter_system;
using testing::flatten_text;

// The value of the counter's variable in a stored state of its leaf.
std::int64_t counter_value(const LeafContext& leaf, std::span<const std::uint32_t> words) {
    const model::DecodedState d = model::decode_state(leaf.context.model(), words);
    return d.slot_values.at(0).at(0).value.as_int();
}

std::vector<std::int64_t> explored_values(const FlatSystem& flat, const LeafCache& cache,
                                          std::size_t leaf) {
    const LeafContext& context = flat.leaves.at(cache.leaf_paths[leaf]);
    std::vector<std::int64_t> out;
    const model::StateTable& states = cache.leaf_states(leaf);
    for (std::uint32_t s = 0; s < states.size(); ++s)
        out.push_back(counter_value(context, states.get(s)));
    return out;
}

// A leaf of exactly as many states as the cache takes is explored whole; one more state and the
// cache is nothing, naming the leaf.
TEST(LeafCache, TheBoundOnStatesPerLeaf) {
    corvane::test::TempDir dir;
    auto at_bound = flatten_text(dir, counter_system("AtBound", {{"c", 20000}}), "AtBound");
    ASSERT_TRUE(at_bound->flat.has_value());
    lib::Result<LeafCache> accepted = build_leaf_cache(*at_bound->flat, {});
    ASSERT_TRUE(accepted.ok()) << accepted.error().message;
    EXPECT_EQ(accepted->leaves[0].size(), 20000u);
    EXPECT_EQ(accepted->leaves[0].expansions(), 20000u);

    auto over = flatten_text(dir, counter_system("Over", {{"c", 20001}}), "Over");
    ASSERT_TRUE(over->flat.has_value());
    lib::Result<LeafCache> refused = build_leaf_cache(*over->flat, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "leaf c needs more than 20000 expanded states");
}

// States are expanded breadth first, the successors of one state in the order of their local
// ids, which follow the order the executor tries the events.
TEST(LeafCache, LeafStatesInExpansionOrder) {
    corvane::test::TempDir dir;
    for (const bool down_first : {false, true}) {
        SCOPED_TRACE(down_first);
        auto f = flatten_text(dir, counter_system("Five", {{"c", 5}}, down_first), "Five");
        ASSERT_TRUE(f->flat.has_value());
        lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, {});
        ASSERT_TRUE(cache.ok());
        EXPECT_EQ(explored_values(*f->flat, *cache, 0),
                  down_first ? (std::vector<std::int64_t>{0, 4, 1, 3, 2})
                             : (std::vector<std::int64_t>{0, 1, 4, 2, 3}));
    }
}

// Each stored expansion is the executor's own exploration of that state, its stable states
// named by their leaf-state indices.
TEST(LeafCache, ExpansionsAreTheExecutorsExplorations) {
    corvane::test::TempDir dir;
    auto f = flatten_text(dir, counter_system("Four", {{"c", 4}}), "Four");
    ASSERT_TRUE(f->flat.has_value());
    lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, {});
    ASSERT_TRUE(cache.ok());
    const LeafLts& leaf = cache->leaves[0];
    ASSERT_EQ(leaf.size(), 4u);
    model::ModelContext ctx = f->flat->leaves.at("c").context;
    exec::Session session(exec::compile_exec_program(ctx.core));
    for (LeafStateIndex s = 0; s < leaf.size(); ++s) {
        SCOPED_TRACE(s);
        const std::vector<std::uint32_t> record(leaf.state(s).begin(), leaf.state(s).end());
        model::reset_queues(ctx);
        // The initial state as the leaf's own search explores it, every other as one a step
        // reached.
        exec::Successors found;
        if (s == 0)
            exec::explore_initial_state(session, ctx, record, found);
        else
            exec::explore_reached_state(session, ctx, record, found);
        const LeafExpansion e = leaf.expansion(s);
        ASSERT_EQ(e.transitions.size(), found.transitions.size());
        for (std::size_t t = 0; t < e.transitions.size(); ++t) {
            EXPECT_EQ(e.transitions[t].source, found.transitions[t].source);
            EXPECT_EQ(e.transitions[t].target, found.transitions[t].target);
            EXPECT_EQ(e.transitions[t].label, found.transitions[t].label);
        }
        ASSERT_EQ(e.local_states.size(), found.next_id);
        std::vector<LeafStateIndex> expected(found.next_id, no_leaf_state);
        for (std::size_t k = 0; k < found.size(); ++k)
            expected[found.id(k)] = *leaf.find(found.record(k));
        EXPECT_EQ(std::vector<LeafStateIndex>(e.local_states.begin(), e.local_states.end()),
                  expected);
        EXPECT_EQ(e.local_states[0], s);
        // up and down: two steps of two labels each, the call and its reply.
        EXPECT_EQ(std::count_if(e.local_states.begin(), e.local_states.end(),
                                [](LeafStateIndex x) { return x != no_leaf_state; }),
                  3);
    }
}

// Every leaf state gets the checks the leaf's own search gives it: a state a step reached with a
// variable out of its range has the one transition "<range-error>" and goes no further (before,
// the counter went on counting until the leaf was refused as too large), and the initial state
// is checked before its moves. Per leaf state, the labels from its own state, as the leaf's own
// LTS shows them there.
TEST(LeafCache, EveryStateGetsTheLeafsOwnChecks) {
    const std::string interfaces = "interface IUp {\n  in void go();\n  out void x();\n"
                                   "  behaviour {\n    on go: {}\n    on optional: x;\n  }\n}\n"
                                   "interface IPair {\n  out void x();\n  out void y();\n"
                                   "  behaviour {\n    on optional: { x; y; }\n  }\n}\n";
    auto system = [&](const std::string& start, const std::string& invariant,
                      const std::string& on_y) {
        return interfaces +
               "component L {\n  provides IUp up;\n  requires IPair env;\n  behaviour {\n"
               "    subint Count { 0..2 };\n    Count k = " +
               start + ";\n" + invariant +
               "    on up.go(): {}\n    on env.x(): up.x();\n    on env.y(): " + on_y +
               "\n  }\n}\n"
               "component Top {\n  provides IUp api;\n  requires IPair e;\n  system {\n"
               "    L t;\n    api <=> t.up;\n    t.env <=> e;\n  }\n}\n";
    };
    const std::string broken = "    invariant k < 2;\n";
    const std::vector<std::string> moves = {"up.go", "env.optional"};
    const std::vector<std::string> verdict_then_moves = {"<invariant>", "up.go", "env.optional"};
    const struct {
        const char* name;
        std::string text;
        std::vector<std::vector<std::string>> labels; // per leaf state, in exploration order
    } cases[] = {
        // The handler of `y` runs inside the step that `x` starts: its range error ends that
        // step, so no state holds k 4 (the step from the second state ends in the verdict).
        {"out of range inside a step (k 0, 2, then 4)",
         system("0", "", "k = k + 2;"),
         {moves, moves}},
        {"out of range from the start", system("5", "", "k = 0;"), {{"<range-error>"}}},
        {"an invariant broken from the start, mended by a step",
         system("2", broken, "k = 0;"),
         {verdict_then_moves, moves}},
        {"an invariant broken after a step",
         system("0", broken, "k = 2;"),
         {moves, verdict_then_moves}},
    };
    corvane::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = flatten_text(dir, c.text, "Top");
        ASSERT_TRUE(f->flat.has_value());
        lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, {});
        ASSERT_TRUE(cache.ok()) << cache.error().message;
        const LeafLts& leaf = cache->leaves[0];
        std::vector<std::vector<std::string>> got(leaf.size());
        for (LeafStateIndex s = 0; s < leaf.size(); ++s)
            for (const LeafEdge& e : leaf.expansion(s).transitions)
                if (e.source == 0)
                    got[s].emplace_back(lts::label_text(e.label));
        EXPECT_EQ(got, c.labels);
    }
}

// Leaves are explored in parallel, each on its own context, into the same cache; the leaf named
// when two are too large is the first in leaf order.
TEST(LeafCache, ParallelLeavesGiveTheSameCache) {
    corvane::test::TempDir dir;
    auto one = flatten_text(dir, counter_system("Three", {{"a", 3}, {"b", 7}, {"c", 5}}), "Three");
    auto many = flatten_text(dir, counter_system("Three", {{"a", 3}, {"b", 7}, {"c", 5}}), "Three");
    ASSERT_TRUE(one->flat && many->flat);
    LeafCacheOptions parallel;
    parallel.workers = 4;
    lib::Result<LeafCache> a = build_leaf_cache(*one->flat, {});
    lib::Result<LeafCache> b = build_leaf_cache(*many->flat, parallel);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a->leaf_paths, b->leaf_paths);
    for (std::size_t i = 0; i < a->leaves.size(); ++i) {
        SCOPED_TRACE(a->leaf_paths[i]);
        const LeafLts& x = a->leaves[i];
        const LeafLts& y = b->leaves[i];
        ASSERT_EQ(x.size(), y.size());
        for (LeafStateIndex s = 0; s < x.size(); ++s)
            EXPECT_TRUE(std::ranges::equal(x.state(s), y.state(s)));
        EXPECT_EQ(x.edges, y.edges);
        EXPECT_EQ(x.local_states, y.local_states);
        EXPECT_EQ(x.edge_begin, y.edge_begin);
        EXPECT_EQ(x.local_begin, y.local_begin);
    }

    auto two_large = flatten_text(
        dir, counter_system("TwoLarge", {{"z", 20001}, {"b", 20001}, {"a", 2}}), "TwoLarge");
    ASSERT_TRUE(two_large->flat.has_value());
    lib::Result<LeafCache> refused = build_leaf_cache(*two_large->flat, parallel);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "leaf b needs more than 20000 expanded states");
}

// Compression is asked only for leaves of two states or more, and only when it is on; a
// compressed leaf starts in its representative and keeps its states as explored.
TEST(LeafCache, CompressionHook) {
    corvane::test::TempDir dir;
    const std::string text = counter_system("Mixed", {{"one", 1}, {"four", 4}});
    std::vector<std::size_t> asked;
    LeafCacheOptions options;
    // Every state is represented by the third explored one, the only state kept.
    options.compress = [&](const LeafLts& leaf) {
        asked.push_back(leaf.size());
        CompressedLeaf c;
        c.lts.states.insert(leaf.state(2));
        const LeafExpansion e = leaf.expansion(2);
        std::vector<LeafStateIndex> locals(e.local_states.size(), no_leaf_state);
        for (std::size_t l = 0; l < locals.size(); ++l)
            if (e.local_states[l] != no_leaf_state)
                locals[l] = 0;
        c.lts.add_expansion(e.transitions, locals);
        c.representative.assign(leaf.size(), 2);
        return c;
    };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        asked.clear();
        auto f = flatten_text(dir, text, "Mixed");
        ASSERT_TRUE(f->flat.has_value());
        const model::StateRecord four_initial = f->flat->leaves.at("four").initial_state;
        const model::StateRecord one_initial = f->flat->leaves.at("one").initial_state;
        options.compress_leaves = on;
        lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, options);
        ASSERT_TRUE(cache.ok());
        ASSERT_EQ(cache->leaf_paths, (std::vector<std::string>{"four", "one"}));
        EXPECT_EQ(f->flat->leaves.at("one").initial_state, one_initial);
        EXPECT_EQ(explored_values(*f->flat, *cache, 0), (std::vector<std::int64_t>{0, 1, 3, 2}));
        if (on) {
            EXPECT_EQ(asked, std::vector<std::size_t>{4});
            EXPECT_EQ(cache->leaves[0].size(), 1u);
            const LeafContext& four = f->flat->leaves.at("four");
            EXPECT_EQ(counter_value(four, four.initial_state.view()), 3);
            EXPECT_EQ(initial_product_state(*f->flat, *cache), (std::vector<LeafStateIndex>{0, 0}));
        } else {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(cache->leaves[0].size(), 4u);
            EXPECT_EQ(f->flat->leaves.at("four").initial_state, four_initial);
        }
    }
}

} // namespace
} // namespace corvane::compose

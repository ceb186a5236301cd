#include "compose/detail/ltskit_strategy.h"
#include "hand_leaf.h"

#include "lts/label_table.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace corvane::compose::ltskit_strategy_test {
namespace {

using testing::label;

using Edge = std::tuple<std::uint64_t, std::string, std::uint64_t>;

std::vector<Edge> edges_of(const lts::Lts& lts) {
    std::vector<Edge> out;
    for (const lts::Transition& t : lts.transitions)
        out.emplace_back(t.source, std::string(lts::label_text(t.label)), t.target);
    return out;
}

detail::RouteMap leaf_routes() {
    detail::RouteMap routes;
    routes.insert_or_assign(LeafPort{"a", "x"}, RouteTarget{RouteTarget::External{"api", 3, false}});
    routes.insert_or_assign(LeafPort{"a", "y"}, RouteTarget{RouteTarget::Leaf{"b", "y", 4}});
    return routes;
}

TEST(MapLeafLabel, EveryRule) {
    const detail::RouteMap routes = leaf_routes();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"tau", "tau"},
        {"<handler-entry>", "tau"},
        {"<handler-entry>.x", "a.<handler-entry>.x"}, // longer than the marker: a port label
        {"<illegal>", "<illegal>"},
        {"inevitable", "inevitable"},
        {"x.go", "api.go"},
        {"x.optional", "api.optional"},
        {"y.go", "b4.go"},
        {"y.go.on", "b4.go.on"},
        {"y.optional", "tau"},
        {"y.inevitable", "tau"},
        {"z.go", "a.z.go"},
    };
    for (const auto& [label_text, want] : rows)
        EXPECT_EQ(detail::map_leaf_label("a", label_text, routes), want) << label_text;
}

// Leaf a explored three states, 100, 101 and 102; compression kept 100 and 102. The record of
// 100 runs through a point inside a step to 102; the record of 102 has one of its own.
LeafCache compressed_leaf() {
    LeafLts map;
    map.states.insert(testing::hand_record(0));
    map.states.insert(testing::hand_record(2));
    const std::vector<LeafEdge> first = {{0, 1, label("x.go")}, {1, 2, label("y.go")}};
    const std::vector<LeafStateIndex> first_locals = {0, no_leaf_state, 1};
    map.add_expansion(first, first_locals);
    const std::vector<LeafEdge> second = {{0, 1, lts::known_label::tau},
                                          {1, 0, lts::known_label::handler_entry}};
    const std::vector<LeafStateIndex> second_locals = {1, no_leaf_state};
    map.add_expansion(second, second_locals);
    model::StateTable listed;
    for (std::uint32_t s = 0; s < 3; ++s)
        listed.insert(testing::hand_record(s));
    LeafCache cache;
    cache.leaf_paths = {"a"};
    cache.leaves.push_back(std::move(map));
    cache.explored_states.emplace_back(std::move(listed));
    return cache;
}

TEST(LeafFlatLts, ListedStatesFirstThenFreshPointsPerRecord) {
    const LeafCache cache = compressed_leaf();
    const lts::Lts lts = detail::leaf_flat_lts(cache, 0, leaf_routes());
    // 101 has no record: a state without steps. Fresh points from 3 on, one per record.
    EXPECT_EQ(edges_of(lts), (std::vector<Edge>{{0, "api.go", 3},
                                                {3, "b4.go", 2},
                                                {2, "tau", 4},
                                                {4, "tau", 2}}));
    EXPECT_EQ(lts.initial, 0u);
    EXPECT_EQ(lts.num_states, 5u);

    // One leaf alone is its LTS, unreduced.
    const std::optional<search::SearchLts> single = detail::compose_ltskit(cache, leaf_routes());
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(static_cast<const lts::Lts&>(*single), lts);
}

TEST(ComposeLtskit, BindingLabelsSynchroniseAndTheQuotientHidesThem) {
    // b calls a over binding 1 for every "api.go"; the cache lists b first, the fold takes a
    // first (byte order), which the numbering of the product does not show here.
    using testing::fresh;
    const LeafLts worker = testing::make_leaf({{{0, fresh}, {{0, label("w.work"), 1},
                                                             {1, label("w.return"), 0}}}});
    const LeafLts client = testing::make_leaf({{{0, fresh, fresh, fresh},
                                                {{0, label("api.go"), 1},
                                                 {1, label("w.work"), 2},
                                                 {2, label("w.return"), 3},
                                                 {3, label("api.return"), 0}}}});
    LeafCache cache;
    cache.leaf_paths = {"b", "a"};
    cache.leaves = {client, worker};
    cache.explored_states.resize(2);
    detail::RouteMap routes;
    routes.insert_or_assign(LeafPort{"b", "api"}, RouteTarget{RouteTarget::External{"api", 0, false}});
    routes.insert_or_assign(LeafPort{"b", "w"}, RouteTarget{RouteTarget::Leaf{"a", "w", 1}});
    routes.insert_or_assign(LeafPort{"a", "w"}, RouteTarget{RouteTarget::Leaf{"b", "w", 1}});

    const std::optional<search::SearchLts> got = detail::compose_ltskit(cache, routes);
    ASSERT_TRUE(got.has_value());
    // The product 0 -api.go-> 1 -tau-> 2 -tau-> 3 -api.return-> 0 reduced: 1, 2 and 3 merge.
    EXPECT_EQ(edges_of(*got), (std::vector<Edge>{{0, "api.go", 1}, {1, "api.return", 0}}));
    EXPECT_EQ(got->num_states, 2u);
    EXPECT_EQ(got->initial, 0u);

    // Without the binding the two ends interleave and stay visible.
    routes.erase({"a", "w"});
    const std::optional<search::SearchLts> apart = detail::compose_ltskit(cache, routes);
    ASSERT_TRUE(apart.has_value());
    bool unpaired = false;
    for (const lts::Transition& t : apart->transitions)
        unpaired = unpaired || lts::label_text(t.label) == "a.w.work";
    EXPECT_TRUE(unpaired);
}

TEST(ComposeLtskit, NoLeavesIsNothing) {
    EXPECT_FALSE(detail::compose_ltskit(LeafCache{}, {}).has_value());
}

} // namespace
} // namespace corvane::compose::ltskit_strategy_test

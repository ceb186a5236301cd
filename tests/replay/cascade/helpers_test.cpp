// The cascade's selections and lookups over routes, step lines, lifelines and leaf walks.
#include "replay/cascade/detail/helpers.h"
#include "replay/labels.h"

#include "cascade_fixture.h"

#include "model/state.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::replay::cascade {
namespace {

using testing::leaf_route;
using testing::out_route;

// Two things select an entry: a dot in its value, or its key being in the second argument. A value
// with neither is dropped, so the cases mix both kinds.
TEST(CascadeHelpers, SplitDottedValuesTakesDottedTextsAndNamedKeys) {
    const std::map<std::string, std::string> names{
        {"p", "P"}, {"q", "sut.f.q"}, {"r", "R"}, {"s", "S."}};
    const std::vector<detail::DottedName> got = detail::split_dotted_values(names, {"r"});
    // The map is walked in key order. p is dropped because "P" has no dot and p is not named; q
    // splits into three parts; r is kept whole only because {"r"} names it; s keeps the empty part
    // after its trailing dot.
    const std::vector<detail::DottedName> want{
        {{"sut", "f", "q"}, "q"}, {{"R"}, "r"}, {{"S", ""}, "s"}};
    EXPECT_EQ(got, want);
    // The number of parts is the number of dots plus one, so empty text still gives one empty part
    // and ".a." gives three.
    EXPECT_EQ(split_at_dots(""), std::vector<std::string>{""});
    EXPECT_EQ(split_at_dots(".a."), (std::vector<std::string>{"", "a", ""}));
}

TEST(CascadeHelpers, FindSutPrefixedNeedsAProperPrefixFollowedByADot) {
    const RouteMap routes{{{"a", "x"}, out_route("P")},
                          {{"b", "y"}, out_route("sut.a")},
                          {{"c", "z"}, out_route("sut.a.p")}};
    struct Case {
        std::string name;
        std::optional<detail::SutPrefixedRoute> want;
    };
    // In the first case "sut.a" is followed by a dot, and 5 is its length, which is also the index
    // of that dot in the name. "sut.ab.p" fails because "sut.a" is followed by b, and "P.e" fails
    // although P is followed by a dot, because the outer name is too short.
    const std::vector<Case> cases{
        {"sut.a.p", detail::SutPrefixedRoute{{"b", "y"}, 5}},
        {"sut.a", std::nullopt},
        {"sut.ab.p", std::nullopt},
        {"P.e", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::find_sut_prefixed(routes, c.name), c.want) << c.name;
    // A route whose outer name is the whole name yields nothing, even as the only one.
    EXPECT_EQ(detail::find_sut_prefixed({{{"c", "z"}, out_route("sut.a.p")}}, "sut.a.p"),
              std::nullopt);
    // Three characters never count.
    EXPECT_EQ(detail::find_sut_prefixed({{{"c", "z"}, out_route("sut")}}, "sut.x"), std::nullopt);
}

TEST(CascadeHelpers, ExternalAndCrossLeafRoutesInKeyOrder) {
    const RouteMap routes{{{"b", "q"}, leaf_route("a", "r")},
                          {{"a", "r"}, leaf_route("b", "q")},
                          {{"a", "p"}, out_route("P")},
                          {{"c", "p"}, out_route("P")}};
    // Both a.p and c.p lead out to P; the smaller key is the one returned.
    EXPECT_EQ(detail::find_external_route(routes, "P"), (RouteKey{"a", "p"}));
    EXPECT_EQ(detail::find_external_route(routes, "Q"), std::nullopt);
    // The two routes mirror each other and both are listed, not merged into one pair. The routes
    // to P leave the leaves and are skipped.
    const std::vector<detail::CrossLeafRoute> want{{"b", "q", "a", "r"}, {"a", "r", "b", "q"}};
    EXPECT_EQ(detail::cross_leaf_routes(routes), want);
}

TEST(CascadeHelpers, IndexPortsByNameGivesSidesByRole) {
    const std::vector<Lifeline> lifelines{
        {{"P"}, "P", LifelineRole::Provides},  {{"sut"}, "sut", LifelineRole::System},
        {{"sut", "a"}, "a", LifelineRole::Component}, {{"i"}, "i", LifelineRole::Interface},
        {{"sut", "f"}, "f", LifelineRole::Foreign},   {{"R"}, "R", LifelineRole::Requires},
        {{"P"}, "P", LifelineRole::Provides}};
    const detail::LifelineOrder got = detail::index_ports_by_name(lifelines, 10);
    // Each pair is a side and a position. Provides gives side 0, Requires 2 and the other roles 1;
    // the position is the base 10 plus the index in the list. P stands at indexes 0 and 6, and the
    // later one wins, giving 16. Longer paths are joined with dots to form the key.
    const detail::LifelineOrder want{{"P", {0, 16}}, {"sut", {1, 11}},   {"sut.a", {1, 12}},
                                     {"i", {1, 13}}, {"sut.f", {1, 14}}, {"R", {2, 15}}};
    EXPECT_EQ(got, want);
}

class CascadeHelpersOnPair : public ::testing::Test {
  protected:
    // Runs before each test on a new fixture object, so a test may change or move from the system
    // without affecting the next one.
    void SetUp() override { sys = testing::load_system(testing::fixture_path("pair.tvn"), "Pair"); }
    std::unique_ptr<testing::LoadedSystem> sys;
};

TEST_F(CascadeHelpersOnPair, UnboundProvidesPortsTakeTheWildcardOnly) {
    // A failed ASSERT leaves the test, so the dereferences below are reached only when flat is
    // present.
    ASSERT_TRUE(sys->flat);
    // a.p and b.spare are bound to outer ports and b.q to a.r: closed; c.sink is bound to the
    // wildcard: open.
    const std::vector<detail::OpenProvidesPort> want{{"c", "sink", "ILog"}};
    EXPECT_EQ(detail::unbound_provides_ports(*sys->flat), want);
    // A provides port without any route is open too.
    compose::FlatSystem flat = std::move(*sys->flat);
    // The move above empties the fixture's own copy, so the check on the untouched system has to
    // come first.
    flat.routes.erase({"b", "spare"});
    const std::vector<detail::OpenProvidesPort> more{{"b", "spare", "ILog"}, {"c", "sink", "ILog"}};
    EXPECT_EQ(detail::unbound_provides_ports(flat), more);
}

TEST_F(CascadeHelpersOnPair, InstanceProvidesPortNamesListOnlyInstancesWithoutBehaviour) {
    ASSERT_TRUE(sys->system);
    const std::vector<detail::InstanceProvidesPort> want{{"f.box", "ILog"}};
    EXPECT_EQ(detail::instance_provides_port_names(*sys->system), want);
}

TEST_F(CascadeHelpersOnPair, PendingRequiresOutStepsTakeRepliesOnRequiresPortsAtTheCursor) {
    ASSERT_TRUE(sys->flat);
    std::map<std::string, model::ModelContext> models;
    for (const auto& [path, leaf] : sys->flat->leaves)
        models.emplace(path, leaf.context);
    // The labels arrive by value, so the lambda owns the strings it moves into the hops. pos is
    // the index of the next hop to take.
    auto walk = [](std::vector<std::string> labels, std::uint64_t pos) {
        LeafWalk w;
        for (std::string& l : labels)
            w.hops.push_back({std::move(l), {}, walk::StepKind::observable(), 0, false});
        w.pos = pos;
        return w;
    };
    const std::map<std::string, LeafWalk> walks{
        {"a", walk({"p.ping", "r.return"}, 1)},
        {"b", walk({"return"}, 0)},        // no "."
        {"c", walk({"sink.log"}, 0)},      // a provides port
    };
    // With pos 1, walk a is past "p.ping" and stands at "r.return", which splits at the dot into
    // port r and event "return".
    const std::vector<detail::PendingRequiresStep> want{{"a", "r", "return"}};
    EXPECT_EQ(detail::pending_requires_out_steps(walks, models), want);
    // A walk at its end yields nothing.
    EXPECT_TRUE(detail::pending_requires_out_steps({{"a", walk({"r.return"}, 1)}}, models).empty());
}

TEST_F(CascadeHelpersOnPair, QueueFullLinesAndMatchingPendingEntriesSkipUnknownLeaves) {
    ASSERT_TRUE(sys->flat);
    std::map<std::string, model::ModelContext> models;
    std::map<std::string, model::StateRecord> states;
    for (const auto& [path, leaf] : sys->flat->leaves) {
        models.emplace(path, leaf.context);
        // States and models are keyed by the same leaf paths. "zz" is in neither map, so the calls
        // below must pass over a leaf they cannot find.
        states.emplace(path, model::capture_model_state(leaf.context));
    }
    // No leaf has a queued requires port with a modal arm.
    EXPECT_TRUE(detail::queue_full_lines({"a", "b", "zz"}, models).empty());
    EXPECT_TRUE(detail::matching_pending_entries({"a", "zz"}, {}, states, models).empty());
}

} // namespace
} // namespace corvane::replay::cascade

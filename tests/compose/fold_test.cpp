/*
 * Checks how groups of leaves are folded into one composite leaf, from the quotients that shrink a
 * leaf up to whole flattened systems. The lower tests feed hand-written leaves, edges and route
 * maps to one detail function at a time, so expected states, names and order can be read off the
 * tables. The routes of build_sub_lts give the boundary ports that fold_tables then uses to put
 * the composite in the group's place. The last two Fold tests start from model text instead,
 * flattened and cached before the fold or the callee check sees it. Two table tests on picking
 * groups by name or path prefix close the set.
 */
#include "compose/detail/compress.h"
#include "compose/detail/fold.h"
#include "compose/detail/hierarchical.h"
#include "compose/detail/incremental.h"
#include "compose_fixture.h"
#include "hand_leaf.h"

#include "lts/label_table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::compose::fold_test {
namespace {

using testing::Expansion;
using testing::fresh;
using testing::label;
using testing::make_leaf;

// The representative of every state under the two leaf quotients.
TEST(LeafQuotients, TauIsSilentOnlyInTheMinimisationOfComposites) {
    const lts::LabelId tau = lts::known_label::tau;
    struct Row {
        const char* name;
        std::vector<Expansion> leaf;
        // Both vectors are indexed by leaf state, and entry s is the state that stands for s. In
        // {0, 0, 2} state 1 has merged into 0, while 0 and 2 stand for themselves.
        std::vector<LeafStateIndex> compressed, minimised;
    };
    // In the first row the tau from 0 to 1 loses no choice, so minimising merges the two while
    // compressing keeps all three states. In the second row state 0 can still do z and state 1
    // cannot, so that tau must stay. States 2 and 3 there have no steps at all and merge under
    // both quotients, giving {0, 1, 2, 2}.
    const std::vector<Row> rows = {
        {"a -tau-> b -x-> c",
         {{{0, 1}, {{0, tau, 1}}}, {{1, 2}, {{0, label("x"), 1}}}, {{2}, {}}},
         {0, 1, 2},
         {0, 0, 2}},
        {"a tau step between two blocks is observable",
         {{{0, 1, 2}, {{0, tau, 1}, {0, label("z"), 2}}},
          {{1, 3}, {{0, label("y"), 1}}},
          {{2}, {}},
          {{3}, {}}},
         {0, 1, 2, 2},
         {0, 1, 2, 2}},
        {"a defer step is never silent",
         {{{0, 1}, {{0, label("<defer>"), 1}}}, {{1, 2}, {{0, label("x"), 1}}}, {{2}, {}}},
         {0, 1, 2},
         {0, 1, 2}},
        {"an internal step and a visible one stay apart",
         {{{0, fresh, 2}, {{0, label("go"), 1}, {1, tau, 2}}},
          {{1, fresh, 2}, {{0, label("go"), 1}, {1, label("done"), 2}}},
          {{2}, {}}},
         {0, 1, 2},
         {0, 1, 2}},
        {"fragments with an extra internal step merge",
         {{{0, fresh, 2}, {{0, label("go"), 1}, {1, label("done"), 2}}},
          {{1, fresh, fresh, 2}, {{0, label("go"), 1}, {1, tau, 2}, {2, label("done"), 3}}},
          {{2}, {}}},
         {0, 1, 2},
         {0, 0, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const LeafLts leaf = make_leaf(r.leaf);
        EXPECT_EQ(detail::compress_leaf(leaf).representative, r.compressed);
        // The same leaf goes through both quotients, so a row whose two vectors differ shows
        // exactly what treating tau as silent adds.
        const CompressedLeaf min = detail::minimise_sub_lts(leaf);
        EXPECT_EQ(min.representative, r.minimised);
        // One state kept per block that holds a listed state.
        std::set<LeafStateIndex> reps(r.minimised.begin(), r.minimised.end());
        // The distinct representatives give the expected size: {0, 0, 2} leaves the set {0, 2}, so
        // two states must remain.
        EXPECT_EQ(min.lts.size(), reps.size());
    }
    // A leaf without states must come out empty; there is no initial block to fall back on.
    EXPECT_EQ(detail::minimise_sub_lts(LeafLts{}).lts.size(), 0u);
}

// Only the ports are filled in. The steps under test come from the search LTS, so the leaf's own
// LTS stays default-constructed.
detail::StrategyLeaf leaf_with_ports(std::vector<detail::LeafPortInfo> ports) {
    detail::StrategyLeaf out;
    out.iface.ports = std::move(ports);
    return out;
}

std::map<std::string, detail::StrategyLeaf> two_leaves() {
    std::map<std::string, detail::StrategyLeaf> leaves;
    leaves.emplace("a", leaf_with_ports({{"p",
                                          frontend::syntax::PortDirection::Provides,
                                          {{"go", frontend::syntax::EventDirection::In},
                                           {"back", frontend::syntax::EventDirection::Out}}}}));
    leaves.emplace("b", leaf_with_ports({{"q",
                                          frontend::syntax::PortDirection::Requires,
                                          {{"ping", frontend::syntax::EventDirection::In}}}}));
    return leaves;
}

// 0 (initial) -api.go-> 1 -tau-> 2 -out.ping-> 3 -api.return-> 4; 4 -api.go-> 5 -api.return->
// 4; 4 -api.go-> 4. Stable: 0, 2 and 4.
search::SearchLts sub_lts() {
    search::SearchLts sub;
    // The label prefixes api and out are the boundary names the tests give to a.p and b.q, not the
    // names of the leaf ports themselves.
    const std::vector<std::tuple<std::uint64_t, const char*, std::uint64_t>> edges = {
        {0, "api.go", 1},     {1, "tau", 2},    {2, "out.ping", 3},   {3, "api.return", 4},
        {4, "api.go", 5},     {5, "api.return", 4}, {4, "api.go", 4}};
    for (const auto& [s, l, t] : edges)
        sub.transitions.push_back(lts::new_transition(s, l, t));
    // The transitions are pushed by hand, so the count has to be set by hand too. It must stay
    // above the highest id used, here 5.
    sub.num_states = 6;
    return sub;
}

using LocalEdge = std::tuple<std::uint32_t, std::string, std::uint32_t>;

// Labels are turned into text so that expectations don't depend on interned ids. The edges keep
// their order, so a comparison checks the order in which an expansion lists them as well.
std::vector<LocalEdge> local_edges(const LeafExpansion& e) {
    std::vector<LocalEdge> out;
    for (const LeafEdge& t : e.transitions)
        out.emplace_back(t.source, std::string(lts::label_text(t.label)), t.target);
    return out;
}

// Every stable state of the group's product is a state of the composite, whichever port the
// next step starts at: 2, which only `out` leaves, rests too (were it walked through, its step
// would run on inside the step before as one, its first label hidden).
TEST(RtcComplete, EveryStableStateRests) {
    const std::vector<std::uint64_t> stable = {0, 2, 4};
    // The second boundary leaves out api although the LTS still has api steps. Everything expected
    // below about states and edges holds for both, which shows that resting states don't depend on
    // the boundary.
    const std::vector<std::vector<detail::BoundaryPort>> boundaries = {
        {{"api", "a", "p"}, {"out", "b", "q"}}, {{"out", "b", "q"}}};
    for (const std::vector<detail::BoundaryPort>& boundary : boundaries) {
        SCOPED_TRACE(boundary.size());
        const std::optional<detail::StrategyLeaf> c =
            detail::check_rtc_complete(sub_lts(), stable, boundary, two_leaves(), false);
        ASSERT_TRUE(c.has_value());
        // The ports in boundary order under their boundary names, directions and events kept.
        ASSERT_EQ(c->iface.ports.size(), boundary.size());
        // The out port is last in both boundaries, so back() finds it whether there are two ports
        // or one.
        EXPECT_EQ(c->iface.ports.back().name, "out");
        EXPECT_EQ(c->iface.ports.back().direction, frontend::syntax::PortDirection::Requires);
        if (boundary.size() == 2) {
            EXPECT_EQ(c->iface.ports[0].name, "api");
            EXPECT_EQ(c->iface.ports[0].events.size(), 2u);
        }
        ASSERT_EQ(c->lts.size(), 3u);
        // Each composite state's record starts with the product state it came from. Composite
        // states 0, 1 and 2 are therefore product states 0, 2 and 4, and the indices used below
        // are the composite ones.
        EXPECT_EQ(c->lts.state(0)[0], 0u);
        EXPECT_EQ(c->lts.state(1)[0], 2u);
        EXPECT_EQ(c->lts.state(2)[0], 4u);
        EXPECT_EQ(c->initial, 0u);
        // Gives, for each local id of an expansion, the composite state it names, or no_leaf_state
        // for a point inside a step.
        auto locals = [&](LeafStateIndex s) {
            const LeafExpansion e = c->lts.expansion(s);
            return std::vector<LeafStateIndex>(e.local_states.begin(), e.local_states.end());
        };
        // Product path 0 -api.go-> 1 -tau-> 2 stops at 2 because that state is stable. Local 1 is
        // the unstable product state 1 and so has no leaf state, and local 2 is product state 2,
        // which is composite state 1.
        EXPECT_EQ(local_edges(c->lts.expansion(0)),
                  (std::vector<LocalEdge>{{0, "api.go", 1}, {1, "tau", 2}}));
        EXPECT_EQ(locals(0), (std::vector<LeafStateIndex>{0, no_leaf_state, 1}));
        // Starts at product state 2 and runs through 3 to 4, so the locals name composite state 1,
        // nothing, and composite state 2.
        EXPECT_EQ(local_edges(c->lts.expansion(1)),
                  (std::vector<LocalEdge>{{0, "out.ping", 1}, {1, "api.return", 2}}));
        EXPECT_EQ(locals(1), (std::vector<LeafStateIndex>{1, no_leaf_state, 2}));
        // A step back to the resting state itself is copied and stops the walk.
        EXPECT_EQ(local_edges(c->lts.expansion(2)),
                  (std::vector<LocalEdge>{
                      {0, "api.go", 1}, {0, "api.go", 0}, {1, "api.return", 0}}));
        // Both the direct api.go loop and the return from product state 5 lead to local 0. The
        // resting state gets no second local, which leaves two entries where the other expansions
        // have three.
        EXPECT_EQ(locals(2), (std::vector<LeafStateIndex>{2, no_leaf_state}));
    }
}

// A provides port bound to a leaf outside the group that sends out events gets a stand-in that
// sends them at once; one bound to an outer port, or one that sends nothing, does not.
TEST(RtcComplete, AtOnceStandIns) {
    const std::vector<std::uint64_t> stable = {0, 2, 4};
    std::map<std::string, detail::StrategyLeaf> leaves = two_leaves();
    leaves.emplace("c", leaf_with_ports({{"p",
                                          frontend::syntax::PortDirection::Provides,
                                          {{"go", frontend::syntax::EventDirection::In}}}}));
    const std::vector<detail::BoundaryPort> boundary = {{"__b_a_p", "a", "p", true},
                                                        {"__b_b_q", "b", "q", true},
                                                        {"__b_c_p", "c", "p", true},
                                                        {"api", "a", "p", false}};
    const std::optional<detail::StrategyLeaf> c =
        detail::check_rtc_complete(sub_lts(), stable, boundary, leaves, false);
    ASSERT_TRUE(c.has_value());
    std::vector<std::pair<std::string, bool>> ports;
    for (const detail::LeafPortInfo& p : c->iface.ports)
        ports.emplace_back(p.name, p.at_once);
    EXPECT_EQ(ports, (std::vector<std::pair<std::string, bool>>{{"__b_a_p", false},
                                                                {"__b_b_q", false},
                                                                {"__b_c_p", false},
                                                                {"api", false},
                                                                {"__c_a_p", true}}));
    EXPECT_EQ(detail::at_once_port_name("__b_a_b_p"), "__c_a_b_p");
}

TEST(RtcComplete, Refusals) {
    const std::vector<std::uint64_t> stable = {0};
    // A boundary is refused when it is empty or when any entry cannot be resolved, not just the
    // first: the second and fourth rows start with a valid port and fail on the next one.
    const std::vector<std::vector<detail::BoundaryPort>> refused = {
        {},
        {{"api", "a", "p"}, {"x", "b", "nope"}},
        {{"api", "z", "p"}},
        {{"api", "a", "p"}, {"x", "z", "q"}},
    };
    for (const auto& boundary : refused)
        EXPECT_FALSE(detail::check_rtc_complete(sub_lts(), stable, boundary, two_leaves(), false));
    // This boundary resolves against two_leaves(), as the last case below shows, so with an empty
    // leaf map it is the missing leaf that matters.
    const std::vector<detail::BoundaryPort> api = {{"api", "a", "p"}};
    EXPECT_FALSE(detail::check_rtc_complete(sub_lts(), stable, api, {}, false));
    // One stable state without steps rests alone.
    search::SearchLts single;
    // The LTS has no transitions to imply a state, so the count alone makes state 0 exist.
    single.num_states = 1;
    const std::optional<detail::StrategyLeaf> one =
        detail::check_rtc_complete(single, stable, api, two_leaves(), false);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->lts.size(), 1u);
    EXPECT_TRUE(one->lts.expansion(0).transitions.empty());
    // The one local is the resting state itself, present even when no edge mentions it.
    EXPECT_EQ(one->lts.expansion(0).local_states.size(), 1u);
}

// For the group a.b and a.d these routes hold each kind once: binding 4 crosses to c, binding 5
// stays inside, and a.b.q leads to the outer port api. Bindings between leaves are entered at both
// ends with the same number.
std::map<LeafPort, RouteTarget> group_routes() {
    std::map<LeafPort, RouteTarget> routes;
    routes.insert_or_assign(LeafPort{"a.b", "p"}, RouteTarget{RouteTarget::Leaf{"c", "p", 4}});
    routes.insert_or_assign(LeafPort{"a.b", "q"}, RouteTarget{RouteTarget::External{"api", 2, false}});
    routes.insert_or_assign(LeafPort{"a.b", "r"}, RouteTarget{RouteTarget::Leaf{"a.d", "r", 5}});
    routes.insert_or_assign(LeafPort{"a.d", "r"}, RouteTarget{RouteTarget::Leaf{"a.b", "r", 5}});
    routes.insert_or_assign(LeafPort{"c", "p"}, RouteTarget{RouteTarget::Leaf{"a.b", "p", 4}});
    return routes;
}

TEST(SubLts, RoutesAndBoundaryNames) {
    // The name is __b_, the leaf path with its dots turned into underscores, then the port. An
    // outer port keeps its own name instead, as api does below.
    EXPECT_EQ(detail::boundary_name("a.b.c", "p"), "__b_a_b_c_p");
    const std::map<LeafPort, RouteTarget> routes = group_routes();
    const detail::SubLtsTables sub = detail::build_sub_lts(routes, {"a.b", "a.d"});
    // Only ports that leave the group are listed, in the order of the route map. The two r ports
    // are bound to each other and so don't appear.
    EXPECT_EQ(sub.boundary, (std::vector<detail::BoundaryPort>{{"__b_a_b_p", "a.b", "p", true},
                                                               {"api", "a.b", "q", false}}));
    std::map<LeafPort, RouteTarget> want;
    // The route to c is cut and becomes an external one under the boundary name, with 0 in place
    // of binding number 4 and the last flag set to mark it as made by the cut.
    want.insert_or_assign(LeafPort{"a.b", "p"},
                          RouteTarget{RouteTarget::External{"__b_a_b_p", 0, false, true}});
    // Routes to an outer port or to another member are carried over unchanged, and c's own entry
    // is gone because c is outside the group.
    want.insert_or_assign(LeafPort{"a.b", "q"}, routes.at({"a.b", "q"}));
    want.insert_or_assign(LeafPort{"a.b", "r"}, routes.at({"a.b", "r"}));
    want.insert_or_assign(LeafPort{"a.d", "r"}, routes.at({"a.d", "r"}));
    EXPECT_EQ(sub.routes, want);
    // Leads back from a boundary name to the member port behind it, which works only while the
    // names are unique.
    EXPECT_EQ(sub.boundary_ports, (std::map<std::string, LeafPort>{{"__b_a_b_p", {"a.b", "p"}},
                                                                   {"api", {"a.b", "q"}}}));
    EXPECT_FALSE(sub.collision.has_value());
}

TEST(SubLts, BoundaryNamesThatCollideAreReported) {
    std::map<LeafPort, RouteTarget> routes;
    routes.insert_or_assign(LeafPort{"a.b", "p"}, RouteTarget{RouteTarget::Leaf{"c", "p", 1}});
    // The paths a.b and a_b differ only in the character that naming replaces, so port p of either
    // one becomes __b_a_b_p.
    routes.insert_or_assign(LeafPort{"a_b", "p"}, RouteTarget{RouteTarget::Leaf{"c", "q", 2}});
    const detail::SubLtsTables sub = detail::build_sub_lts(routes, {"a.b", "a_b"});
    ASSERT_TRUE(sub.collision.has_value());
    // The pair is reported in map order, where a.b sorts before a_b since a dot is the smaller
    // byte.
    EXPECT_EQ(sub.collision->first, (LeafPort{"a.b", "p"}));
    EXPECT_EQ(sub.collision->second, (LeafPort{"a_b", "p"}));
    EXPECT_EQ(sub.collision->name, "__b_a_b_p");
}

// Bindings between leaves as pairs of leaf paths, entered at both ends as the flattener does.
std::map<LeafPort, RouteTarget> bound_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::map<LeafPort, RouteTarget> routes;
    std::uint64_t binding = 0;
    for (const auto& [a, b] : pairs) {
        // Each pair gets a port name of its own, the same at both ends. With pairs a-b and b-c,
        // leaf b has p0 and p1; one shared name would let the second pair overwrite the first
        // route of b.
        const std::string port = fmt::format("p{}", binding);
        routes.insert_or_assign(LeafPort{a, port}, RouteTarget{RouteTarget::Leaf{b, port, binding}});
        routes.insert_or_assign(LeafPort{b, port}, RouteTarget{RouteTarget::Leaf{a, port, binding}});
        ++binding;
    }
    // Leaf a also has an outer port in every row, so the rows expecting no re-entry check that an
    // external route is not taken for a way back in.
    routes.insert_or_assign(LeafPort{"a", "api"}, RouteTarget{RouteTarget::External{"api", 9, false}});
    return routes;
}

// A group is left unfolded when leaves outside it join two of its members: a step could leave the
// group at one and come back at the other.
TEST(Fold, GroupsAStepCouldComeBackInto) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char* name;
        Pairs bindings;
        std::set<std::string> group;
        std::optional<std::array<const char*, 3>> reentry;
    };
    // Each re-entry lists the two members and then an outside leaf between them. For the chain
    // a-b-c-d with group a and d, the way runs through b and c, and the one named is b, the leaf
    // next to the first member. The row with a single member has b and c joined outside but no
    // second member to come back at, so it expects nothing.
    const Row rows[] = {
        {"a chain folded at its head", {{"a", "b"}, {"b", "c"}}, {"a", "b"}, std::nullopt},
        {"a chain folded at its ends", {{"a", "b"}, {"b", "c"}}, {"a", "c"},
         std::array{"a", "c", "b"}},
        {"through two outside leaves", {{"a", "b"}, {"b", "c"}, {"c", "d"}}, {"a", "d"},
         std::array{"a", "d", "b"}},
        {"a tree's two children", {{"a", "b"}, {"a", "c"}}, {"b", "c"}, std::array{"b", "c", "a"}},
        {"a subtree", {{"a", "b"}, {"b", "c"}, {"b", "d"}}, {"b", "c", "d"}, std::nullopt},
        {"members bound only to each other", {{"a", "b"}}, {"a", "b"}, std::nullopt},
        {"one member, two bindings to the outside", {{"a", "b"}, {"a", "c"}, {"b", "c"}},
         {"a"}, std::nullopt},
        {"apart, with nothing between", {{"a", "b"}, {"c", "d"}}, {"a", "c"}, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::optional<detail::GroupReentry> got =
            detail::group_reentry(bound_pairs(r.bindings), r.group);
        // This has to stop the row on a mismatch, since the lines below read both optionals once
        // got is known to be set.
        ASSERT_EQ(got.has_value(), r.reentry.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->first, (*r.reentry)[0]);
        EXPECT_EQ(got->second, (*r.reentry)[1]);
        EXPECT_EQ(got->through, (*r.reentry)[2]);
    }
}

TEST(Fold, TheCompositeStandsWhereTheGroupStood) {
    detail::SystemTables tables;
    // The leaves can stay empty because the checks look only at their paths, the routes and the
    // outer ports.
    for (const char* leaf : {"a.b", "a.d", "c"})
        tables.leaves.emplace(leaf, detail::StrategyLeaf{});
    tables.routes = group_routes();
    // One outer port leads into the group and one to c, so the fold must redirect the first and
    // leave the second alone.
    tables.outer_ports = {{"api", {"a.b", "q"}}, {"zz", {"c", "z"}}};
    const std::set<std::string> group = {"a.b", "a.d"};
    const detail::SubLtsTables sub = detail::build_sub_lts(tables.routes, group);
    // With and without the at-once stand-in of the port bound to c, which leads where it leads.
    for (const bool stand_in : {false, true}) {
        SCOPED_TRACE(stand_in);
        detail::StrategyLeaf composite;
        if (stand_in)
            composite.iface.ports.push_back(
                {"__c_a_b_p", frontend::syntax::PortDirection::Provides, {}, true});
        const detail::SystemTables out =
            detail::fold_tables(tables, group, "X", sub.boundary, composite);
        std::vector<std::string> leaves;
        for (const auto& [path, leaf] : out.leaves)
            leaves.push_back(path);
        // The paths come out of an ordered map, where upper-case X sorts before c.
        EXPECT_EQ(leaves, (std::vector<std::string>{"X", "c"}));
        // The cut is undone here: X's boundary port takes over the route a.b.p had to c.p, with
        // its number 4, and c.p now points back at X. Binding 5 was inside the group and
        // disappears.
        std::map<LeafPort, RouteTarget> want;
        want.insert_or_assign(LeafPort{"X", "__b_a_b_p"},
                              RouteTarget{RouteTarget::Leaf{"c", "p", 4}});
        if (stand_in)
            want.insert_or_assign(LeafPort{"X", "__c_a_b_p"},
                                  RouteTarget{RouteTarget::Leaf{"c", "p", 4}});
        want.insert_or_assign(LeafPort{"X", "api"},
                              RouteTarget{RouteTarget::External{"api", 2, false}});
        want.insert_or_assign(LeafPort{"c", "p"},
                              RouteTarget{RouteTarget::Leaf{"X", "__b_a_b_p", 4}});
        EXPECT_EQ(out.routes, want);
        EXPECT_EQ(out.outer_ports,
                  (std::map<std::string, LeafPort>{{"api", {"X", "api"}}, {"zz", {"c", "z"}}}));
    }
}

// Groups whose composite could not stand for them stay as they are, the report saying why: a step
// that goes on inside the group after it answered a caller outside it (here an out event queued
// for a member that waited for another call, delivered only after the answer), and an out event
// that leaves the group outside any call ahead of one that stays inside, which the composite
// would deliver second.
TEST(Fold, GroupsACompositeCannotStandForStayUnfolded) {
    // The call runs from x to m, on to n and on to q, and q then sends ev to m, which is still
    // waiting for n. With m, n and q grouped, x is the outside caller that gets its answer first.
    const char* const queued_past_the_answer = R"(
interface IA { in void a(); behaviour { on a: {} } }
interface IQ { in void call(); behaviour { on call: {} } }
interface IE { out void ev(); behaviour { on optional: ev; } }
component X { provides IA o; requires IQ m; behaviour { on o.a(): m.call(); } }
component M {
  provides IQ p;
  requires IQ n;
  requires IE q;
  behaviour { on p.call(): n.call(); on q.ev(): {} }
}
component N { provides IQ p; requires IQ q; behaviour { on p.call(): q.call(); } }
component Q { provides IQ p; provides IE e; behaviour { on p.call(): e.ev(); } }
component Top {
  provides IA o;
  system { X x; M m; N n; Q q; o <=> x.o; x.m <=> m.p; m.n <=> n.p; n.q <=> q.p; m.q <=> q.e; }
}
)";
    // One tick from the outer port t makes m send away.ev to l and then home.ev to n. With m and n
    // grouped, the first leaves the group and the second stays inside.
    const char* const out_ahead_of_in = R"(
interface IA { in void a(); behaviour { on a: {} } }
interface IE { out void ev(); behaviour { on optional: ev; } }
interface IT { in void poke(); out void tick(); behaviour { on poke: {} on optional: tick; } }
component M {
  provides IE away;
  provides IE home;
  requires IT t;
  behaviour { on t.tick(): { away.ev(); home.ev(); } }
}
component L { provides IA o; requires IE r; behaviour { on o.a(): {} on r.ev(): {} } }
component N { provides IA o; requires IE r; behaviour { on o.a(): {} on r.ev(): {} } }
component Top {
  provides IA o1;
  provides IA o2;
  requires IT t;
  system { M m; L l; N n; o1 <=> l.o; o2 <=> n.o; t <=> m.t; l.r <=> m.away; n.r <=> m.home; }
}
)";
    // l1 calls l2, which sends ev back inside every second call.
    const char* const sent_back = R"(
interface IA { in void go(); behaviour { on go: {} } }
interface IB { in void go(); out void ev(); behaviour { on go: ev; on go: {} } }
component H { provides IA api; requires IA next; behaviour { on api.go(): next.go(); } }
component M {
  provides IA api;
  requires IB next;
  behaviour { bool seen = false; on api.go(): next.go(); on next.ev(): seen = !seen; }
}
component T { provides IB api; behaviour { bool b = false; on api.go(): { if (b) api.ev(); b = !b; } } }
component Top {
  provides IA api;
  system { H l0; M l1; T l2; api <=> l0.api; l0.next <=> l1.api; l1.next <=> l2.api; }
}
)";
    const struct {
        const char* text;
        std::set<std::string> group;
        // Compared word for word with what the fold reports, so changing a message in the fold
        // means changing it here.
        const char* why;
    } rows[] = {
        {sent_back,
         {"l0", "l1"},
         "l1 calls l2 outside the group, which sends out events back during the call"},
        {queued_past_the_answer,
         {"m", "n", "q"},
         "a step of the group does not end where it answers a caller outside it"},
        {out_ahead_of_in,
         {"m", "n"},
         "a step of the group sends an out event out of it ahead of one that stays inside"},
    };
    corvane::test::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto f = testing::flatten_text(dir, row.text, "Top");
        ASSERT_TRUE(f->flat.has_value());
        lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, {});
        ASSERT_TRUE(cache.ok()) << cache.error().message;
        const detail::SystemTables tables = detail::system_tables(*f->flat, *cache);
        detail::InterfaceTables interfaces;
        // Declared outside the callback that fills it by reference, so it has to outlive the call
        // to hier_fold.
        std::vector<std::string> said;
        detail::FoldReport report;
        report.unfolded = [&](const std::string& why) { said.push_back(why); };
        const detail::SystemTables out = detail::hier_fold(
            tables, interfaces, row.group, "__composite", detail::FoldOptions{}, report);
        // Exactly one reason is expected, so a second report for the same group fails the row too.
        EXPECT_EQ(said, std::vector<std::string>{row.why});
        std::vector<std::string> leaves;
        for (const auto& [path, leaf] : out.leaves)
            leaves.push_back(path);
        std::vector<std::string> before;
        for (const auto& [path, leaf] : tables.leaves)
            before.push_back(path);
        // A refused fold must hand back the same leaf paths and routes, with no __composite among
        // them and no half-done redirection.
        EXPECT_EQ(leaves, before);
        EXPECT_EQ(out.routes, tables.routes);
    }
}

// Out events of a callee outside the group that come inside the calls of a member, and those that
// do not.
TEST(Fold, CalleesThatSendBackDuringACall) {
    // IB allows ev during a call, on its own, or not at all, so one interface fits every callee
    // below and the verdict has to come from the behaviour of C.
    const char* const interfaces = R"(
interface IA { in void go(); behaviour { on go: {} } }
interface IB { in void go(); out void ev(); behaviour { on go: ev; on go: {} on optional: ev; } }
interface IT { out void tick(); behaviour { on optional: tick; } }
component H { provides IA api; requires IB next; behaviour { on api.go(): next.go(); on next.ev(): {} } }
)";
    const struct {
        const char* what;
        // The rest of component C's body after its provides port, pasted into the model text built
        // below.
        const char* callee;
        std::set<std::string> group;
        std::optional<std::pair<std::string, std::string>> want; // member, callee
    } rows[] = {
        {"inside a call", "behaviour { on api.go(): api.ev(); }", {"h"}, std::pair("h", "c")},
        {"only on its own", "requires IT t; behaviour { on api.go(): {} on t.tick(): api.ev(); }",
         {"h"}, std::nullopt},
        {"never", "behaviour { on api.go(): {} }", {"h"}, std::nullopt},
        {"inside the group", "behaviour { on api.go(): api.ev(); }", {"h", "c"}, std::nullopt},
    };
    corvane::test::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A callee that requires IT needs an outer port t on Top and a binding to it. Both are
        // added only then, as the other callees have no port t to bind.
        const bool ticks = std::string_view(row.callee).find("IT t") != std::string_view::npos;
        const std::string text = std::string(interfaces) + "component C { provides IB api; " +
                                 row.callee + " }\ncomponent Top { provides IA api; " +
                                 (ticks ? "requires IT t; " : "") +
                                 "system { H h; C c; api <=> h.api; h.next <=> c.api; " +
                                 (ticks ? "t <=> c.t; " : "") + "} }\n";
        const auto f = testing::flatten_text(dir, text, "Top");
        ASSERT_TRUE(f->flat.has_value());
        lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, {});
        ASSERT_TRUE(cache.ok()) << cache.error().message;
        // The first and last rows use the same callee and differ only in the group: once c is a
        // member too, its events stay inside and nothing is reported.
        const std::optional<detail::CalleeSendsBack> found =
            detail::callee_sends_back(detail::system_tables(*f->flat, *cache), row.group);
        ASSERT_EQ(found.has_value(), row.want.has_value());
        if (found) {
            EXPECT_EQ(found->member, row.want->first);
            EXPECT_EQ(found->callee, row.want->second);
        }
    }
}

TEST(Incremental, ProbeGroup) {
    const std::vector<std::string> leaves = {"top.a", "top.b", "top.c"};
    // Names are split at commas, trimmed of spaces, tabs and newlines, and kept only if they are
    // known leaves; repeats and empty pieces vanish. A semicolon does not split, so top.a;top.b is
    // one unknown name and gives an empty group.
    const std::vector<std::pair<const char*, std::set<std::string>>> rows = {
        {" top.a , top.b", {"top.a", "top.b"}},
        {"top.a,top.a", {"top.a"}},
        {"top.a,nothing,,", {"top.a"}},
        {"top.a;top.b", {}},
        {"\ttop.c\n,top.b ", {"top.b", "top.c"}},
    };
    for (const auto& [probe, want] : rows)
        EXPECT_EQ(detail::probe_group(probe, leaves), want) << probe;
}

TEST(Hierarchical, PrefixesDeepestFirstThenBytewise) {
    using Paths = std::vector<std::string>;
    // A prefix counts once at least two leaves lie below it, so a.x and b.y give none. Deeper
    // prefixes come first, which puts a.q and b.c ahead of a and b. Prefixes end at a dot: ab.x
    // lies under ab and not under a, and at equal depth a sorts before ab whatever the input
    // order.
    const std::vector<std::pair<Paths, Paths>> rows = {
        {{"a.b.c", "a.b.d", "a.e"}, {"a.b", "a"}},
        {{"a.b.c", "a.b.d"}, {"a.b", "a"}},
        {{"x", "y"}, {}},
        {{"a.x", "b.y"}, {}},
        {{"ab.x", "a.y", "a.z", "ab.w"}, {"a", "ab"}},
        {{"b.c.x", "b.c.y", "a.q.x", "a.q.y"}, {"a.q", "b.c", "a", "b"}},
    };
    for (const auto& [paths, want] : rows)
        EXPECT_EQ(detail::hierarchy_prefixes(paths), want);
}

} // namespace
} // namespace corvane::compose::fold_test

// The system driver: the routes it prepares for several leaves, the enumeration of deferred
// orders, and what a one-leaf replay leaves in the system context.
#include "replay/cascade/system_leaves.h"

#include "cascade_fixture.h"

#include "lib/test_support.h"
#include "replay/cascade/detail/reproject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvane::replay::cascade {
namespace {

using testing::leaf_route;
using testing::out_route;

// Pins down the steps behind a system replay: stepping through lists of choices, trying deferred
// orders until one replays, mapping leaf ports to routes, and turning a leaf's labels and state
// entries into the system's. The order tests need no model: a scripted cascade notes the choice
// list of each call and writes back the count and widths from which the enumeration works out the
// next list. The route and single-leaf tests load fixture models and compare the resulting maps or
// contexts, while the reprojection tests use entries built by hand.
TEST(ChoiceOdometer, AdvancesTheLastDigitThatCanGrowAndCutsAfterIt) {
    // An absent `next` means that no further list exists; such a row checks the return value alone
    // and leaves open what the call did to `choices`.
    struct Case {
        std::vector<std::uint64_t> choices;
        std::vector<std::uint64_t> widths;
        std::optional<std::vector<std::uint64_t>> next;
    };
    // Read a list as a number whose digits each have their own base. In {0, 2} with widths {2, 3}
    // the last digit is at its top, so the first grows to 1 and the rest is cut, giving {1}. In
    // {1, 2} both digits are at their top, so nothing follows.
    const std::vector<Case> cases{
        {{0, 0}, {2, 3}, std::vector<std::uint64_t>{0, 1}},
        {{0, 2}, {2, 3}, std::vector<std::uint64_t>{1}},
        {{1, 2}, {2, 3}, std::nullopt},
        {{0, 0}, {2}, std::vector<std::uint64_t>{1}}, // beyond the widths: width 0
        {{}, {}, std::nullopt},
        {{0}, {1}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> choices = c.choices;
        const bool advanced = advance_choice_odometer(choices, c.widths);
        EXPECT_EQ(advanced, c.next.has_value());
        if (c.next) {
            EXPECT_EQ(choices, *c.next);
        }
    }
}

// A cascade that always fails, reporting `count` choice points of `widths`; it records the
// choice list of every call and succeeds on call `succeed_at` (0: never).
struct ScriptedCascade {
    ScriptedCascade(std::uint64_t points, std::vector<std::uint64_t> point_widths,
                    bool ambiguous = false, std::size_t success = 0)
        : count(points), widths(std::move(point_widths)), ambiguous_first(ambiguous),
          succeed_at(success) {}
    std::uint64_t count = 0;
    std::vector<std::uint64_t> widths;
    bool ambiguous_first = false;
    std::size_t succeed_at = 0;
    // Holds the lists as they came in, so its size is also the number of runs made.
    std::vector<std::vector<std::uint64_t>> calls;

    // Count and widths are written back before the outcome is decided, so a failing run still
    // tells the enumeration where it can go next.
    engine::ReplayResult operator()(ChoiceRun& run, bool& ambiguous) {
        calls.push_back(run.choices);
        run.count = count;
        run.widths = widths;
        // Later calls leave the flag as the caller passed it, so an ambiguous verdict can come
        // from the first run alone.
        if (calls.size() == 1)
            ambiguous = ambiguous_first;
        // The call is already recorded here, so the size is at least 1 and a `succeed_at` of 0
        // can't match.
        if (calls.size() == succeed_at)
            return RenderedTrace{};
        return render_failure_from_string("fail " + std::to_string(calls.size()));
    }
};

// The six calls are the 2 * 3 combinations. The empty list stands for {0, 0}, and the missing
// second digit of {1} counts as 0, which is why {1, 1} follows it. The numbered message tells the
// first run's failure from the sixth's.
TEST(DeferOrders, EnumeratesEveryChoiceListAndKeepsTheFirstFailure) {
    ScriptedCascade script{2, {2, 3}};
    // The lambda refers to the script instead of handing it over, so the calls end up in the
    // object that is inspected below.
    const engine::ReplayResult result =
        enumerate_defer_orders([&](ChoiceRun& r, bool& a) { return script(r, a); });
    const std::vector<std::vector<std::uint64_t>> want{{}, {0, 1}, {0, 2}, {1}, {1, 1}, {1, 2}};
    EXPECT_EQ(script.calls, want);
    ASSERT_TRUE(std::holds_alternative<RenderFailure>(result));
    EXPECT_EQ(std::get<RenderFailure>(result).message, "fail 1");
}

TEST(DeferOrders, StopsAtOnceWithoutChoicePointsAndAtTheRunBound) {
    ScriptedCascade none{0, {}};
    enumerate_defer_orders([&](ChoiceRun& r, bool& a) { return none(r, a); });
    EXPECT_EQ(none.calls.size(), 1u);

    // The width must not fall below the run bound, or the choices would run out before the bound
    // is what stops the enumeration.
    ScriptedCascade wide{1, {100000}};
    enumerate_defer_orders([&](ChoiceRun& r, bool& a) { return wide(r, a); });
    EXPECT_EQ(wide.calls.size(), kMaxDeferOrderRuns);
    // The first run gets the empty list, which counts as choice 0, so run n carries {n - 1}.
    EXPECT_EQ(wide.calls.back(), (std::vector<std::uint64_t>{kMaxDeferOrderRuns - 1}));
}

TEST(DeferOrders, ReturnsTheFirstSuccessAndRewritesAnAmbiguousFirstFailure) {
    // The runs get {}, {0, 1} and {0, 2}; the third succeeds, and the combinations that begin with
    // 1 are not tried.
    ScriptedCascade third{2, {2, 3}, false, 3};
    const engine::ReplayResult ok =
        enumerate_defer_orders([&](ChoiceRun& r, bool& a) { return third(r, a); });
    EXPECT_TRUE(std::holds_alternative<RenderedTrace>(ok));
    EXPECT_EQ(third.calls.size(), 3u);

    // Without choice points there is a single run, so the rewritten text comes from the flag and
    // still ends with that run's own message.
    ScriptedCascade ambiguous{0, {}, true};
    const engine::ReplayResult rewritten =
        enumerate_defer_orders([&](ChoiceRun& r, bool& a) { return ambiguous(r, a); });
    ASSERT_TRUE(std::holds_alternative<RenderFailure>(rewritten));
    const RenderFailure& failure = std::get<RenderFailure>(rewritten);
    EXPECT_EQ(failure.message,
              "defer-order-artifact: trace discharges cross-leaf defers out of global FIFO order "
              "(global FIFO dropped as too expensive); underlying: fail 1");
    EXPECT_FALSE(failure.mid_rtc);
}

// Returns everything written to `f` so far; the caller keeps ownership and closes it.
std::string read_all(std::FILE* f) {
    // The writer left the position at the end, and C requires a repositioning call between writing
    // to a stream and reading from it.
    std::rewind(f);
    std::string out;
    char buf[4096];
    std::size_t n = 0;
    // A short read is appended by its real length; zero ends the loop, at the end of the file or
    // on a read error alike.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

TEST(LeafMaps, InjectedPortsReachTheirProviderAndForeignPortsGoOut) {
    auto sys = testing::load_system(testing::fixture_path("injected.tvn"), "Inj");
    ASSERT_TRUE(sys->flat);
    std::FILE* debug = std::tmpfile();
    ASSERT_NE(debug, nullptr);
    auto prepared = prepare_leaf_maps(*sys->system, *sys->flat, true, debug);
    // Has to come before the close, because a file from tmpfile is deleted when it is closed.
    const std::string lines = read_all(debug);
    std::fclose(debug);
    ASSERT_TRUE(std::holds_alternative<LeafMaps>(prepared));
    const LeafMaps& maps = std::get<LeafMaps>(prepared);

    const RouteMap want{
        // The wildcard-bound provider answers the injected port that reaches it.
        {{"l", "sink"}, leaf_route("u", "lg")},
        {{"o", "p"}, out_route("two")},
        // Not injected: out under the foreign port, even with a provider of its interface.
        {{"o", "plain"}, out_route("sut.f.box")},
        {{"u", "lg"}, leaf_route("l", "sink")},
        {{"u", "p"}, out_route("one")},
    };
    // Compares the whole map, so a surplus route fails the test just as a missing one does.
    EXPECT_EQ(maps.routes, want);
    EXPECT_EQ(maps.leaf_contexts.size(), 3u);
    EXPECT_EQ(maps.leaf_states.size(), 3u);
    // The counter is held by shared pointer, so this asks for the very same counter in each leaf,
    // not for equal counts.
    for (const auto& [path, ctx] : maps.leaf_contexts)
        EXPECT_EQ(ctx.extension_hops, sys->system->extension_hops) << path;

    // Flattening binds the injected port to the provider: the debug lines show the leaf routes,
    // and the one foreign route left is the plain port's.
    const std::string ports =
        "inj-dbg: leaf=l port=sink dir=Provides routed=Some(Leaf { inst: \"u\", inner_port: "
        "\"lg\" })\n"
        "inj-dbg: leaf=o port=p dir=Provides routed=Some(External { outer_port: \"two\", "
        "binding_idx: 1, is_foreign: false })\n"
        "inj-dbg: leaf=o port=plain dir=Requires routed=Some(External { outer_port: \"f.box\", "
        "binding_idx: 3, is_foreign: true })\n"
        "inj-dbg: leaf=u port=p dir=Provides routed=Some(External { outer_port: \"one\", "
        "binding_idx: 0, is_foreign: false })\n"
        "inj-dbg: leaf=u port=lg dir=Requires routed=Some(Leaf { inst: \"l\", inner_port: "
        "\"sink\" })\n";
    EXPECT_EQ(lines, ports + "inj-dbg: key=(\"o\", \"plain\") inj_iface=None providers=[]\n");
}

// Here `boxed` must be absent from the leaf maps and yet turn up among the far ports, so that it
// is covered by one side and not by both.
TEST(LeafMaps, AComponentWithoutBehaviourOnAnOuterPortIsLeftToItsInterface) {
    auto sys = testing::load_system(testing::fixture_path("pair.tvn"), "Pair");
    ASSERT_TRUE(sys->flat);
    auto prepared = prepare_leaf_maps(*sys->system, *sys->flat, false, nullptr);
    ASSERT_TRUE(std::holds_alternative<LeafMaps>(prepared));
    const LeafMaps& maps = std::get<LeafMaps>(prepared);
    // `boxed` reaches no leaf: the cascade has no entry for it, and its interface runs it.
    EXPECT_EQ(maps.outer_ports.count("top") + maps.outer_ports.count("extra"), 2u);
    EXPECT_FALSE(maps.outer_ports.contains("boxed"));
    // The predicate tells which outer ports the leaf maps already cover; the one it rejects comes
    // back with the instance and port behind it, `f` and `box`.
    const std::vector<compose::OuterInterface> far = detail::far_port_interfaces(
        *sys->system, [&](const std::string& port) { return maps.outer_ports.contains(port); });
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0].port, "boxed");
    EXPECT_EQ(far[0].far_instance, "f");
    EXPECT_EQ(far[0].far_port, "box");
}

TEST(SingleLeaf, TheSystemContextKeepsItsStateAndSharesOnlyTheHopCounter) {
    auto sys = testing::load_system(testing::fixture_path("room.tvn"), "Room");
    ASSERT_TRUE(sys->system);
    model::ModelContext& system = *sys->system;
    // The replay works on `system` by reference, so its state is copied first to have something to
    // compare with.
    const model::ModelContext before = system;
    engine::ReplaySession rs(system);
    const std::vector<std::string> trace{"wall.flip", "wall.return"};
    const engine::ReplayResult result = cascade_system_leaves(
        rs, sys->loaded, system, trace, {}, [](auto&&...) { return std::nullopt; });
    ASSERT_TRUE(std::holds_alternative<RenderedTrace>(result));
    EXPECT_EQ(system.core, before.core);
    // The copy shares the counter's pointer, so this holds even if the replay counted hops; it
    // would fail if the counter were replaced.
    EXPECT_EQ(system.extension_hops, before.extension_hops);
    EXPECT_EQ(system.port_states, before.port_states);
    EXPECT_EQ(system.port_values, before.port_values);
    EXPECT_EQ(system.slot_values, before.slot_values);
    EXPECT_EQ(system.queues, before.queues);
    EXPECT_TRUE(system.defer_queue.empty());
    EXPECT_TRUE(system.foreign_bound_ports.empty());
}

TEST(Reproject, LabelsTakeTheOuterPortAndTheLeafPath) {
    // With this map `<external>.p.a` becomes `<external>.P.a`, while `x` has no entry and stays. A
    // label whose first part is `sut` gets the leaf's path after it, and other labels pass
    // unchanged.
    const NameMap inner_to_outer{{"p", "P"}, {"q", "sut.f.q"}};
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<external>.p.a", "<external>.P.a"},
        {"<external>.q.r", "<external>.sut.f.q.r"},
        {"<external>.x.a", "<external>.x.a"},
        {"<external>.a", "<external>.a"},
        {"<external>.", "<external>."},
        {"", ""},
        {"sut", "sut.leaf"},
        {"sut.p.a", "sut.leaf.p.a"},
        {"sut.", "sut.leaf."},
        {"p.a", "p.a"},
        {"<match>", "<match>"},
    };
    for (const auto& [label, want] : cases)
        EXPECT_EQ(detail::reproject_label(label, "leaf", inner_to_outer), want) << label;
}

TEST(Reproject, PortPairsGoAfterTheLeadingDottedVariablesOfTheLeafEntry) {
    // The first entry belongs to a port and the other two share the leaf's path, which shows that
    // the pairs go into the first match alone.
    std::vector<StateEntry> entries{
        {{"sut", "f", "q"}, {StateBinding{"v", "1"}, StateQueued{"q", "e"}}},
        {{"sut", "leaf"}, {StateBinding{"r.x", "2"}, StateBinding{"own", "3"}}},
        {{"sut", "leaf"}, {StateBinding{"second", "4"}}},
    };
    const std::vector<detail::DottedName> paths{{{"sut", "f", "q"}, "q"}};
    const std::vector<detail::PortPair> pairs = detail::collect_port_pairs(entries, paths);
    // The binding `v` takes the port's name as prefix and becomes `q.v`; the queued event gives no
    // pair.
    EXPECT_EQ(pairs, (std::vector<detail::PortPair>{{"q.v", "1"}}));
    detail::insert_port_pairs(entries, "leaf", pairs);
    // `r.x` is dotted and stays in front, `own` is not and ends the leading run, so `q.v` lands
    // between them.
    EXPECT_EQ(entries[1].vars, (std::vector<StateVar>{StateBinding{"r.x", "2"},
                                                      StateBinding{"q.v", "1"},
                                                      StateBinding{"own", "3"}}));
    EXPECT_EQ(entries[2].vars, (std::vector<StateVar>{StateBinding{"second", "4"}}));
}

TEST(Reproject, SortsByLifelineOrderOnlyWhenEveryPathIsALifeline) {
    // Keys are entry paths joined with dots, so the path {"sut", "a"} is looked up as `sut.a`.
    const detail::LifelineOrder order{{"P", {0, 0}}, {"sut.a", {1, 2}}, {"R", {2, 3}}};
    std::vector<StateEntry> entries{{{"R"}, {}}, {{"sut", "a"}, {}}, {{"P"}, {}}};
    detail::sort_by_lifeline_order(entries, order);
    EXPECT_EQ(entries[0].path, std::vector<std::string>{"P"});
    EXPECT_EQ(entries[2].path, std::vector<std::string>{"R"});
    // `zz` has no place in the order, so even `R` and `P`, which do, must stay where they are.
    std::vector<StateEntry> unknown{{{"R"}, {}}, {{"zz"}, {}}, {{"P"}, {}}};
    const std::vector<StateEntry> kept = unknown;
    detail::sort_by_lifeline_order(unknown, order);
    EXPECT_EQ(unknown, kept);
}

} // namespace
} // namespace corvane::replay::cascade

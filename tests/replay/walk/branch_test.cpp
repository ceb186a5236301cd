// The branch choice over hand-made branch states, the walker's entries, and the comparisons and
// queries of the walk records.
#include "replay/walk/walker.h"

#include "walk_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::replay::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Where a branch state stands, and what the walk of it gives there (trace {"zz.foo"}, a label
// of no port of the model):
enum Node : walk::NodeId {
    // The ids leave gaps because branch_graph uses the numbers just after a node as targets for
    // its edges, for example 21 for Q and 31 for M. A node put too close would share an id with
    // such a target and change what the walk finds there.
    S = 10,    // a boundary: ends unmarked with the node's snapshot
    S2 = 11,   // another boundary
    Q = 20,    // a "<queue-full>" edge: ends with that marker
    M = 30,    // an in event only: the foreign label is left to the engine, "<match>"
    Mid = 40,  // nothing at all: stuck inside the step (a mid-step failure)
    Brk = 50,  // a dispatch node without any edge: a failure outside the step
    Elig = 60, // two in events: at the end of the trace, an eligible choice
    // Elig's edges already lead to 61 and 62, so 63 is the first free id after it; the edges of
    // Elig2 lead to 64 and 65.
    Elig2 = 63,
};

Graph branch_graph() {
    Graph g;
    // The snapshot of a boundary reads rec(id), so a walk ending at S reports rec(10) whatever
    // state it was given. Q, M and the two Elig nodes have no snapshot, and there the state passed
    // to at() shows up in the outcome.
    g.snap(0).snap(S).snap(S2);
    g.edge(Q, "<queue-full>", Q + 1);
    g.edge(M, "p.req", M + 1);
    g.edge(Elig, "p.req", Elig + 1).edge(Elig, "q.req", Elig + 2);
    // Both Elig nodes have q.req, so uniting their lists must give three labels, not four.
    g.edge(Elig2, "q.req", Elig2 + 1).edge(Elig2, "p.poke", Elig2 + 2);
    // The dispatch entry announces r.note, but no edge leaves the node to carry it.
    g.dispatch[Brk] = {walk::NodeDispatch{walk::PortEvent{"r", "note"}, false, {}}};
    return g;
}

// The default state 99 equals no snapshot and no hop state of the cases, so it would stand out if
// it leaked into a result. `consumed` is the number of trace entries the branch has used before
// the choice begins.
walk::WalkState at(walk::NodeId node, std::vector<walk::WalkStep> hops, std::uint32_t state = 99,
                   std::size_t consumed = 0) {
    walk::WalkState w;
    w.hops = std::move(hops);
    w.current = node;
    w.state = rec(state);
    w.consumed = consumed;
    // The event has to be the one that the dispatch entry of Brk names in branch_graph.
    if (node == Brk)
        w.qp.push_back({"r", "note"});
    return w;
}

// `state` is recorded with the hop and is separate from the state at() gives the walk. Merged
// outcomes take their state from hops, which is why the merge cases set it by hand.
walk::WalkStep obs(std::string label, std::uint32_t state = 1) {
    return hop(std::move(label), rec(state), walk::StepKind::observable(), 1);
}
walk::WalkStep queued(std::string label) {
    return hop(std::move(label), rec(1), walk::StepKind::queue_in(), 1);
}

// Graph and budget are built anew for each call, so no case is affected by what another has spent.
// The branch states are moved into the walker, and "silent-split" comes back as part of the
// failure messages.
walk::WalkOutcome choose(const model::ModelContext& ctx, std::vector<walk::WalkState> states,
                         std::vector<std::string> trace = {"zz.foo"}) {
    Graph g = branch_graph();
    const walk::WalkEnv env = g.env(ctx);
    walk::WalkBudget budget;
    return walk::choose_branch(env, trace, false, std::move(states), "silent-split", budget);
}

// The count is 1 both for Brk beside S and for Brk beside Mid, so neither a good outcome nor a
// diverging branch adds to it when a branch is broken.
const std::string nondet1 =
    "1 trace-consistent silent-split branches — genuine non-determinism (§6.2/§9.1b)";
const std::string nondet2 =
    "2 trace-consistent silent-split branches — genuine non-determinism (§6.2/§9.1b)";

// mid_rtc tells two kinds of failure apart. When no branch gets through the step, the text names
// the number of branches and the flag is set; a failure outside the step prevails over its
// neighbour, even a good one, and leaves the flag clear.
TEST(ChooseBranch, FailuresOfTheBranches) {
    const model::ModelContext ctx = walked_model();
    struct Case {
        const char* what;
        std::vector<walk::NodeId> nodes;
        std::string message;
        bool mid_rtc;
    } cases[] = {
        {"no branch", {}, "trace diverges from all 0 silent-split branches", true},
        {"every branch diverges inside the step", {Mid, Mid},
         "trace diverges from all 2 silent-split branches", true},
        {"a broken branch beside a good one", {Brk, S}, nondet1, false},
        {"a broken branch beside a diverging one", {Brk, Mid}, nondet1, false},
    };
    for (const Case& c : cases) {
        std::vector<walk::WalkState> states;
        // The branches of a case share the same single hop, so the node alone decides how they
        // fare.
        for (const walk::NodeId n : c.nodes)
            states.push_back(at(n, {obs("p.req")}));
        const walk::WalkOutcome o = choose(ctx, std::move(states));
        // The checks below dereference o.failure, so the case must stop here if the choice
        // succeeded.
        ASSERT_TRUE(o.failed()) << c.what;
        EXPECT_EQ(o.failure->message, c.message) << c.what;
        EXPECT_EQ(o.failure->mid_rtc, c.mid_rtc) << c.what;
        EXPECT_THAT(o.failure->alternatives, IsEmpty()) << c.what;
        EXPECT_TRUE(std::get<std::string>(o.failure->detail) == c.message) << c.what;
    }
}

// Each case is a pair of branches from which one outcome must come. They carry the states 1 and 2,
// so the state of the result tells which branch was taken; a branch ending at S shows rec(10)
// instead.
TEST(ChooseBranch, MarkerFiltersAndPreferenceOrder) {
    const model::ModelContext ctx = walked_model();
    struct Case {
        const char* what;
        std::vector<walk::WalkState> states;
        std::optional<std::string> marker;
        std::vector<std::string> hops;
        model::StateRecord state;
        std::vector<std::string> trace = {"zz.foo"};
    };
    const walk::WalkStep h = obs("p.req");
    std::vector<Case> cases;
    // The hops are equal, so the markers alone decide: "<match>" from M loses to "<queue-full>"
    // from Q.
    cases.push_back({"a match gives way to a verdict",
                     {at(M, {h}, 1), at(Q, {h}, 2)}, "<queue-full>", {"p.req@1:Observable"},
                     rec(2)});
    cases.push_back({"a match gives way to an unmarked end",
                     {at(M, {h}, 1), at(S, {h}, 2)}, std::nullopt, {"p.req@1:Observable"},
                     rec(S)});
    cases.push_back({"a verdict the trace does not claim gives way to an unmarked end",
                     {at(S, {h}, 1), at(Q, {h}, 2)}, std::nullopt, {"p.req@1:Observable"},
                     rec(S)});
    {
        // These are the two branches of the case above. Only claimed_verdict differs, and it turns
        // the result from S with rec(10) to Q with rec(2).
        std::vector<walk::WalkState> claiming = {at(S, {h}, 1), at(Q, {h}, 2)};
        for (walk::WalkState& w : claiming)
            w.claimed_verdict = "<queue-full>";
        cases.push_back({"an unmarked end gives way to the verdict the trace claims",
                         std::move(claiming), "<queue-full>", {"p.req@1:Observable"}, rec(2)});
    }
    // The trace has two entries, of which the first branch has used one and the second both.
    // Progress through the trace outranks the preference for shorter hops, by which the first
    // branch would have won.
    cases.push_back({"a verdict that cuts the trace short gives way to one that follows it further",
                     {at(Q, {h}, 1, 1), at(Q, {h, obs("q.req")}, 2, 2)}, "<queue-full>",
                     {"p.req@1:Observable", "q.req@1:Observable"}, rec(2),
                     {"zz.foo", "zz.bar"}});
    // Both branches have used the single entry of the default trace, so neither cuts it short.
    // Elig has no snapshot, hence the outcome keeps the rec(2) given to at().
    cases.push_back({"a verdict the trace does not claim gives way to the trace's end in a run",
                     {at(Q, {h}, 1, 1), at(Elig, {h}, 2, 1)}, std::nullopt,
                     {"p.req@1:Observable"}, rec(2)});
    cases.push_back({"two matches are both kept; of equal hops the first",
                     {at(M, {h}, 1), at(M, {h}, 2)}, "<match>", {"p.req@1:Observable"},
                     rec(1)});
    // The first hops compare equal, and the list that runs out first wins although it comes
    // second.
    cases.push_back({"of alike hops the shorter",
                     {at(Q, {h, h}, 1), at(Q, {h}, 2)}, "<queue-full>",
                     {"p.req@1:Observable"}, rec(2)});
    // The first hops are equal, so the second ones decide. Port x is queued and r is not, so
    // x.note goes first even though "r.note" is the smaller text.
    cases.push_back({"a queued requires out event first",
                     {at(Q, {h, queued("r.note")}, 1), at(Q, {h, queued("x.note")}, 2)},
                     "<queue-full>", {"p.req@1:Observable", "x.note@1:QueueIn"}, rec(2)});
    // In the model the handler of p.req stands on an earlier line than that of q.req, which the
    // handler location test below confirms. Swapping the two handlers there would change the
    // expected winner.
    cases.push_back({"the earlier handler first",
                     {at(Q, {obs("q.req")}, 1), at(Q, {obs("p.req")}, 2)}, "<queue-full>",
                     {"p.req@1:Observable"}, rec(2)});
    // As text "p.ev" is smaller than "q.req", so having a handler must be weighed before the
    // labels are compared.
    cases.push_back({"a label without handler last",
                     {at(Q, {obs("p.ev")}, 1), at(Q, {obs("q.req")}, 2)}, "<queue-full>",
                     {"q.req@1:Observable"}, rec(2)});
    cases.push_back({"without handlers the smaller label",
                     {at(Q, {obs("p.ev2")}, 1), at(Q, {obs("p.ev")}, 2)}, "<queue-full>",
                     {"p.ev@1:Observable"}, rec(2)});
    // This is the previous pair in reverse order: the label stays the same while the state goes
    // from 2 to 1, so the choice rests on the labels and not on the position.
    cases.push_back({"without handlers the smaller label stays",
                     {at(Q, {obs("p.ev")}, 1), at(Q, {obs("p.ev2")}, 2)}, "<queue-full>",
                     {"p.ev@1:Observable"}, rec(1)});
    // The loop variable is not const because the states are moved out of the case; they must not
    // be read after the call.
    for (Case& c : cases) {
        const walk::WalkOutcome o = choose(ctx, std::move(c.states), c.trace);
        // The streamed message is evaluated only if the check fails, which is when o.failure is
        // set.
        ASSERT_FALSE(o.failed()) << c.what << ": " << o.failure->message;
        EXPECT_EQ(o.marker, c.marker) << c.what;
        EXPECT_EQ(hop_texts(o.hops), c.hops) << c.what;
        EXPECT_EQ(o.state, c.state) << c.what;
    }
}

// Two unmarked outcomes become one if they agree up to some hop and then go on under different
// labels: those labels become `eligible`, and the state is the one after the shared hops.
// Otherwise both are handed back as alternatives of a failure.
TEST(ChooseBranch, MergesOfUnmarkedOutcomes) {
    const model::ModelContext ctx = walked_model();
    const walk::WalkStep h1 = obs("p.req", 1);
    const walk::WalkStep h2 = obs("q.req", 2);
    struct Case {
        const char* what;
        std::vector<walk::WalkState> states;
        std::vector<std::string> trace;
        std::vector<std::string> hops; // with `eligible`; none: the failure with two partials
        std::vector<std::string> eligible;
        model::StateRecord state;
    };
    std::vector<Case> cases;
    // The hops stop after h1 and h2, the state is the rec(2) of h2, and the third labels form the
    // choice. The states 3 and 4 behind them do not appear in the result.
    cases.push_back({"a common prefix and two next labels",
                     {at(S, {h1, h2, obs("p.ev", 3)}), at(S2, {h1, h2, obs("q.ev", 4)})},
                     {},
                     {"p.req@1:Observable", "q.req@1:Observable"},
                     {"p.ev", "q.ev"},
                     rec(2)});
    // With p.ev on both sides a choice of label cannot separate the branches, and their states 3
    // and 4 differ, so no merge is possible.
    cases.push_back({"next hops that differ only in state",
                     {at(S, {h1, h2, obs("p.ev", 3)}), at(S2, {h1, h2, obs("p.ev", 4)})},
                     {},
                     {},
                     {},
                     {}});
    // Without a shared hop the state has to come from the first hops, and both of them have
    // rec(5).
    cases.push_back({"no common prefix, equal first states",
                     {at(S, {obs("p.ev", 5)}), at(S2, {obs("q.ev", 5)})},
                     {},
                     {},
                     {"p.ev", "q.ev"},
                     rec(5)});
    // Here 5 stands against 6, which leaves no single state to report.
    cases.push_back({"no common prefix, different first states",
                     {at(S, {obs("p.ev", 5)}), at(S2, {obs("q.ev", 6)})},
                     {},
                     {},
                     {},
                     {}});
    // The state is the rec(1) of h1, not the 99 from at(). Elig offers p.req and q.req, Elig2
    // offers q.req and p.poke; the union keeps the order of first appearance and lists q.req once.
    cases.push_back({"the prefix is all, and the eligible lists unite",
                     {at(Elig, {h1}), at(Elig2, {h1})},
                     {},
                     {"p.req@1:Observable"},
                     {"p.req", "q.req", "p.poke"},
                     rec(1)});
    // By their hops these branches would merge into a choice of p.ev and q.ev. The second has used
    // 0 of the 1 trace entry, and that prevents it.
    cases.push_back({"not the whole trace used",
                     {at(S, {h1, obs("p.ev", 3)}, 99, 1), at(S2, {h1, obs("q.ev", 4)}, 99, 0)},
                     {"zz.foo"},
                     {},
                     {},
                     {}});
    for (Case& c : cases) {
        const walk::WalkOutcome o = choose(ctx, std::move(c.states), c.trace);
        // An empty `eligible` marks a case that must fail, so a case expecting a merge has to list
        // at least one label.
        if (c.eligible.empty()) {
            ASSERT_TRUE(o.failed()) << c.what;
            EXPECT_EQ(o.failure->message, nondet2) << c.what;
            EXPECT_EQ(o.failure->alternatives.size(), 2u) << c.what;
            EXPECT_FALSE(o.failure->mid_rtc) << c.what;
            continue;
        }
        ASSERT_FALSE(o.failed()) << c.what << ": " << o.failure->message;
        EXPECT_EQ(hop_texts(o.hops), c.hops) << c.what;
        EXPECT_EQ(o.eligible, c.eligible) << c.what;
        EXPECT_FALSE(o.marker) << c.what;
        EXPECT_EQ(o.state, c.state) << c.what;
    }
}

TEST(WalkEntries, DeferEdgesFromTheRoot) {
    const model::ModelContext ctx = walked_model();
    for (const std::size_t defers : {0u, 1u, 2u}) {
        Graph g;
        g.snap(0).snap(5);
        // The entry demands exactly one such edge, so with two of them it does not matter that the
        // second leads into the middle of the chain.
        for (std::size_t i = 0; i < defers; ++i)
            g.edge(0, "<defer>", 1 + i);
        // Nodes 1 to 3 have no snapshot; node 5, reached with the last trace entry, is the first
        // boundary on the way.
        g.edge(1, "p.req", 2).edge(2, "q.req", 3).edge(3, "p.poke", 5);
        const walk::WalkEnv env = g.env(ctx);
        const std::vector<std::string> trace{"<defer>", "p.req", "q.req", "p.poke"};
        const walk::WalkOutcome o = walk::defer_edges_from_boundary(env, trace);
        if (defers != 1) {
            ASSERT_TRUE(o.failed());
            EXPECT_EQ(o.failure->message,
                      fmt::format("{} <defer> edges from boundary (ambiguous / no pending "
                                  "deferral)",
                                  defers));
            EXPECT_FALSE(o.failure->mid_rtc);
            continue;
        }
        ASSERT_FALSE(o.failed()) << o.failure->message;
        // Four entries are consumed but only three hops recorded, since "<defer>" uses up its
        // entry without leaving a hop.
        EXPECT_EQ(o.consumed, 4u);
        EXPECT_EQ(o.hops.size(), 3u);
        // The start node has no snapshot: the walk starts from the root's.
        EXPECT_EQ(o.hops.front().state, rec(0));
        EXPECT_EQ(o.state, rec(5));
    }
}

// A choice inside the block that the trail settles only later: the ways it leaves to the
// engine count the "<defer>" entry, as a walk that ends does.
TEST(WalkEntries, WaysLeftAfterADeferCountItsEntry) {
    const model::ModelContext ctx = walked_model();
    Graph g;
    g.snap(0).snap(5).snap(6);
    // Both edges match p.req and end at boundaries with different snapshots, and neither 5 nor 6
    // has an edge for q.req. Each way has used "<defer>" and "p.req", hence 2; without the entry
    // it would be 1.
    g.edge(0, "<defer>", 1).edge(1, "p.req", 5).edge(1, "p.req", 6);
    const walk::WalkEnv env = g.env(ctx);
    const std::vector<std::string> trace{"<defer>", "p.req", "q.req"};
    const walk::WalkOutcome o = walk::defer_edges_from_boundary(env, trace);
    ASSERT_TRUE(o.failed());
    ASSERT_EQ(o.failure->alternatives.size(), 2u);
    for (const auto& a : o.failure->alternatives)
        EXPECT_EQ(a->consumed, 2u);
    EXPECT_EQ(o.failure->alternatives[0]->state, rec(5));
    EXPECT_EQ(o.failure->alternatives[1]->state, rec(6));
}

TEST(WalkEntries, StartWithoutAnySnapshotFails) {
    const model::ModelContext ctx = walked_model();
    Graph g;
    // The edge matches the trace, so the missing snapshot of node 0 is what makes the walk fail.
    g.edge(0, "p.req", 1);
    const walk::WalkOutcome o = walk::walk_from_snapshot(
        g.env(ctx), std::vector<std::string>{"p.req"}, 0, false, walk::WalkFlags{});
    ASSERT_TRUE(o.failed());
    EXPECT_EQ(o.failure->message, "source node has no snapshot");
    EXPECT_FALSE(o.failure->mid_rtc);
}

TEST(WalkEntries, AutoDrivableEdgeOfTheRoot) {
    struct Case {
        std::string label;
        bool drivable;
    } cases[] = {
        {"tau", true},        {"<handler-entry>", true}, {"p.<flush>", true},
        {"x.<external>", true}, {"p.req", false},        {"r.optional", false},
        {"inevitable", false},  {"<defer>", false},      {"<illegal>", false},
    };
    for (const Case& c : cases) {
        Graph g;
        // The "tau" edge leaves node 1 in every round, so the cases that expect no result also
        // show that only edges of the root count.
        g.edge(1, "tau", 2).edge(0, c.label, 1);
        const walk::EdgeIndex index(g.graph.edges);
        const std::optional<RenderFailure> f = walk::auto_drivable_edge(g.graph, index);
        ASSERT_EQ(f.has_value(), c.drivable) << c.label;
        if (f) {
            EXPECT_EQ(f->message, "non-quiescent node: auto-drivable edge " + c.label +
                                      " needs auto-extension (M3 auto-extend, §6.3)");
        }
    }
}

TEST(WalkRecords, OutcomesIdenticalIgnoreEndAndLoopStart) {
    walk::WalkOutcome a;
    a.hops = {obs("p.req")};
    a.state = rec(1);
    walk::WalkOutcome b = a;
    b.end = walk::WalkOutcome::End::Livelock;
    b.loop_start = 7;
    b.hops[0].node = 9;
    b.hops[0].completion = true;
    EXPECT_TRUE(walk::outcomes_identical(a, b));
    b.hops[0].state = rec(2);
    EXPECT_FALSE(walk::outcomes_identical(a, b)) << "hop states count";
    // Resetting b before each further change leaves a single difference from a, so a failing check
    // points to one field.
    b = a;
    b.eligible = std::vector<std::string>{};
    EXPECT_FALSE(walk::outcomes_identical(a, b)) << "an empty list is not an absent one";
    b = a;
    b.marker = "<match>";
    EXPECT_FALSE(walk::outcomes_identical(a, b));
    b = a;
    b.hops[0].kind = walk::StepKind::dispatch("p", "req");
    EXPECT_FALSE(walk::outcomes_identical(a, b));
}

TEST(WalkRecords, SnapshotOverridesAndSlots) {
    Graph g;
    g.snap(1, rec(1)).snap(2, rec(2));
    g.overrides[1] = rec(11);
    // An override comes before the node's own snapshot, and the last argument is used when there
    // is neither: node 1 has rec(1) and rec(11) and gives rec(11), while node 3 falls back to
    // rec(0).
    EXPECT_EQ(walk::node_snapshot(g.graph, g.overrides, 1, rec(0)), rec(11));
    EXPECT_EQ(walk::node_snapshot(g.graph, g.overrides, 2, rec(0)), rec(2));
    EXPECT_EQ(walk::node_snapshot(g.graph, g.overrides, 3, rec(0)), rec(0));

    // A slot holds one value: setting replaces it and taking empties it, so a second take gives
    // std::nullopt.
    walk::WalkSlots slots;
    slots.set_label("a");
    slots.set_label("b");
    EXPECT_EQ(slots.take_label(), "b");
    EXPECT_EQ(slots.take_label(), std::nullopt);
    slots.set_messages(std::vector<std::string>{"x"});
    EXPECT_EQ(slots.take_messages(), std::vector<std::string>{"x"});
    EXPECT_EQ(slots.take_messages(), std::nullopt);
}

TEST(WalkRecords, ProvidesOutPortAhead) {
    const model::ModelContext ctx = walked_model();
    // The ports are interleaved, so the search must look past hops of other ports: from p.ev at
    // index 1 it has to find p.ev2 at index 4, behind r.note and q.ev.
    const std::vector<walk::WalkStep> hops{obs("p.req"), obs("p.ev"),  queued("r.note"),
                                           obs("q.ev"),  obs("p.ev2"), obs("q.ev2")};
    EXPECT_FALSE(walk::provides_out_port_ahead(ctx, hops, 0)) << "an in event";
    EXPECT_TRUE(walk::provides_out_port_ahead(ctx, hops, 1)) << "p.ev2 follows";
    EXPECT_FALSE(walk::provides_out_port_ahead(ctx, hops, 2)) << "not observable";
    EXPECT_TRUE(walk::provides_out_port_ahead(ctx, hops, 3)) << "q.ev2 follows";
    EXPECT_FALSE(walk::provides_out_port_ahead(ctx, hops, 4)) << "nothing of p after it";
    EXPECT_FALSE(walk::provides_out_port_ahead(ctx, hops, 5)) << "the last";
}

TEST(WalkRecords, QueuedRequiresOutStepAndHandlerLocation) {
    const model::ModelContext ctx = walked_model();
    // Three conditions must hold together, and each of the false checks breaks one: the port is
    // queued, the hop is a QueueIn, and the event is an out event.
    EXPECT_TRUE(walk::is_queued_requires_out_step(ctx, queued("x.note")));
    EXPECT_FALSE(walk::is_queued_requires_out_step(ctx, queued("r.note"))) << "r is not queued";
    EXPECT_FALSE(walk::is_queued_requires_out_step(ctx, obs("x.note"))) << "not a QueueIn hop";
    EXPECT_FALSE(walk::is_queued_requires_out_step(ctx, queued("x.call"))) << "an in event";
    const auto p = walk::handler_location_for_label(ctx, "p.req");
    const auto q = walk::handler_location_for_label(ctx, "q.req");
    ASSERT_TRUE(p && q);
    // The preference for the earlier handler in ChooseBranch builds on this order.
    EXPECT_LT(p->line, q->line);
    EXPECT_FALSE(walk::handler_location_for_label(ctx, "p.ev"));
    EXPECT_FALSE(walk::handler_location_for_label(ctx, "nodot"));
}

} // namespace
} // namespace corvane::replay::testing

// The walker's lookups in the graph and the model.
#include "replay/walk/detail/helpers.h"

#include "walk_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::replay::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the lookups the walker makes while it follows a trace, on small inputs whose answers can
// be worked out by hand. The edge tests add transitions to a Graph and only then build an
// EdgeIndex over them. The helper here turns the edge numbers a lookup returns into target nodes,
// in the same order, so the expectations name nodes and not positions in the edge list. The model
// tests each load the walked component afresh, and the candidate tests build outcomes from
// numbered state records.
std::vector<walk::NodeId> targets(const walk::EdgeIndex& index,
                                  const std::vector<std::uint32_t>& edges) {
    std::vector<walk::NodeId> out;
    for (const std::uint32_t e : edges)
        out.push_back(index.edge(e).target);
    return out;
}

TEST(WalkHelpers, DistinctTargetTransitionsArePlainOnePerTarget) {
    Graph g;
    // The two equal edges to node 1 must yield one edge, so p.req from node 0 gives targets 1 and
    // 2. Node 10 stays out because its p.req edge leaves node 1.
    g.edge(0, "p.req", 1).edge(0, "p.req", 1).edge(0, "p.req", 2).edge(0, "<illegal>", 3);
    g.edge(0, "__x", 4).edge(0, "tau", 5).edge(0, "p.<flush>", 6).edge(0, "<defer>", 7);
    g.edge(0, "r.optional", 8).edge(0, "p.ev", 9).edge(1, "p.req", 10);
    const walk::EdgeIndex index(g.graph.edges);
    std::vector<walk::NodeId> seen;
    EXPECT_THAT(targets(index, walk::detail::distinct_target_transitions(
                                   index, 0, lts::intern_label("p.req"), seen)),
                ElementsAre(1, 2));
    EXPECT_THAT(seen, ElementsAre(1, 2));
    // The list of seen targets is both read and extended: it still holds 1 and 2 from the call
    // above, so the same question now yields nothing.
    EXPECT_THAT(
        walk::detail::distinct_target_transitions(index, 0, lts::intern_label("p.req"), seen),
        IsEmpty());
    // With only node 2 marked beforehand, the edge to node 1 is still new and is the one result.
    seen = {2};
    EXPECT_THAT(targets(index, walk::detail::distinct_target_transitions(
                                   index, 0, lts::intern_label("p.req"), seen)),
                ElementsAre(1));
    for (const char* special : {"<illegal>", "__x", "tau", "p.<flush>", "<defer>", "r.optional",
                                "<handler-entry>", "x.<external>", "r.inevitable"}) {
        // A fresh list for each label, so an empty result cannot come from a target that was seen
        // earlier.
        std::vector<walk::NodeId> none;
        EXPECT_THAT(
            walk::detail::distinct_target_transitions(index, 0, lts::intern_label(special), none),
            IsEmpty())
            << special;
    }
}

// A single underscore and an empty label are plain, "<" and "__" texts are not; edges from
// another node and labels that only begin with the wanted one are not taken.
TEST(WalkHelpers, DistinctTargetTransitionsTextFilter) {
    struct Case {
        const char* label;
        std::size_t expected; // targets yielded from node 0
    } cases[] = {
        {"_x", 1}, {"", 1}, {"p.req2", 1}, {"<queue-full>", 0}, {"__", 0},
    };
    for (const Case& c : cases) {
        Graph g;
        // Node 7 would show that the source node was ignored, and node 9 that p.req2 was matched
        // as a prefix of p.req2x. Only node 8 is right for a plain label.
        g.edge(1, c.label, 7).edge(0, c.label, 8).edge(0, "p.req2x", 9);
        const walk::EdgeIndex index(g.graph.edges);
        std::vector<walk::NodeId> seen;
        const auto edges =
            walk::detail::distinct_target_transitions(index, 0, lts::intern_label(c.label), seen);
        EXPECT_EQ(edges.size(), c.expected) << c.label;
        if (c.expected) {
            EXPECT_THAT(targets(index, edges), ElementsAre(8)) << c.label;
        }
    }
}

TEST(WalkHelpers, CountClausesOnTriggerIgnoresGuards) {
    const model::ModelContext ctx = walked_model();
    const auto handlers = walk::model_handlers(ctx);
    // Both handlers of q.req count, although their guards enable just one of them while flag is
    // false, as it is in a newly loaded model.
    EXPECT_EQ(walk::detail::count_clauses_on_trigger(handlers, "q", "req"), 2u);
    EXPECT_EQ(walk::detail::count_clauses_on_trigger(handlers, "x", "note"), 2u);
    EXPECT_EQ(walk::detail::count_clauses_on_trigger(handlers, "p", "req"), 1u);
    EXPECT_EQ(walk::detail::count_clauses_on_trigger(handlers, "p", "ev"), 0u);
    // Port and event are separate arguments: an event name given as the port, with an empty event,
    // matches no handler.
    EXPECT_EQ(walk::detail::count_clauses_on_trigger(handlers, "req", ""), 0u);
}

// Builds a candidate of two hops whose records both follow from the number: 1 gives rec(1), then
// rec(101). Equal numbers therefore give equal candidates.
walk::WalkOutcome first_state(std::uint32_t state) {
    walk::WalkOutcome o;
    o.hops.push_back(hop("p.req", rec(state), walk::StepKind::observable(), 1));
    o.hops.push_back(hop("p.ev", rec(100 + state), walk::StepKind::observable(), 2));
    return o;
}

TEST(WalkHelpers, FirstStatesDifferBetweenNeighbours) {
    // A difference needs two neighbours, so an empty list and a single candidate both answer
    // false.
    EXPECT_FALSE(walk::detail::first_states_differ({}));
    const std::vector<walk::WalkOutcome> one{first_state(1)};
    EXPECT_FALSE(walk::detail::first_states_differ(one));
    const std::vector<walk::WalkOutcome> same{first_state(1), first_state(1)};
    EXPECT_FALSE(walk::detail::first_states_differ(same)) << "later hops do not count";
    // Without a window size, neighbours are compared in pairs: 1 and 1 agree, then 1 and 2 differ,
    // and one differing pair is enough.
    const std::vector<walk::WalkOutcome> last{first_state(1), first_state(1), first_state(2)};
    EXPECT_TRUE(walk::detail::first_states_differ(last));
    // A window of three compares the first two of each window: the third candidate of the only
    // window is never compared.
    EXPECT_FALSE(walk::detail::first_states_differ(last, 3));
    // Windows overlap, moving on by one candidate: 1,1,1 and then 1,1,2. The first two agree in
    // both, so the 2 at the end goes unnoticed.
    const std::vector<walk::WalkOutcome> two_windows{first_state(1), first_state(1), first_state(1),
                                                     first_state(2)};
    EXPECT_FALSE(walk::detail::first_states_differ(two_windows, 3));
    // Here the second window is 1,2,2, whose first two differ.
    const std::vector<walk::WalkOutcome> second_window{first_state(1), first_state(1),
                                                       first_state(2), first_state(2)};
    EXPECT_TRUE(walk::detail::first_states_differ(second_window, 3));
    // A window too large for the list: no window, no difference.
    EXPECT_FALSE(walk::detail::first_states_differ(last, 4));
}

// Both preconditions end the process instead of returning a value. EXPECT_DEATH runs each call in
// a child process and matches the text against its error output.
TEST(WalkHelpersDeathTest, FirstStatesDifferNeedsTwoPerWindowAndAHopEach) {
    const std::vector<walk::WalkOutcome> one{first_state(1)};
    EXPECT_DEATH((void)walk::detail::first_states_differ(one, 1), "window of 1");
    const std::vector<walk::WalkOutcome> hopless{first_state(1), walk::WalkOutcome{}};
    EXPECT_DEATH((void)walk::detail::first_states_differ(hopless), "a candidate without hops");
}

TEST(WalkHelpers, TraceLabelsResolvedAreTheObservableOutEventsOfThePort) {
    const model::ModelContext ctx = walked_model();
    // For p, just the first and last hops qualify. The earlier p.ev2 went into the queue, p.req is
    // not an out event, and the tau hop is a dispatch even though it names p and ev. Counting the
    // queued one would give ev2 twice.
    const std::vector<walk::WalkStep> hops{
        hop("p.ev", rec(1), walk::StepKind::observable(), 1),
        hop("q.ev", rec(2), walk::StepKind::observable(), 2),
        hop("p.ev2", rec(3), walk::StepKind::queue_in(), 3),
        hop("p.req", rec(4), walk::StepKind::observable(), 4),
        hop("tau", rec(5), walk::StepKind::dispatch("p", "ev"), 5),
        hop("p.ev2", rec(6), walk::StepKind::observable(), 6),
    };
    EXPECT_THAT(walk::trace_labels_resolved(ctx, hops, "p"), ElementsAre("ev", "ev2"));
    EXPECT_THAT(walk::trace_labels_resolved(ctx, hops, "q"), ElementsAre("ev"));
    EXPECT_THAT(walk::trace_labels_resolved(ctx, hops, "r"), IsEmpty());
}

TEST(WalkHelpers, ProvidesPortOrNone) {
    const model::ModelContext ctx = walked_model();
    // The port comes back only if the model provides it. A requires port such as r, a name like zz
    // and an absent port all give nullopt, without a failure.
    EXPECT_EQ(walk::detail::provides_port_or_none("p", ctx), "p");
    EXPECT_EQ(walk::detail::provides_port_or_none("q", ctx), "q");
    EXPECT_EQ(walk::detail::provides_port_or_none("r", ctx), std::nullopt);
    EXPECT_EQ(walk::detail::provides_port_or_none("x", ctx), std::nullopt);
    EXPECT_EQ(walk::detail::provides_port_or_none("zz", ctx), std::nullopt);
    EXPECT_EQ(walk::detail::provides_port_or_none(std::nullopt, ctx), std::nullopt);
}

} // namespace
} // namespace corvane::replay::testing

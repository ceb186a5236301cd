// The graph checks of one model: error kinds in kind order whatever the edge order, the pruning
// of illegal actions after another error, first-edge witnesses, the deadlock filters and the
// choice of the deadlock witness, the interface's own rules and the trace lines.
#include "verify/checks.h"
#include "verify/detail/deadlock.h"

#include "graph_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace corvane::verify {
namespace {

using testing::graph_of;
using testing::Labels;
using testing::TextEdge;

// Builds an expected result with its fields in the order kind, trace, message. The tests compare
// whole VerifyError values, so a changed message text fails them as surely as a changed kind or
// witness. The labels are taken by value and moved into the result.
VerifyError finding(const char* kind, Labels trace, const char* message) {
    return VerifyError{kind, std::move(trace), message};
}

// Each row pairs a small graph with the complete list of findings, so a missing, extra or
// reordered finding fails. A trace holds the labels leading up to the error edge, not the error
// label itself. The rows also fix that a stuck state entered by an error edge gets no deadlock of
// its own: in the second row states 2 and 4 have no edges, yet only the two errors are expected.
TEST(CheckDeadlocks, Cases) {
    struct Case {
        const char* name;
        std::uint64_t states;
        std::vector<TextEdge> edges;
        std::vector<VerifyError> findings;
        // Defaulted so that most rows can stop after the findings. The rows are filled by
        // position, so one that sets only native_compliance must still write {} here.
        lts::IdSet unexpanded = {};
        bool native_compliance = false;
    };
    // Worked example for the choice between deadlocks: in "the fewest labels win" state 3 is
    // reached by a, b, c and state 5 by d, e, so 5 wins with two labels against three. In "equal
    // label counts" states 3 and 4 both need two, and 3 wins through c, d although the edges
    // towards 4 are listed first.
    const std::vector<Case> cases = {
        {"nothing to find", 2, {{0, "a", 1}, {1, "b", 0}}, {}},
        {"kinds in table order whatever the edge order",
         5,
         {{0, "a", 1}, {1, "<second-reply>", 2}, {0, "b", 3}, {3, "<illegal>", 4}},
         {finding("illegal", {"b"}, "illegal action performed in model M"),
          finding("second-reply", {"a"}, "double reply in model M")}},
        {"an illegal action only after an invariant violation is not reported",
         5,
         {{0, "a", 1}, {1, "<invariant>", 2}, {2, "c", 3}, {3, "<illegal>", 4}},
         {finding("invariant", {"a"}, "invariant violation in model M")}},
        {"the same illegal action alone",
         5,
         {{0, "a", 1}, {1, "x", 2}, {2, "c", 3}, {3, "<illegal>", 4}},
         {finding("illegal", {"a", "x", "c"}, "illegal action performed in model M")}},
        {"the witness ends at the first error edge in edge order, not the nearest",
         5,
         {{0, "a", 1}, {1, "b", 2}, {2, "<illegal>", 3}, {0, "<illegal>", 4}},
         {finding("illegal", {"a", "b"}, "illegal action performed in model M")}},
        {"queue overflow markers alone are a queue-full",
         3,
         {{0, "a", 1}, {1, "__queue_full__", 2}},
         {finding("queue-full", {"a"}, "queue full in model M")}},
        {"both queue labels: one finding, through the first <queue-full>",
         4,
         {{0, "__queue_full__", 1}, {0, "a", 2}, {2, "<queue-full>", 3}},
         {finding("queue-full", {"a"}, "queue full in model M")}},
        {"a state offering only optional events is a deadlock",
         3,
         {{0, "a", 1}, {1, "p.optional", 2}, {2, "b", 1}},
         {finding("deadlock", {"a"}, "deadlock in model M")}},
        {"a state whose edges all end in an illegal self-loop is not",
         3,
         {{0, "a", 1}, {1, "b", 2}, {2, "<illegal>", 2}},
         {finding("illegal", {"a", "b"}, "illegal action performed in model M")}},
        {"a stuck state still in the frontier is not", 2, {{0, "a", 1}}, {}, {1}},
        {"the stuck state without a frontier",
         2,
         {{0, "a", 1}},
         {finding("deadlock", {"a"}, "deadlock in model M")}},
        {"a compliance refusal loop keeps its state moving",
         2,
         {{0, "a", 1}, {1, "<non-compliance-refusal>", 1}},
         {}},
        {"unless compliance runs in process",
         2,
         {{0, "a", 1}, {1, "<non-compliance-refusal>", 1}},
         {finding("deadlock", {"a"}, "deadlock in model M")},
         {},
         true},
        {"the fewest labels win over the lower number",
         6,
         {{0, "a", 1}, {1, "b", 2}, {2, "c", 3}, {0, "d", 4}, {4, "e", 5}},
         {finding("deadlock", {"d", "e"}, "deadlock in model M")}},
        {"equal label counts: the lower number",
         5,
         {{0, "a", 1}, {1, "b", 4}, {0, "c", 2}, {2, "d", 3}},
         {finding("deadlock", {"c", "d"}, "deadlock in model M")}},
        {"an error label on the way stays in a deadlock trace, markers go",
         4,
         {{0, "<invariant>", 1}, {1, "<handler-entry x>", 2}, {2, "a", 3}},
         {finding("invariant", {}, "invariant violation in model M"),
          finding("deadlock", {"<invariant>", "a"}, "deadlock in model M")}},
        {"hidden labels stay out of the witness",
         3,
         {{0, "optional", 1}, {1, "<declarative-illegal>", 2}},
         {finding("deadlock", {}, "deadlock in model M")}},
    };
    // An empty port list: no row here depends on labels hidden for a particular requires port.
    const LabelSet hidden = component_hidden_labels({});
    for (const Case& c : cases) {
        VerifyGraph g = graph_of(c.states, c.edges);
        // Set after the graph is built, because graph_of takes only the states and edges. A state
        // in this set has no edges because it was not expanded yet, which is no proof that it is
        // stuck.
        g.unexpanded_states = c.unexpanded;
        // The second option switches on the trace lines on stderr; it stays off here.
        EXPECT_EQ(check_deadlocks(g, "M", hidden, CheckOptions{c.native_compliance, false}),
                  c.findings)
            << c.name;
    }
}

TEST(DeadlockCandidates, Cases) {
    // 0 -> 1 (only optional events), 2 (tau self-loop), 3 (<illegal> self-loop only),
    // 4 (<illegal> to another state), 5 (no edges, unreachable).
    const VerifyGraph g = graph_of(7, {{0, "a", 1},
                                       {1, "q.optional", 0},
                                       {0, "b", 2},
                                       {2, "tau", 2},
                                       {0, "c", 3},
                                       {3, "<illegal>", 3},
                                       {0, "d", 4},
                                       {4, "<illegal>", 6},
                                       {6, "e", 0}});
    // State 2 is left out because its tau self-loop counts as a move, state 4 because its
    // <illegal> edge leads to another state, and state 5 because nothing reaches it. The result is
    // in ascending state order.
    EXPECT_EQ(detail::deadlock_candidates(g), (std::vector<std::uint64_t>{1, 3}));
}

// Reachability comes from the forward pass alone when it marks every state (edges listed as a
// generator lists them, each state's after the edge that first reached it), else from a search:
// both against a fixpoint over the edges, with the stuck test written out.
TEST(DeadlockCandidates, AgreeWithAFixpointOverTheEdges) {
    // "optionally" is there to catch a test by prefix: it is neither "optional" nor ends in
    // ".optional", so an edge with it counts as a move.
    const std::vector<std::string> labels = {
        "a", "p.optional", "optional", "<illegal>", "<explicit-illegal>", "tau", "optionally"};
    // The fixed seed and plain remainders, instead of library distributions, give the same graphs
    // on each run, so the round number in a failure is enough to find its graph again.
    std::mt19937_64 rng(61);
    int decided_forward = 0; // listed as generated, every state reachable
    for (int round = 0; round < 3000; ++round) {
        // At least one state, so the remainders by n are defined and state 0 exists.
        const std::uint64_t n = 1 + rng() % 9;
        std::vector<TextEdge> edges;
        // Draws 0 to 2n + 1 edges: few enough that unreachable and edgeless states turn up, with
        // self-loops and repeated edges allowed.
        for (std::size_t i = rng() % (2 * n + 2); i > 0; --i)
            edges.push_back({rng() % n, labels[rng() % labels.size()], rng() % n});
        std::vector<std::uint8_t> reach(n, 0);
        reach[0] = 1;
        // Passes over the edges until one marks nothing new. Marks are never cleared, so this ends
        // after at most n passes, whatever the edge order.
        for (bool more = true; more;) {
            more = false;
            for (const TextEdge& e : edges)
                if (reach[e.source] && !reach[e.target])
                    reach[e.target] = more = 1;
        }
        const bool whole = std::all_of(reach.begin(), reach.end(), [](auto r) { return r != 0; });
        // Even rounds list the edges as a generator would, odd rounds keep the random order.
        // Reordering here is harmless to the expected result, since neither reachability nor the
        // stuck test depends on edge order.
        if (round % 2 == 0) {
            // Breadth first from 0: each state's edges once it is reached, the rest after.
            std::vector<TextEdge> listed, rest = edges;
            std::vector<std::uint8_t> queued(n, 0);
            std::vector<std::uint64_t> queue{0};
            queued[0] = 1;
            // Walks by index because push_back may reallocate the queue and would invalidate
            // iterators into it.
            for (std::size_t head = 0; head < queue.size(); ++head)
                for (auto it = rest.begin(); it != rest.end();) {
                    if (it->source != queue[head]) {
                        ++it;
                        continue;
                    }
                    // Marked when queued, not when visited, so a state with several incoming edges
                    // enters the queue once.
                    if (!queued[it->target]) {
                        queued[it->target] = 1;
                        queue.push_back(it->target);
                    }
                    listed.push_back(*it);
                    // erase returns the next edge, so the iterator is not advanced here; edges of
                    // one source keep their relative order.
                    it = rest.erase(it);
                }
            // What remains starts in states that 0 does not reach. Appending it keeps the edge set
            // the same as before.
            listed.insert(listed.end(), rest.begin(), rest.end());
            edges = listed;
            decided_forward += whole ? 1 : 0;
        }
        // Filled by rising state number, which is the order the function must return as well.
        std::vector<std::uint64_t> want;
        for (std::uint64_t s = 0; s < n; ++s) {
            const bool offers = std::any_of(edges.begin(), edges.end(), [&](const TextEdge& e) {
                const bool optional = e.label == "optional" || e.label.ends_with(".optional");
                // Only a self-loop is discounted; an illegal edge to another state still counts as
                // an offer.
                const bool illegal_loop = e.target == e.source && (e.label == "<illegal>" ||
                                                                   e.label == "<explicit-illegal>");
                return e.source == s && !optional && !illegal_loop;
            });
            if (reach[s] && !offers)
                want.push_back(s);
        }
        ASSERT_EQ(detail::deadlock_candidates(graph_of(n, edges)), want) << "round " << round;
    }
    // Guards the test itself: if a change to the generator made fully reachable graphs rare, the
    // forward pass would hardly be exercised and the comparison would still pass.
    EXPECT_GT(decided_forward, 200);
}

// Here an illegal step is reported under the kind "deadlock", unlike in the component's check.
TEST(CheckInterfaceGraph, Cases) {
    struct Case {
        const char* name;
        std::uint64_t states;
        std::vector<TextEdge> edges;
        std::vector<std::string> in_events;
        bool has_inevitable;
        std::vector<VerifyError> findings;
    };
    // In the row without in-events the graph just cycles through x and y, so no state is stuck;
    // the finding comes from the interface's own rule and its empty trace points at the initial
    // state. In the livelock row tau and <flush> form the loop 1, 2, 1 and neither shows after
    // <loop>, while the f self-loop at 0 is visible and no livelock.
    const std::vector<Case> cases = {
        {"an illegal step is a deadlock",
         3,
         {{0, "a", 1}, {1, "<illegal>", 2}},
         {"a"},
         false,
         {finding("deadlock", {"a"}, "deadlock in model I")}},
        {"an illegal step and a stuck state: two deadlocks, the illegal one first",
         4,
         {{0, "a", 1}, {1, "<illegal>", 2}, {0, "b", 3}},
         {"a"},
         false,
         {finding("deadlock", {"a"}, "deadlock in model I"),
          finding("deadlock", {"b"}, "deadlock in model I")}},
        {"no in-event, no inevitable arm, nothing else: a deadlock from the start",
         2,
         {{0, "x", 1}, {1, "y", 0}},
         {},
         false,
         {finding("deadlock", {}, "deadlock in model I")}},
        {"the same with an inevitable arm", 2, {{0, "x", 1}, {1, "y", 0}}, {}, true, {}},
        {"the same with an in-event", 2, {{0, "x", 1}, {1, "y", 0}}, {"x"}, false, {}},
        {"the livelock comes last, its flushes hidden",
         3,
         {{0, "e", 1}, {1, "tau", 2}, {2, "<flush>", 1}, {0, "f", 0}},
         {"e"},
         false,
         {finding("livelock", {"e", "<loop>"}, "livelock in model I")}},
        {"no ports: a port event is no internal step",
         2,
         {{0, "r.x", 1}, {1, "r.y", 0}},
         {"x"},
         false,
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_interface_graph(graph_of(c.states, c.edges), "I", c.in_events,
                                        c.has_inevitable, {}),
                  c.findings)
            << c.name;
}

// When an error witness has built the breadth-first tree and nothing is pruned, the tree tells
// which states are reachable; otherwise a search of the pruned graph does. A state nothing
// reaches, with a compliance verdict loop that the in-process check prunes, sends the same graph
// down the second way: both must find the same.
TEST(CheckDeadlocks, ReachabilityFromTheTreeAgreesWithThePrunedSearch) {
    const std::vector<std::string> labels = {"a",           "b",        "p.optional", "optional",
                                             "<illegal>",   "<invariant>", "<queue-full>",
                                             "<range-error>", "tau"};
    const LabelSet hidden = component_hidden_labels({"p"});
    std::mt19937_64 rng(47);
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::uint64_t n = 1 + rng() % 10;
        std::vector<TextEdge> edges;
        const std::size_t m = rng() % (2 * n + 2);
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint64_t source = rng() % n;
            std::uint64_t target = rng() % n;
            const std::string& label = labels[rng() % labels.size()];
            // No illegal self-loop: it would prune the graph on both ways.
            if (label == "<illegal>" && target == source) {
                // With a single state there is no other target, so the edge is dropped.
                if (n == 1)
                    continue;
                // Moves on to the next state, wrapping round: with n = 4, target 3 becomes 0.
                target = (target + 1) % n;
            }
            edges.push_back({source, label, target});
        }
        // The graph gets one state more than the edges use. State n is in both runs, so they
        // differ only in its loop, and having no edges it must not be taken for a deadlock.
        const std::vector<VerifyError> plain =
            check_deadlocks(graph_of(n + 1, edges), "M", hidden, CheckOptions{true, false});
        edges.push_back({n, "<non-compliance-refusal>", n});
        const std::vector<VerifyError> pruned =
            check_deadlocks(graph_of(n + 1, edges), "M", hidden, CheckOptions{true, false});
        ASSERT_EQ(plain, pruned) << "round " << round;
        // A deadlock comes after the error kinds, so a list of two or more that ends in one also
        // holds an error witness.
        if (plain.size() > 1 && plain.back().err_kind == "deadlock")
            ++compared;
    }
    EXPECT_GT(compared, 200); // rounds with an error witness and a deadlock
}

TEST(CheckComponent, DeadlocksThenTheLivelockOverRequiresPorts) {
    const VerifyGraph g = graph_of(3, {{0, "a", 1}, {1, "r.x", 1}, {0, "b", 2}});
    // The labels before <loop> lead to the cycle, those after it are the cycle: a reaches state 1,
    // where r.x repeats. r.x counts as internal because r is passed as a requires port.
    EXPECT_EQ(check_component(g, "M", {"r"}, {}),
              (std::vector<VerifyError>{
                  finding("deadlock", {"b"}, "deadlock in model M"),
                  finding("livelock", {"a", "<loop>", "r.x"}, "livelock in model M")}));
    // Through a port that is not a requires port there is no livelock.
    EXPECT_EQ(check_component(g, "M", {"p"}, {}).size(), 1u);
    // The requires port's commitments and markers are hidden from every witness.
    const VerifyGraph hidden = graph_of(3, {{0, "r.optional", 1}, {1, "r.<flush>", 2}});
    // State 0 offers only r.optional and state 2 has no edges, so both are stuck, yet one deadlock
    // is reported.
    EXPECT_EQ(check_component(hidden, "M", {"r"}, {}),
              (std::vector<VerifyError>{finding("deadlock", {}, "deadlock in model M")}));
}

TEST(CheckComponent, TraceLines) {
    const VerifyGraph g = graph_of(2, {{0, "a", 1}, {1, "b", 0}});
    ::testing::internal::CaptureStderr();
    // The findings are discarded; only what reaches stderr matters.
    check_component(g, "M", {}, CheckOptions{false, true});
    // Tracing is on here too, but the expected text has no line for I: the interface's check
    // prints none.
    check_interface_graph(g, "I", {"a"}, false, CheckOptions{false, true});
    check_component(g, "Quiet", {}, CheckOptions{false, false});
    // Ends the capture, so it has to follow all three calls. The comparison is exact, which also
    // shows that the Quiet run printed nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[verify-trace] M: check_component: start (2 states, 2 edges)\n"
              "[verify-trace] M: check_deadlocks: classification done, computing deadlock_states\n"
              "[verify-trace] M: check_deadlocks: 0 deadlock state(s); selecting witness\n"
              "[verify-trace] M: check_component: deadlocks done\n"
              "[verify-trace] M: check_component: livelock_cycle done\n");
}

} // namespace
} // namespace corvane::verify

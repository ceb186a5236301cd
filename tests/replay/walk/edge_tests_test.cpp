// The walker's bounded searches and label tests.
#include "replay/walk/edge_tests.h"

#include "replay/walk/walk_records.h"
#include "walk_fixture.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

namespace corvane::replay::testing {
namespace {

// The searches take interned label ids, so a text is turned into its id before it can be compared
// with the edges.
lts::LabelId id(const std::string& text) {
    return lts::intern_label(text);
}

// A chain of `n` "tau" edges through distinct nodes 0..n, then `label` from node n.
Graph chain(std::size_t n, const std::string& label) {
    // For example chain(2, "p.req") gives 0 to 1 and 1 to 2 by "tau", then 2 to 3 by "p.req". A
    // search from node 0 must therefore expand n + 1 nodes to meet the label.
    Graph g;
    for (std::size_t i = 0; i < n; ++i)
        g.edge(i, "tau", i + 1);
    g.edge(n, label, n + 1);
    return g;
}

// Two tests share this type. `found` is the expected answer of the function under test, so in the
// deadlock test true means that the node is deadlocked. An edge reads from, label, to, and both
// tests start at node 0.
struct SearchCase {
    const char* what;
    std::vector<std::tuple<walk::NodeId, std::string, walk::NodeId>> edges;
    bool found;
};

// A plain edge may be the goal but not a way to it, so p.other hides the p.req behind it. Labels
// are compared whole, which keeps p.reqx from matching, and a cycle must neither trap the search
// nor hide the way out of it.
TEST(BoundedSearch, FollowsPassThroughEdgesOnlyAndFindsThePlainLabel) {
    const SearchCase cases[] = {
        {"the start's own plain edge", {{0, "p.req", 1}}, true},
        {"behind a tau", {{0, "tau", 1}, {1, "p.req", 2}}, true},
        {"behind a \"__\" label", {{0, "__internal", 1}, {1, "p.req", 2}}, true},
        {"behind a \"<\" label of class Illegal", {{0, "<illegal>", 1}, {1, "p.req", 2}}, true},
        {"behind a defer edge", {{0, "<defer>", 1}, {1, "p.req", 2}}, true},
        {"behind a modal edge", {{0, "r.optional", 1}, {1, "p.req", 2}}, true},
        {"not behind another plain label", {{0, "p.other", 1}, {1, "p.req", 2}}, false},
        {"a different plain label is no match", {{0, "p.reqx", 1}}, false},
        {"a pass-through cycle without it", {{0, "tau", 1}, {1, "tau", 0}}, false},
        {"a pass-through cycle, then the label",
         {{0, "tau", 1}, {1, "tau", 0}, {1, "tau", 2}, {2, "p.req", 3}},
         true},
        {"no edges at all", {}, false},
    };
    for (const SearchCase& c : cases) {
        Graph g;
        for (const auto& [from, label, to] : c.edges)
            g.edge(from, label, to);
        const walk::EdgeIndex index(g.graph.edges);
        EXPECT_EQ(walk::reaches_plain_edge(index, 0, id("p.req")), c.found) << c.what;
    }
}

// An event leading to a node with an illegal edge is no real offer, but one legal way is enough to
// clear the node: p.go into an illegal end beside a free p.stop gives false. Illegal or full-queue
// edges of the node itself count as something on offer.
TEST(DeadlockedNode, OffersNothingButOptionalStepsAndWaysIntoAnIllegalEnd) {
    const SearchCase cases[] = {
        {"no edges at all", {}, true},
        {"only a port's optional step", {{0, "d.optional", 1}, {1, "d.x", 2}}, true},
        {"an event beside the optional step",
         {{0, "d.optional", 1}, {0, "p.go", 2}},
         false},
        {"a silent step, even one into a dead end", {{0, "tau", 1}}, false},
        {"every way on ends in an illegal action",
         {{0, "p.go", 1}, {1, "<illegal>", 1}, {0, "p.stop", 2}, {2, "<illegal>", 2}},
         true},
        {"the way on breaks the interface's own rule",
         {{0, "p.go", 1}, {1, "<declarative-illegal>", 1}},
         true},
        {"one way on is legal", {{0, "p.go", 1}, {1, "<illegal>", 1}, {0, "p.stop", 2}}, false},
        {"its own illegal self-loop", {{0, "<illegal>", 0}}, false},
        {"its own full queue", {{0, "<queue-full>", 0}}, false},
        {"an inevitable step is on offer", {{0, "d.inevitable", 1}}, false},
    };
    for (const SearchCase& c : cases) {
        Graph g;
        for (const auto& [from, label, to] : c.edges)
            g.edge(from, label, to);
        const walk::EdgeIndex index(g.graph.edges);
        EXPECT_EQ(walk::deadlocked_node(index, 0), c.found) << c.what;
    }
}

TEST(BoundedSearch, ExpandsAtMostSixtyFourNodes) {
    // 63 tau edges: nodes 0..63 are 64 expansions, the last of which meets the label.
    Graph ok = chain(63, "p.req");
    EXPECT_TRUE(walk::reaches_plain_edge(walk::EdgeIndex(ok.graph.edges), 0, id("p.req")));
    // The label now leaves node 64, the 65th node and one past the budget. A false answer thus
    // means not found within the bound, which is weaker than unreachable.
    Graph far = chain(64, "p.req");
    EXPECT_FALSE(walk::reaches_plain_edge(walk::EdgeIndex(far.graph.edges), 0, id("p.req")));
    // The budget counts nodes, not edges: a node revisited through a cycle costs nothing.
    Graph cyc = chain(62, "p.req");
    // The chain has nodes 0 to 62, 63 in all. If the two returns to 0 and 3 were charged as well,
    // the total would be 65 and exceed the budget of 64.
    cyc.edge(5, "tau", 0).edge(6, "tau", 3);
    EXPECT_TRUE(walk::reaches_plain_edge(walk::EdgeIndex(cyc.graph.edges), 0, id("p.req")));
}

TEST(BoundedSearch, HandlerCallReachableTestsTheQueuedEventsHandler) {
    const model::ModelContext ctx = walked_model();
    const walk::PortEvent trigger{"x", "note"}; // its handler calls p.ev
    struct Case {
        const char* what;
        std::string far_label;
        walk::PortEvent trigger;
        bool found;
    } cases[] = {
        {"a call of the handler", "p.ev", trigger, true},
        {"an event the handler does not call", "q.ev", trigger, false},
        {"a label that does not split", "nodot", trigger, false},
        {"a trigger without such a handler", "p.ev", walk::PortEvent{"r", "note"}, false},
    };
    for (const Case& c : cases) {
        Graph g;
        // The label always lies behind two "tau" edges, so the graph is the same for each case and
        // a false answer comes from the label or the trigger's handler.
        g.edge(0, "tau", 1).edge(1, "tau", 2).edge(2, c.far_label, 3);
        const walk::EdgeIndex index(g.graph.edges);
        // The span refers to this local variable without copying it, so it must live until the
        // call returns.
        const std::uint32_t first = 0;
        EXPECT_EQ(walk::handler_call_reachable(ctx, index, std::span(&first, 1), c.trigger),
                  c.found)
            << c.what;
    }
}

// Throwing on a missing handler lets callers use the reference without a check, and a renamed
// event in the model shows up as a test error.
const model::HandlerArm& handler(const model::ModelContext& ctx, const char* port,
                                 const char* event) {
    for (const model::HandlerArm& arm : walk::model_handlers(ctx))
        if (arm.port == port && arm.event == event)
            return arm;
    throw std::runtime_error("no handler");
}

TEST(EdgeTests, StmtActsOnNameSearchesStatementsNotExpressions) {
    const model::ModelContext ctx = walked_model();
    const model::HandlerArm& arm = handler(ctx, "p", "req"); // if (flag) {...} else { r.call(); }
    // With an empty body the expected false for "flag" below would hold without proving anything.
    ASSERT_FALSE(arm.body.empty());
    const bool call = walk::stmt_acts_on_name(arm.sites, "call");
    const bool flag = walk::stmt_acts_on_name(arm.sites, "flag");
    EXPECT_TRUE(call) << "the call in the else-branch";
    EXPECT_FALSE(flag) << "a name only in the condition and an assignment";
    // The same tree as the shared query sees it: the two-segment call of r.call only.
    EXPECT_TRUE(walk::handler_calls_event(ctx, {"p", "req"}, "r", "call"));
    EXPECT_FALSE(walk::handler_calls_event(ctx, {"p", "req"}, "x", "call"));
    // The port and the event are matched separately; a name given as the port with an empty event
    // must not match the call.
    EXPECT_FALSE(walk::handler_calls_event(ctx, {"p", "req"}, "call", ""));
    EXPECT_TRUE(walk::handler_calls_event(ctx, {"x", "note"}, "p", "ev"));
}

TEST(EdgeTests, LabelTestsAgainstThePorts) {
    model::ModelContext ctx = walked_model();
    struct Case {
        const char* label;
        // 1 stands for an in event of a requires port and -1 for an event such a port does not
        // have. 0 covers its out events as well as labels of provides ports, unknown ports and
        // labels without a dot.
        int direction; // requires_event_direction
    } cases[] = {
        {"r.call", 1}, {"r.note", 0}, {"r.bogus", -1}, {"x.note", 0},
        {"p.req", 0},  {"p.ev", 0},   {"zz.call", 0},  {"nodot", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk::requires_event_direction(ctx, c.label), c.direction) << c.label;
    EXPECT_FALSE(walk::label_port_in_port_set(ctx, "r.note")) << "the set starts empty";
    // Only the part before the dot is looked up, so r.anything passes without being an event of r,
    // while a bare "r" has no port part and fails.
    ctx.foreign_bound_ports = {"r"};
    EXPECT_TRUE(walk::label_port_in_port_set(ctx, "r.note"));
    EXPECT_TRUE(walk::label_port_in_port_set(ctx, "r.anything"));
    EXPECT_FALSE(walk::label_port_in_port_set(ctx, "p.ev"));
    EXPECT_FALSE(walk::label_port_in_port_set(ctx, "r"));
}

TEST(EdgeTests, ProvidesOutBatchCheck) {
    const model::ModelContext ctx = walked_model();
    // The expected events depend on the state of the port, so all cases are judged against the
    // model's initial state.
    const model::StateRecord state = model::capture_model_state(ctx);
    struct Case {
        std::vector<std::string> trace;
        // The batch starts after this index; entries before it are ignored, as in the case where a
        // p.ev precedes "t".
        std::size_t current;
        // 1 means the events after `current` are what the interface sends, 0 that they differ, and
        // 2 that there is no batch to judge. A lone p.ev before "q.<flush>" gives 0 although
        // another p.ev follows, and a leading "p.<flush>" or "p.req" gives 2.
        int answer;
    } cases[] = {
        // p's interface sends ev, ev on poke in its initial state.
        {{"t", "p.ev", "p.ev", "p.<flush>"}, 0, 1},
        {{"p.ev", "t", "p.ev", "p.ev"}, 1, 1},
        {{"t", "p.ev", "p.ev2", "p.<flush>"}, 0, 0},
        {{"t", "p.ev2", "p.ev"}, 0, 0},
        {{"t", "p.ev", "q.ev"}, 0, 0},
        {{"t", "p.ev", "r.note", "p.req"}, 0, 0},
        {{"t", "p.req", "r.note"}, 0, 2},
        {{"t"}, 0, 2},
        {{"t", "p.<flush>", "p.ev", "p.ev"}, 0, 2},
        {{"t", "p.ev", "q.<flush>", "p.ev"}, 0, 0},
        // A provides call ends the batch: what follows it belongs to that call's step.
        {{"t", "p.ev", "p.ev", "p.req", "p.ev", "p.ev"}, 0, 1},
        {{"t", "p.req", "p.ev", "p.ev"}, 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk::provides_out_batch_check(c.trace, c.current, ctx, state), c.answer)
            << fmt::format("{} at {}", fmt::join(c.trace, " "), c.current);
}

TEST(EdgeTests, SmallTexts) {
    // The marker keeps the whole label behind its prefix, so the port of the flush can still be
    // read from it.
    EXPECT_EQ(walk::match_flush_marker("p.<flush>"), "<match:flush>p.<flush>");
}

} // namespace
} // namespace corvane::replay::testing

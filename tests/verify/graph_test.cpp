// The verify graph: the modal split of a generated LTS, the shortest visible traces, the
// breadth-first tree, the refusal rewrite and the two label filters.
#include "verify/graph.h"

#include "graph_fixture.h"

#include <gtest/gtest.h>

namespace corvane::verify {
namespace {

using testing::aut_of;
using testing::graph_of;
using testing::graph_of_aut;
using testing::Labels;
using testing::text_adjacency;
using testing::text_edges;
using testing::TextEdge;

// A label with the text `text` and the class of `class_of` (a generator's relabelled label).
LabelId with_class(std::string_view text, std::string_view class_of) {
    // The class comes from interning `class_of`; `relabel` then changes only the text. Text and
    // class can thus disagree, as in the case of "p.inevitable" carrying the class of "optional".
    return lts::relabel(lts::intern_label(class_of), text);
}

// The initial state keeps its default here; a test that needs another one sets it on the result
// before building the graph.
lts::Lts lts_of(std::uint64_t n, std::vector<lts::Transition> ts) {
    lts::Lts l;
    l.num_states = n;
    l.transitions.assign(ts.begin(), ts.end());
    return l;
}

// An event of class optional or inevitable must become two edges through a fresh state, which
// takes the first free number. With 10 states, 4 -p.ev-> 7 turns into 4 -p.optional-> 10 and 10
// -p.ev-> 7, leaving 11 states.
TEST(BuildVerifyGraph, ModalSplit) {
    struct Case {
        const char* name;
        std::uint64_t states;
        lts::Transition transition;
        std::vector<TextEdge> edges;
        std::uint64_t graph_states;
    };
    // The commitment's port is read from the event's text, and a text without a dot gives the bare
    // class name. A text that is itself a commitment is not split again, whatever its class says.
    const Case cases[] = {
        {"optional port event",
         10,
         {4, 7, with_class("p.ev", "optional")},
         {{4, "p.optional", 10}, {10, "p.ev", 7}},
         11},
        {"inevitable bare event",
         3,
         {0, 2, with_class("ev", "inevitable")},
         {{0, "inevitable", 3}, {3, "ev", 2}},
         4},
        {"the port is the text before the first dot",
         2,
         {0, 1, with_class("a.b.c", "inevitable")},
         {{0, "a.inevitable", 2}, {2, "a.b.c", 1}},
         3},
        {"already a commitment, of the other class",
         2,
         {0, 1, with_class("p.inevitable", "optional")},
         {{0, "p.inevitable", 1}},
         2},
        {"a normal label stays", 2, {1, 0, lts::intern_label("p.ev")}, {{1, "p.ev", 0}}, 2},
    };
    for (const Case& c : cases) {
        const VerifyGraph g = build_verify_graph(lts_of(c.states, {c.transition}), {}, {});
        EXPECT_EQ(text_edges(g), c.edges) << c.name;
        // The count is compared apart from the edges because an unsplit transition must not use up
        // a state number: the last two cases stay at 2.
        EXPECT_EQ(g.num_states, c.graph_states) << c.name;
    }
}

// Fresh numbers are handed out while the transitions are walked in order. The step x takes 3, y is
// not split and takes none, and p.z takes 4, so each pair of edges stands where its transition
// stood.
TEST(BuildVerifyGraph, FreshStatesFollowInTransitionOrderAndTablesAreCopied) {
    lts::Lts l = lts_of(3, {{0, 1, with_class("x", "optional")},
                            {1, 2, lts::intern_label("y")},
                            {2, 0, with_class("p.z", "inevitable")}});
    // An initial state other than 0, and different ids in the two sets, make a lost value or
    // swapped sets visible.
    l.initial = 2;
    const VerifyGraph g = build_verify_graph(l, {1}, {2});
    EXPECT_EQ(
        text_edges(g),
        (std::vector<TextEdge>{
            {0, "optional", 3}, {3, "x", 1}, {1, "y", 2}, {2, "p.inevitable", 4}, {4, "p.z", 0}}));
    EXPECT_EQ(g.num_states, 5u);
    EXPECT_EQ(g.initial, 2u);
    EXPECT_EQ(g.rest_states, (lts::IdSet{1}));
    EXPECT_EQ(g.unexpanded_states, (lts::IdSet{2}));
    // The adjacency has to lead to the fresh state 4 and not to the transition's own target 0, so
    // it must be built from the split edges.
    EXPECT_EQ(text_adjacency(g, 2), (std::vector<TextEdge>{{2, "p.inevitable", 4}}));
}

// States without edges must still answer `adjacency` with an empty range, so the index has to
// cover the full state count and not just the sources that occur.
TEST(BuildVerifyGraph, NoTransitions) {
    const VerifyGraph g = build_verify_graph(lts_of(3, {}), {}, {});
    EXPECT_TRUE(g.edges.empty());
    EXPECT_EQ(g.num_states, 3u);
    for (std::uint64_t s = 0; s < 3; ++s)
        EXPECT_TRUE(g.adjacency(s).empty());
}

// Edges of different sources are mixed on purpose: state 1 must list a before d although b of
// state 0 lies between them. The edge from 5 lies outside the two states, so it counts among the
// four edges but has no adjacency.
TEST(GraphFromEdges, AdjacencyInEdgeOrderAndOutOfRangeSourcesLeftOut) {
    const VerifyGraph g = graph_of(2, {{1, "a", 0}, {0, "b", 1}, {5, "c", 0}, {1, "d", 1}});
    EXPECT_EQ(g.edges.size(), 4u);
    EXPECT_EQ(text_adjacency(g, 0), (std::vector<TextEdge>{{0, "b", 1}}));
    EXPECT_EQ(text_adjacency(g, 1), (std::vector<TextEdge>{{1, "a", 0}, {1, "d", 1}}));
    EXPECT_EQ(g.initial, 0u);
}

TEST(TraceToState, Cases) {
    // 0 -a-> 1 -b-> 3;  0 -c-> 2 -d-> 3 (a second shortest path, later in 0's list);
    // 3 -tau-> 4 -x.qout.y-> 5 -h-> 6 (hidden); 7 unreachable.
    const VerifyGraph g = graph_of(8, {{0, "a", 1},
                                       {0, "c", 2},
                                       {1, "b", 3},
                                       {2, "d", 3},
                                       {3, "tau", 4},
                                       {4, "x.qout.y", 5},
                                       {5, "h", 6}});
    const LabelSet hidden{"h"};
    struct Case {
        std::uint64_t target;
        Labels trace;
    };
    // An empty trace has several meanings: the start itself, a state that cannot be reached, or a
    // number outside the graph. A caller cannot tell them apart by the result alone.
    const Case cases[] = {
        {0, {}},         // the initial state
        {7, {}},         // unreachable
        {99, {}},        // beyond the graph
        {3, {"a", "b"}}, // the path whose edges come first
        {6, {"a", "b"}}, // tau, ".qout." and hidden labels left out
        {2, {"c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trace_to_state(g, c.target, hidden), c.trace) << c.target;
    // A path of nothing but invisible labels.
    EXPECT_EQ(trace_to_state(graph_of(2, {{0, "tau", 1}}), 1, {}), Labels{});
}

TEST(BfsParents, TreeAndWitnessesAgreeWithTraceToState) {
    const VerifyGraph g =
        graph_of(5, {{1, "z", 2}, {0, "a", 1}, {0, "b", 2}, {2, "c", 3}, {3, "tau", 1}}, 0);
    // State 2 has two incoming edges. The z edge from 1 is listed first, but 1 is itself one step
    // away from the start, so the b edge from 0 reaches 2 earlier and becomes its parent.
    const BfsTree tree = bfs_tree(g);
    const std::vector<BfsParent>& parents = tree.parents;
    ASSERT_EQ(parents.size(), 5u);
    // The root has no parent edge, and neither has the unreachable state 4 below;
    // `reached_by_edge` alone does not separate the two.
    EXPECT_FALSE(parents[0].reached_by_edge());
    EXPECT_EQ(parents[2], (BfsParent{0, lts::intern_label("b")}));
    EXPECT_FALSE(parents[4].reached_by_edge());
    // The lengths are computed for the whole tree at once and count visible labels, not edges, so
    // they must equal the size of each witness read back through the parents.
    const std::vector<std::uint64_t> lengths = witness_lengths(tree, {});
    for (std::uint64_t s = 0; s < 5; ++s) {
        EXPECT_EQ(witness_labels(parents, s, {}), trace_to_state(g, s, {})) << s;
        EXPECT_EQ(lengths[s], witness_labels(parents, s, {}).size()) << s;
    }
}

// State 0 has optional steps and gets the copy 3, which keeps only its step a; a tau from 0 to 3
// stands for the refusal. Both "p.optional" and the bare "optional" are dropped from the copy.
// State 1 has no such step and gets no copy.
TEST(OptionalRefusalStates, OneCopyPerStateWithoutItsOptionalSteps) {
    const VerifyGraph original =
        graph_of(3, {{0, "p.optional", 1}, {0, "a", 2}, {0, "optional", 2}, {1, "b", 0}});
    const VerifyGraph g = with_optional_refusal_states(original);
    EXPECT_EQ(g.num_states, 4u);
    EXPECT_EQ(text_edges(g), (std::vector<TextEdge>{{0, "p.optional", 1},
                                                    {0, "a", 2},
                                                    {0, "optional", 2},
                                                    {1, "b", 0},
                                                    {0, "tau", 3},
                                                    {3, "a", 2}}));
    // The adjacency must be rebuilt along with the edges: the new tau comes last in the list of
    // state 0, after the steps it already had.
    EXPECT_EQ(text_adjacency(g, 0),
              (std::vector<TextEdge>{
                  {0, "p.optional", 1}, {0, "a", 2}, {0, "optional", 2}, {0, "tau", 3}}));
    EXPECT_EQ(text_adjacency(g, 3), (std::vector<TextEdge>{{3, "a", 2}}));

    // The original stays as it was.
    EXPECT_EQ(original.num_states, 3u);
    EXPECT_EQ(original.edges.size(), 4u);
    // The successor index is checked as well as the edge list, since a rewrite that touched the
    // original's index would leave the two out of step.
    EXPECT_EQ(original.successors().num_states(), 3u);

    // Nothing optional: nothing changes; only optional steps: a copy without any step.
    const VerifyGraph plain = with_optional_refusal_states(graph_of(2, {{0, "a", 1}}));
    EXPECT_EQ(plain.num_states, 2u);
    EXPECT_EQ(plain.edges.size(), 1u);
    // State 1 has nothing but its optional step, so its copy 2 ends up as a dead end, reachable
    // through tau.
    const VerifyGraph only = with_optional_refusal_states(graph_of(2, {{1, "q.optional", 0}}));
    EXPECT_EQ(text_edges(only), (std::vector<TextEdge>{{1, "q.optional", 0}, {1, "tau", 2}}));
    EXPECT_TRUE(only.adjacency(2).empty());
}

TEST(CounterexampleLabels, Cases) {
    // The text is cut at each semicolon, and empty pieces, tau and hidden labels fall away. Blanks
    // are not trimmed: in the next check " b" keeps its leading blank.
    EXPECT_EQ(counterexample_labels("a;;tau;b", {}), (Labels{"a", "b"}));
    EXPECT_EQ(counterexample_labels("a; b;h", {"h"}), (Labels{"a", " b"}));
    EXPECT_EQ(counterexample_labels("", {}), Labels{});
}


TEST(GraphAut, WrittenAsItIs) {
    // No renaming of any label: verdicts, markers and quotes stay as they are.
    const VerifyGraph g =
        graph_of(3, {{0, "<handler-entry>", 2}, {2, "a\"b,c", 1}, {1, "<non-compliance-refusal>", 1}});
    // The header holds the initial state, the number of edges and the number of states, in that
    // order. The quote inside the label is written without an escape.
    EXPECT_EQ(aut_of(g), "des (0,3,3)\n"
                         "(0,\"<handler-entry>\",2)\n"
                         "(2,\"a\"b,c\",1)\n"
                         "(1,\"<non-compliance-refusal>\",1)\n");
    // Without edges only the header remains, here with initial state 1, no edges and two states.
    EXPECT_EQ(aut_of(graph_of(2, {}, 1)), "des (1,0,2)\n");
}

TEST(GraphAut, ReadBack) {
    // CRLF, blanks in the header, a label with commas and inner quotes, an edge from beyond the
    // state count (kept, without adjacency) and a target beyond it.
    const std::optional<VerifyGraph> g = graph_of_aut("des (1, 4, 3)\r\n"
                                                      "(0,\"a\",1)\r\n"
                                                      "\r\n"
                                                      "(1,\"x,\"y\",z\",2)\r\n"
                                                      "(5,\"b\",0)\r\n"
                                                      "(2,\"c\",9)");
    // The assertion ends the test when the text does not read, so the dereferences below always
    // find a graph.
    ASSERT_TRUE(g);
    EXPECT_EQ(g->initial, 1u);
    EXPECT_EQ(g->num_states, 3u);
    EXPECT_EQ(text_edges(*g), (std::vector<TextEdge>{
                                  {0, "a", 1}, {1, "x,\"y\",z", 2}, {5, "b", 0}, {2, "c", 9}}));
    EXPECT_EQ(text_adjacency(*g, 1), (std::vector<TextEdge>{{1, "x,\"y\",z", 2}}));
    // Only the source has to lie within the state count for an edge to be listed; the target 9 is
    // kept as it is, so code that follows targets must check them itself.
    EXPECT_EQ(text_adjacency(*g, 2), (std::vector<TextEdge>{{2, "c", 9}}));
    EXPECT_TRUE(g->rest_states.empty());
    // What the writer writes reads back as the same graph.
    const VerifyGraph w = graph_of(3, {{0, "p.a", 2}, {2, "tau", 1}}, 2);
    const std::optional<VerifyGraph> back = graph_of_aut(aut_of(w));
    ASSERT_TRUE(back);
    EXPECT_EQ(text_edges(*back), text_edges(w));
    EXPECT_EQ(back->initial, 2u);
    EXPECT_FALSE(graph_of_aut(""));
    // An edge without a target, or with a negative source, makes the whole text unreadable; the
    // bad line is not skipped.
    EXPECT_FALSE(graph_of_aut("des (0,1,2)\n(0,\"a\")\n"));
    EXPECT_FALSE(graph_of_aut("des (0,1,2)\n(-1,\"a\",1)\n"));
}

} // namespace
} // namespace corvane::verify

// The provides-interface graph of compliance: a port's labels put under its name, and the
// composition of port graphs (free interleaving at rest, one busy port at a time).
#include "verify/interface_graph.h"

#include "graph_fixture.h"

#include <gtest/gtest.h>

namespace corvane::verify {
namespace {

using testing::graph_of;
using testing::text_adjacency;
using testing::text_edges;
using testing::TextEdge;

TEST(PrefixPortLabels, EachLabelKind) {
    const struct {
        const char* label;
        const char* prefixed;
    } cases[] = {
        {"ev", "p.ev"},
        {"", "p."},
        {"a.b", "p.a.b"},
        {"return", "p.return"},
        {"<flush>", "p.<flush>"},
        {"tau", "tau"},
        {"<illegal>", "<illegal>"},
        {"<declarative-illegal>", "<declarative-illegal>"},
        {"<explicit-illegal>", "<declarative-illegal>"},
        {"<queue-full>", "<queue-full>"},
        {"<defer>", "<defer>"},
        {"Tau", "p.Tau"},
    };
    for (const auto& c : cases) {
        VerifyGraph g = graph_of(2, {{0, c.label, 1}});
        prefix_port_labels(g, "p");
        EXPECT_EQ(text_edges(g), (std::vector<TextEdge>{{0, c.prefixed, 1}})) << c.label;
        EXPECT_EQ(text_adjacency(g, 0), (std::vector<TextEdge>{{0, c.prefixed, 1}})) << c.label;
    }
}

TEST(PrefixPortLabels, KeepsStatesAndSets) {
    VerifyGraph g = graph_of(4, {{1, "a", 2}, {0, "b", 1}, {1, "a", 3}, {7, "c", 0}}, 1);
    g.rest_states.insert(2);
    g.unexpanded_states.insert(3);
    prefix_port_labels(g, "q");
    EXPECT_EQ(text_edges(g), (std::vector<TextEdge>{
                                 {1, "q.a", 2}, {0, "q.b", 1}, {1, "q.a", 3}, {7, "q.c", 0}}));
    EXPECT_EQ(text_adjacency(g, 1), (std::vector<TextEdge>{{1, "q.a", 2}, {1, "q.a", 3}}));
    EXPECT_EQ(g.num_states, 4u);
    EXPECT_EQ(g.initial, 1u);
    EXPECT_TRUE(g.rest_states.contains(2));
    EXPECT_TRUE(g.unexpanded_states.contains(3));
}

TEST(InterfaceVerifyGraph, NoPortAndOnePort) {
    const VerifyGraph none = interface_verify_graph({});
    EXPECT_EQ(none.num_states, 1u);
    EXPECT_EQ(none.initial, 0u);
    EXPECT_TRUE(none.edges.empty());
    EXPECT_TRUE(none.adjacency(0).empty());

    VerifyGraph one = graph_of(3, {{2, "p.a", 1}, {1, "p.b", 2}}, 2);
    one.rest_states.insert(1);
    one.unexpanded_states.insert(0);
    const VerifyGraph same = interface_verify_graph({one});
    EXPECT_EQ(text_edges(same), text_edges(one));
    EXPECT_EQ(text_adjacency(same, 1), text_adjacency(one, 1));
    EXPECT_EQ(same.num_states, 3u);
    EXPECT_EQ(same.initial, 2u);
    EXPECT_EQ(same.rest_states, one.rest_states);
    EXPECT_EQ(same.unexpanded_states, one.unexpanded_states);
}

TEST(InterfaceVerifyGraph, Composition) {
    const struct {
        const char* name;
        std::vector<VerifyGraph> ports;
        std::uint64_t states;
        std::vector<TextEdge> edges;
    } cases[] = {
        // Only the initial states rest: after its event a port alone moves until its reply.
        {"two call-reply ports",
         {graph_of(2, {{0, "p.a", 1}, {1, "p.reply", 0}}),
          graph_of(2, {{0, "q.b", 1}, {1, "q.reply", 0}})},
         3,
         {{0, "p.a", 1}, {0, "q.b", 2}, {1, "p.reply", 0}, {2, "q.reply", 0}}},
        // A "return" step leads into a rest state; a port resting anywhere lets the others move.
        {"rest after return",
         {graph_of(3, {{0, "p.call", 1}, {1, "p.return", 2}, {2, "p.call", 1}}),
          graph_of(1, {{0, "q.x", 0}})},
         3,
         {{0, "p.call", 1}, {0, "q.x", 0}, {1, "p.return", 2}, {2, "p.call", 1}, {2, "q.x", 2}}},
        // A flush, bare or under a port, also ends a transaction.
        {"rest after flush",
         {graph_of(3, {{0, "p.e", 1}, {1, "p.<flush>", 2}, {2, "p.e", 1}}),
          graph_of(2, {{0, "q.e", 1}, {1, "<flush>", 0}})},
         5,
         {{0, "p.e", 1},
          {0, "q.e", 2},
          {1, "p.<flush>", 3},
          {2, "<flush>", 0},
          {3, "p.e", 1},
          {3, "q.e", 4},
          {4, "<flush>", 3}}},
        // A port that never leaves its rest states never blocks the other.
        {"a single reply port is interleaved",
         {graph_of(1, {{0, "p.x", 0}}), graph_of(2, {{0, "q.a", 1}, {1, "q.r", 0}})},
         2,
         {{0, "p.x", 0}, {0, "q.a", 1}, {1, "q.r", 0}}},
    };
    for (const auto& c : cases) {
        const VerifyGraph g = interface_verify_graph(c.ports);
        EXPECT_EQ(g.num_states, c.states) << c.name;
        EXPECT_EQ(text_edges(g), c.edges) << c.name;
        EXPECT_EQ(g.initial, 0u) << c.name;
        EXPECT_TRUE(g.rest_states.empty()) << c.name;
    }
}

TEST(InterfaceVerifyGraph, RestStatesOfTheGraphWin) {
    // Given rest states replace the return rule: here state 2 rests, the initial state does not.
    VerifyGraph p = graph_of(3, {{0, "p.a", 1}, {1, "p.return", 0}, {0, "p.b", 2}});
    p.rest_states.insert(2);
    const VerifyGraph q = graph_of(1, {{0, "q.x", 0}});
    const VerifyGraph g = interface_verify_graph({p, q});
    // (0,0,-) -> p.a (1,0,p), p.b (2,0,-), q.x (0,0,-); (1,0,p) -> p.return (0,0,p);
    // (2,0,-) -> q.x; (0,0,p) -> p.a (1,0,p), p.b (2,0,-).
    EXPECT_EQ(text_edges(g), (std::vector<TextEdge>{{0, "p.a", 1},
                                                    {0, "p.b", 2},
                                                    {0, "q.x", 0},
                                                    {1, "p.return", 3},
                                                    {2, "q.x", 2},
                                                    {3, "p.a", 1},
                                                    {3, "p.b", 2}}));
    EXPECT_EQ(g.num_states, 4u);
}

TEST(InterfaceVerifyGraph, BusyPortMakesAStateOfItsOwn) {
    // q starts outside its rest states: (0,1,-) and (0,1,q) are two states.
    VerifyGraph q = graph_of(6, {{1, "q.y", 2}, {2, "q.z", 1}}, 1);
    q.rest_states.insert(5);
    const VerifyGraph p = graph_of(1, {});
    const VerifyGraph g = interface_verify_graph({p, q});
    EXPECT_EQ(text_edges(g), (std::vector<TextEdge>{{0, "q.y", 1}, {1, "q.z", 2}, {2, "q.y", 1}}));
    EXPECT_EQ(g.num_states, 3u);
}

TEST(InterfaceVerifyGraph, PortStateOutsideItsGraphDoesNotMove) {
    // An initial state beyond the graph's states: that port never moves.
    const VerifyGraph p = graph_of(1, {{0, "p.a", 0}}, 4);
    const VerifyGraph q = graph_of(1, {{0, "q.b", 0}});
    const VerifyGraph g = interface_verify_graph({p, q});
    EXPECT_EQ(text_edges(g), (std::vector<TextEdge>{{0, "q.b", 0}}));
}

} // namespace
} // namespace corvane::verify

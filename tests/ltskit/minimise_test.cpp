// The minimisation of a composed system's Lts record: input transition order, numbering, the
// stopped-early flag, labels compared by text.
#include "lts/lts.h"
#include "ltskit/minimise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::ltskit {
namespace {

using Lts = lts::BasicLts<int>;

// Feeds small hand-written systems to branching_bisim_minimise and compares each result as a
// single line of text. One helper builds the input from edges with label texts, the other renders
// the result so that the initial state, the state numbers and the transition order all count in
// the comparison. Since the rendering shows labels by text alone, the test on relabelled labels
// also compares label ids. The remaining tests cover what happens to the data beside the
// transitions and to an initial state out of range.
struct Edge {
    std::uint64_t source;
    const char* label;
    std::uint64_t target;
};

// Nothing is checked here, so a case can pass ends or an initial state beyond the state count on
// purpose.
Lts lts_from_edges(std::uint64_t initial, std::uint64_t states, std::vector<Edge> edges) {
    Lts out;
    out.initial = initial;
    out.num_states = states;
    for (const Edge& e : edges)
        out.transitions.push_back(lts::new_transition(e.source, e.label, e.target));
    return out;
}

// "des (initial,count,states)" and one "(s,label,t)" per transition.
std::string text_of(const Lts& lts) {
    std::string out = "des (" + std::to_string(lts.initial) + "," +
                      std::to_string(lts.transitions.size()) + "," +
                      std::to_string(lts.num_states) + ")";
    // Transitions are written in stored order, without sorting, so a change of order in the result
    // fails the comparison.
    for (const lts::Transition& t : lts.transitions)
        out += " (" + std::to_string(t.source) + "," + std::string(lts::label_text(t.label)) + "," +
               std::to_string(t.target) + ")";
    return out;
}

TEST(BranchingMinimise, Goldens) {
    struct Case {
        const char* name;
        Lts input;
        const char* expected;
    };
    // In the input-order case, states 0 and 2 both do "a" into 3 and merge, giving blocks {0,2},
    // {1}, {3} numbered 0, 1, 2. The "b" step of state 1 comes first in the input and so first in
    // the result, before the "a" step of block 0.
    const Case cases[] = {
        {"one state: tau loops vanish, other loops stay once per label",
         lts_from_edges(0, 1, {{0, "tau", 0}, {0, "a", 0}, {0, "b", 0}, {0, "a", 0}}),
         "des (0,2,1) (0,a,0) (0,b,0)"},
        {"a -tau-> b -x-> c: a and b merge", lts_from_edges(0, 3, {{0, "tau", 1}, {1, "x", 2}}),
         "des (0,1,2) (0,x,1)"},
        {"a tau step between blocks stays", lts_from_edges(0, 3, {{0, "tau", 1}, {0, "y", 2}, {1, "x", 2}}),
         "des (0,3,3) (0,tau,1) (0,y,2) (1,x,2)"},
        {"a state that only loops on tau equals a dead state",
         lts_from_edges(0, 3, {{0, "a", 1}, {0, "a", 2}, {1, "tau", 1}}), "des (0,1,2) (0,a,1)"},
        {"transitions in input order, states by their smallest member",
         lts_from_edges(1, 4, {{1, "b", 3}, {2, "a", 3}, {0, "a", 3}}), "des (1,2,3) (1,b,2) (0,a,2)"},
        {"ends at or beyond the state count are ignored",
         lts_from_edges(0, 2, {{0, "a", 1}, {2, "b", 0}, {0, "c", 2}}), "des (0,1,2) (0,a,1)"},
        {"without tau: the strong quotient, duplicates merged",
         lts_from_edges(0, 4, {{0, "a", 1}, {0, "a", 2}, {1, "b", 3}, {2, "b", 3}, {0, "a", 1}}),
         "des (0,2,3) (0,a,1) (1,b,2)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(branching_bisim_minimise(c.input)), c.expected) << c.name;
}

TEST(BranchingMinimise, StoppedEarlyFlagAndEmptyInput) {
    // With no states, the initial state 5 does not end the process as it does in the death test;
    // it comes back as 0 and the edge is dropped.
    Lts empty = lts_from_edges(5, 0, {{0, "a", 1}});
    empty.stopped_early = true;
    empty.end_states.insert(0);
    const Lts e = branching_bisim_minimise(empty);
    EXPECT_EQ(text_of(e), "des (0,0,0)");
    EXPECT_TRUE(e.stopped_early);
    EXPECT_TRUE(e.end_states.empty());

    Lts one = lts_from_edges(0, 2, {{0, "a", 1}});
    one.stopped_early = true;
    // States 0 and 1 do not merge, as only 0 has a step, yet the per-state records are still left
    // out of the result; only the flag about the whole system is carried over.
    one.unexplored.insert(1);
    one.state_notes.push_back({0, lts::intern_label("a")});
    const Lts m = branching_bisim_minimise(one);
    EXPECT_TRUE(m.stopped_early);
    EXPECT_TRUE(m.unexplored.empty());
    EXPECT_TRUE(m.state_notes.empty());
}

TEST(BranchingMinimise, LabelsComparedByText) {
    // A relabelled "tau" carries another label's class but is still the silent step, and an
    // "a" relabelled from "b" is the same label as a plain "a"; the result's labels are the
    // plain ones of their texts.
    const lts::LabelId hidden = lts::relabel(lts::intern_label("p.ev"), "tau");
    const lts::LabelId a_from_b = lts::relabel(lts::intern_label("b"), "a");
    // Both ids must differ from the plain ones, or the comparisons below would hold without any
    // matching by text.
    ASSERT_NE(hidden, lts::known_label::tau);
    ASSERT_NE(a_from_b, lts::intern_label("a"));
    Lts input;
    input.num_states = 4;
    // State 0 reaches 1 by a silent step, and 1 and 3 both do "a" into 2, so 0, 1 and 3 form block
    // 0 and the two "a" steps become one.
    input.transitions = {{0, 1, hidden}, {1, 2, lts::intern_label("a")}, {3, 2, a_from_b}};
    const Lts m = branching_bisim_minimise(input);
    EXPECT_EQ(text_of(m), "des (0,1,2) (0,a,1)");
    EXPECT_EQ(m.transitions[0].label, lts::intern_label("a"));

    // Between two blocks the relabelled "tau" stays, as the plain "tau".
    input.num_states = 3;
    // Only state 0 offers "c", so the silent step to 1 loses a choice and the two stay in separate
    // blocks.
    input.transitions = {{0, 1, hidden}, {0, 1, lts::intern_label("c")}, {1, 2, a_from_b}};
    const Lts with_tau = branching_bisim_minimise(input);
    EXPECT_EQ(text_of(with_tau), "des (0,3,3) (0,tau,1) (0,c,1) (1,a,2)");
    // The text above would look the same with the relabelled id, so the id itself is compared.
    EXPECT_EQ(with_tau.transitions[0].label, lts::known_label::tau);
    EXPECT_EQ(lts::label_class(with_tau.transitions[0].label), lts::LabelClass::Tau);
}

TEST(BranchingMinimiseDeathTest, InitialOutOfRange) {
    // The smallest initial state out of range: two states are numbered 0 and 1. The call runs in a
    // child process, which must exit with code 101 and print the message to stderr.
    EXPECT_EXIT(branching_bisim_minimise(lts_from_edges(2, 2, {})), testing::ExitedWithCode(101),
                "initial state 2 of 2 states");
}

} // namespace
} // namespace corvane::ltskit

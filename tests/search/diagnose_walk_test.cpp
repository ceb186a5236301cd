/*
 * Checks two ways of reading a finished transition list. The diagnose functions scan the list
 * itself to explain a state: an edge that leads into it, a path back towards the initial state,
 * and its sorted outgoing edges. The walk functions follow a trail of labels over a successor map,
 * passing through silent edges between visible ones; which labels are silent is settled by
 * walk_label_silent and its state_as_tau setting.
 */
#include "search/diagnose.h"
#include "search/walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace corvane::search {
namespace {

// Makes n states in a row joined by n - 1 edges. The condition adds to s and does not subtract
// from n, so n = 0 gives an empty list without wrapping around.
std::vector<lts::Transition> chain(std::uint64_t n) {
    std::vector<lts::Transition> ts;
    for (std::uint64_t s = 0; s + 1 < n; ++s)
        ts.push_back(lts::new_transition(s, "a", s + 1));
    return ts;
}

TEST(Diagnose, InEdgePrefersAVisibleLabel) {
    const std::vector<lts::Transition> ts = {
        lts::new_transition(0, "tau", 2), lts::new_transition(1, "x", 2),
        lts::new_transition(0, "tau", 3), lts::new_transition(1, "tau", 3)};
    // The visible edge wins although the tau edge stands first in the list.
    EXPECT_EQ(diagnose_in_edge(ts, 2)->source, 1u);
    EXPECT_EQ(diagnose_in_edge(ts, 3)->source, 0u); // only tau: the first
    EXPECT_FALSE(diagnose_in_edge(ts, 0));
}

TEST(Diagnose, BackPathStops) {
    struct Case {
        const char* what;
        std::vector<lts::Transition> ts;
        std::uint64_t from;
        std::vector<std::uint64_t> want;
    };
    // The expected ids run from 40 down to 8: the start and 32 more. The condition s + 33 > 40
    // means s > 7, written without a subtraction that could wrap.
    std::vector<std::uint64_t> capped;
    for (std::uint64_t s = 40; s + 33 > 40; --s)
        capped.push_back(s);
    // The path follows an in-edge only while the choice is clear. From 3 it goes to 1, then stops,
    // as 1 is entered from both 0 and 2. From 6 it goes to 5, which nothing enters, so it ends
    // there without reaching state 0.
    const std::vector<Case> cases = {
        {"at the initial state", chain(5), 0, {0}},
        {"at state 0 after steps", chain(5), 3, {3, 2, 1, 0}},
        {"after 32 added ids", chain(50), 40, capped},
        {"before several in-edges",
         {lts::new_transition(0, "a", 1), lts::new_transition(2, "b", 1),
          lts::new_transition(1, "c", 3)},
         3,
         {3, 1}},
        {"at a state without in-edge", {lts::new_transition(5, "a", 6)}, 6, {6, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diagnose_back_path(c.ts, c.from), c.want) << c.what;
    EXPECT_EQ(capped.size(), 33u);
}

TEST(Diagnose, OutEdgesSortedByLabelThenTarget) {
    const std::vector<lts::Transition> ts = {
        lts::new_transition(1, "b", 4), lts::new_transition(1, "a.x", 9),
        lts::new_transition(1, "b", 2), lts::new_transition(1, "a", 7),
        lts::new_transition(2, "a", 0)};
    // "a" sorts before "a.x", being its prefix, and the two "b" edges are ordered by target. The
    // edge from state 2 does not belong to the state asked about.
    const std::vector<OutEdge> want = {{"a", 7}, {"a.x", 9}, {"b", 2}, {"b", 4}};
    EXPECT_EQ(diagnose_out_edges(ts, 1), want);
}

TEST(Walk, SilentLabels) {
    struct Case {
        const char* label;
        bool state_as_tau;
        bool silent;
    };
    // Near misses sit beside the silent labels: "tag" without its bracket, "<flush>" without a
    // port before it, and "<queue-dispatc" one letter short are all visible. "p.<state>(1)"
    // appears twice because the flag alone decides it, and "p.go" shows that the flag leaves
    // ordinary labels visible.
    const std::vector<Case> cases = {
        {"", false, true},         {"tau", false, true},          {"tag(x", false, true},
        {"tag", false, false},     {"r.qout.e", false, true},     {"p.<flush>", false, true},
        {"<flush>", false, false}, {"<handler-entry p", false, true},
        {"<queue-dispatch r", false, true}, {"<queue-dispatc", false, false},
        {"p.<state>(1)", false, false},     {"p.<state>(1)", true, true},
        {"p.go", true, false}};
    for (const Case& c : cases)
        EXPECT_EQ(walk_label_silent(c.label, c.state_as_tau), c.silent) << c.label;
}

struct Fixture {
    WalkLabels labels{false};
    std::vector<lts::Transition> transitions;
    void add(std::uint64_t s, const char* label, std::uint64_t t) {
        transitions.push_back(lts::new_transition(s, label, t));
    }
    // Built from the edges present at the time of the call, so every add() comes first.
    SuccessorMap map() { return SuccessorMap(transitions, labels); }
};

// Two edges with the trail label: the look-ahead picks the one after which the next entry can
// be taken; without one (or when none fits) the first.
TEST(Walk, LookAheadChoosesTheTarget) {
    Fixture f;
    f.add(0, "a", 1);
    f.add(0, "a", 2);
    f.add(1, "b", 0);
    f.add(2, "tau", 3);
    f.add(3, "c", 0);
    const SuccessorMap m = f.map();
    // Both edges lead on from state 0, but state 1 offers just b. State 2 reaches c through the
    // tau edge to 3, so the look-ahead also sees past silent edges.
    EXPECT_EQ(walk_step(0, "a", "c", m, f.labels)->target, 2u);
    EXPECT_EQ(walk_step(0, "a", "b", m, f.labels)->target, 1u);
    EXPECT_EQ(walk_step(0, "a", std::nullopt, m, f.labels)->target, 1u);
    EXPECT_EQ(walk_step(0, "a", "zzz", m, f.labels)->target, 1u);
    // State 0 has no silent edge and no c of its own, so there is no move at all.
    EXPECT_FALSE(walk_step(0, "c", std::nullopt, m, f.labels));
    // `via` is the state where the visible edge begins once the silent ones are taken: 2 goes to 3
    // by tau, then c leads to 0.
    const WalkMove via = *walk_step(2, "c", std::nullopt, m, f.labels);
    EXPECT_EQ(via.via, 3u);
    EXPECT_EQ(via.target, 0u);
    // The closure includes the state it starts from.
    EXPECT_EQ(tau_closure(2, m, f.labels), (std::vector<std::uint64_t>{2, 3}));
    // Two edges with the same label are listed once.
    EXPECT_EQ(weak_outgoing_labels(0, m, f.labels), (std::vector<std::string_view>{"a"}));
    EXPECT_EQ(weak_outgoing_labels(2, m, f.labels), (std::vector<std::string_view>{"c"}));
    EXPECT_TRUE(weak_outgoing_labels(9, m, f.labels).empty());
}

// A state without visible edges prints an empty eligible list, with its blank.
TEST(Walk, EmptyEligibleLine) {
    Fixture f;
    f.add(0, "a", 1);
    const SuccessorMap m = f.map();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const std::vector<std::string> trail = {"a"};
    // The walk starts at state 0 with a trail of one entry. The callback answers false for every
    // state, which fits the no-state-vector line expected for state 1.
    WalkRequest request{{&m, 0}, std::nullopt, trail, true, [](std::uint64_t) { return false; }};
    EXPECT_EQ(lts_walk(request, f.labels, out), WalkOutcome::Completed);
    std::rewind(out);
    std::string text(4096, '\0');
    // The buffer is larger than the expected output and is cut to what was read, so the comparison
    // sees no padding.
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_EQ(text, "(walk-init state-id=0)\n(eligible \"a\")\n(walk-step label=a from=0 to=1)\n"
                    "(no-state-vector state-id=1 -- intermediate, not a BFS state)\n(eligible )\n"
                    "(walk-end state-id=1)\n");
}

} // namespace
} // namespace corvane::search

/*
 * Tests prune_unreachable, which removes the states that cannot be reached from the initial one
 * and renumbers the rest in place. Small hand-made systems show what happens to each table that is
 * keyed by state. A slow and simple reference implementation then does the same work on random
 * graphs, and expect_same compares the two results field by field.
 */
#include "lts/lts.h"

#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>

namespace corvane::lts {
namespace {

// A stored state stands in as a text here.
using TextLts = BasicLts<std::string>;

// The label stands between the two states here, whereas a braced Transition takes source, target,
// label.
Transition edge(std::uint64_t s, std::string_view label, std::uint64_t t) {
    return new_transition(s, label, t);
}

// Fills every table, so that a test notices one that pruning forgot or wrongly touched. The end
// states and the note on state 3 are fixed and do not depend on n, so in small systems they name
// states that do not exist.
TextLts make(std::uint64_t n, std::vector<Transition> ts, std::uint64_t initial = 0) {
    TextLts lts;
    lts.num_states = n;
    lts.initial = initial;
    lts.transitions.assign(ts.begin(), ts.end());
    for (std::uint64_t s = 0; s < n; ++s) {
        lts.unexplored.insert(s);
        lts.state_records.emplace(s, "r" + std::to_string(s));
        // Every third state is marked unrecorded: true, true, false, true. The uneven pattern
        // makes a wrongly shifted vector visible.
        lts.recorded.push_back(s % 3 != 2);
    }
    lts.reached_statements = {7, 9};
    lts.end_states = {1, 3};
    lts.state_notes = {StateNote{3, intern_label("note")}};
    lts.stopped_early = true;
    return lts;
}

// Transitions and notes are sequences, so their order has to match as well.
void expect_same(const TextLts& a, const TextLts& b) {
    EXPECT_EQ(a.transitions, b.transitions);
    EXPECT_EQ(a.reached_statements, b.reached_statements);
    EXPECT_EQ(a.state_notes, b.state_notes);
    EXPECT_EQ(a.unexplored, b.unexplored);
    EXPECT_EQ(a.state_records, b.state_records);
    EXPECT_EQ(a.recorded, b.recorded);
    EXPECT_EQ(a.end_states, b.end_states);
    EXPECT_EQ(a.initial, b.initial);
    EXPECT_EQ(a.num_states, b.num_states);
    EXPECT_EQ(a.stopped_early, b.stopped_early);
}

TEST(Prune, NothingToDropLeavesTheRecordAsItWas) {
    // With every state reached, or with no states at all, even entries for ids outside the system
    // must stay, such as the note on state 3 in a system of three states.
    for (TextLts lts : {make(0, {}), make(3, {edge(0, "b", 2), edge(0, "a", 1), edge(2, "c", 0)}),
                    make(1, {edge(0, "x", 0)}),
                    // Listed so that a state's outgoing edge comes before its incoming one.
                    make(3, {edge(1, "b", 2), edge(0, "a", 1)})}) {
        TextLts before = lts;
        prune_unreachable(lts);
        expect_same(lts, before);
    }
}

TEST(Prune, DropsAnIsolatedPart) {
    // States 0 and 1 are reached; 2 and 3 are joined only to each other and go, together with
    // their edge.
    TextLts lts = make(4, {edge(0, "a", 1), edge(2, "b", 3)});
    prune_unreachable(lts);
    EXPECT_EQ(lts.num_states, 2u);
    EXPECT_EQ(lts.initial, 0u);
    EXPECT_EQ(lts.transitions, (Transitions{edge(0, "a", 1)}));
    EXPECT_EQ(lts.unexplored, (IdSet{0, 1}));
    EXPECT_EQ(lts.state_records, (IdMap<std::string>{{0, "r0"}, {1, "r1"}}));
    // The note of the dropped state 3 goes with it.
    EXPECT_TRUE(lts.state_notes.empty());
    // Untouched tables.
    EXPECT_EQ(lts.reached_statements, (IdSet{7, 9}));
    EXPECT_EQ(lts.end_states, (IdSet{1, 3}));
    EXPECT_TRUE(lts.stopped_early);
}

TEST(Prune, RenumbersAroundAGap) {
    // 1 is unreachable; its edge into 2 goes with it although 2 stays.
    TextLts lts = make(3, {edge(0, "a", 2), edge(1, "b", 2), edge(2, "c", 0), edge(2, "d", 2)});
    lts.state_notes = {StateNote{2, intern_label("kept")}, StateNote{1, intern_label("gone")},
                       StateNote{0, intern_label("first")}};
    // States 0 and 2 survive and close ranks in ascending order, 0 staying 0 and 2 becoming 1. The
    // edge from 2 to itself thus becomes one from 1 to 1.
    prune_unreachable(lts);
    // Notes follow their states; the note of the dropped state 1 goes.
    EXPECT_EQ(lts.state_notes, (std::vector<StateNote>{StateNote{1, intern_label("kept")},
                                                       StateNote{0, intern_label("first")}}));
    EXPECT_EQ(lts.num_states, 2u);
    EXPECT_EQ(lts.transitions, (Transitions{edge(0, "a", 1), edge(1, "c", 0), edge(1, "d", 1)}));
    EXPECT_EQ(lts.unexplored, (IdSet{0, 1}));
    // The record keeps its value "r2" under the new key 1, which shows that it moved with its
    // state.
    EXPECT_EQ(lts.state_records, (IdMap<std::string>{{0, "r0"}, {1, "r2"}}));
    EXPECT_EQ(lts.recorded, (std::vector<bool>{true, false}));
}

TEST(Prune, InitialStateOutOfRangeDropsEverything) {
    // Initial state 7 does not exist among three states, so nothing is reached and the initial id
    // falls back to 0.
    TextLts lts = make(3, {edge(0, "a", 1)}, 7);
    prune_unreachable(lts);
    EXPECT_EQ(lts.num_states, 0u);
    EXPECT_EQ(lts.initial, 0u);
    EXPECT_TRUE(lts.transitions.empty());
    EXPECT_TRUE(lts.unexplored.empty());
    EXPECT_TRUE(lts.state_records.empty());
    EXPECT_TRUE(lts.recorded.empty());
}

TEST(Prune, NonZeroInitialAndOutOfRangeTargets) {
    // From initial 2: 2 -> 1 -> 9 (no such state); 0 is unreachable.
    TextLts lts = make(3, {edge(0, "a", 2), edge(2, "b", 1), edge(1, "c", 9)}, 2);
    // States 1 and 2 are reached and become 0 and 1, so the initial state moves from 2 to 1. The
    // edge to 9 is dropped because its target is no state.
    prune_unreachable(lts);
    EXPECT_EQ(lts.num_states, 2u);
    EXPECT_EQ(lts.initial, 1u);
    EXPECT_EQ(lts.transitions, (Transitions{edge(1, "b", 0)}));
}

// The short reference: breadth-first reachability, then a map from old to new ids.
TextLts reference_prune(TextLts lts) {
    const std::uint64_t n = lts.num_states;
    std::set<std::uint64_t> reached;
    if (lts.initial < n) {
        std::queue<std::uint64_t> q;
        q.push(lts.initial);
        reached.insert(lts.initial);
        while (!q.empty()) {
            std::uint64_t s = q.front();
            q.pop();
            for (const Transition& t : lts.transitions) {
                // The insertion succeeds only the first time, so each state is queued once and
                // cycles end. Scanning all transitions for every state is affordable on graphs
                // this small.
                if (t.source == s && t.target < n && reached.insert(t.target).second) {
                    q.push(t.target);
                }
            }
        }
    }
    // Returning early keeps edges and table entries with ids outside the system; the filtering
    // below would drop them.
    if (n == 0 || reached.size() == n) {
        return lts;
    }
    std::map<std::uint64_t, std::uint64_t> renum;
    // The set is walked in ascending order and the map's size is the next free id, so reached
    // states {0, 2, 5} become 0, 1, 2.
    for (std::uint64_t s : reached) {
        renum.emplace(s, renum.size());
    }
    TextLts out = lts;
    out.transitions.clear();
    for (const Transition& t : lts.transitions) {
        // Both ends are tested first, because indexing the map with an absent state would insert
        // it.
        if (renum.contains(t.source) && renum.contains(t.target)) {
            out.transitions.push_back(Transition{renum[t.source], renum[t.target], t.label});
        }
    }
    out.initial = renum.contains(lts.initial) ? renum[lts.initial] : 0;
    out.unexplored.clear();
    for (std::uint64_t s : lts.unexplored) {
        if (renum.contains(s)) {
            out.unexplored.insert(renum[s]);
        }
    }
    out.state_notes.clear();
    for (const StateNote& note : lts.state_notes)
        if (renum.contains(note.state_id))
            out.state_notes.push_back(StateNote{renum[note.state_id], note.label});
    out.state_records.clear();
    for (const auto& [s, r] : lts.state_records) {
        if (renum.contains(s)) {
            out.state_records.emplace(renum[s], r);
        }
    }
    // An empty vector stays empty and is not filled with false entries.
    if (!lts.recorded.empty()) {
        out.recorded.assign(reached.size(), false);
        for (std::uint64_t s = 0; s < lts.recorded.size(); ++s)
            if (renum.contains(s))
                out.recorded[renum[s]] = lts.recorded[s];
    }
    out.num_states = reached.size();
    return out;
}

TEST(Prune, MatchesTheReferenceOnRandomGraphs) {
    // The fixed seed gives the same graphs on each run, so a reported round can be repeated.
    std::mt19937_64 rng(12345);
    const LabelId labels[] = {intern_label("a"), intern_label("b"), known_label::tau};
    for (int round = 0; round < 400; ++round) {
        std::uint64_t n = rng() % 12;
        std::uint64_t m = n == 0 ? 0 : rng() % (2 * n + 1);
        TextLts lts;
        lts.num_states = n;
        // About one round in eight starts from n, n + 1 or n + 2, none of which is a state.
        lts.initial = n == 0 ? 0 : (rng() % 8 == 0 ? n + rng() % 3 : rng() % n);
        // The bool added to n widens the range by one now and then, which lets the id n appear as
        // an end. With n at 0 there are no edges, so the remainder is never taken by zero.
        for (std::uint64_t i = 0; i < m; ++i) {
            // Now and then an end outside the states.
            std::uint64_t s = rng() % (n + (rng() % 10 == 0));
            std::uint64_t t = rng() % (n + (rng() % 10 == 0));
            lts.transitions.push_back(Transition{s, t, labels[rng() % 3]});
        }
        // Runs two ids past the last state, so stray entries are covered both when pruning drops
        // states and when it does not.
        for (std::uint64_t s = 0; s < n + 2; ++s) {
            if (rng() % 2) {
                lts.unexplored.insert(s);
            }
            if (rng() % 2) {
                lts.state_records.emplace(s, std::to_string(s));
            }
        }
        // Odd rounds fill the vector and even rounds leave it empty, to cover both forms.
        if (round % 2)
            for (std::uint64_t s = 0; s < n; ++s)
                lts.recorded.push_back(rng() % 2 == 0);
        // The reference works on a copy and must run first, since pruning changes lts in place.
        TextLts expected = reference_prune(lts);
        prune_unreachable(lts);
        expect_same(lts, expected);
        // The comparisons do not stop the test themselves, so this ends it at the first bad round
        // and names that round.
        if (HasFailure()) {
            FAIL() << "round " << round;
        }
    }
}

} // namespace
} // namespace corvane::lts

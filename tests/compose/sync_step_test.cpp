// The synchronised step on hand-written leaf caches: calls and replies between leaves, out events
// delivered at once or queued, the routes' labels, verdicts, settling, and the cases that give
// nothing.
#include "compose/detail/product_step.h"
#include "product_fixture.h"

#include <gtest/gtest.h>

namespace corvane::compose {
namespace {

using namespace testing;
using E = frontend::syntax::EventDirection;

// Three leaves: a calls b on r (bound to b's q), b calls a on w (bound to a's u) and c on s
// (bound to c's t); a's p and b's o are outer ports P and O.
HandSystem calls(std::vector<HandExpansion> a, std::vector<HandExpansion> b,
                 std::vector<HandExpansion> c = {{"", {0}}},
                 std::vector<std::uint32_t> a_deferred = {}) {
    HandSystem s;
    s.leaves = {
        {"a",
         {provides("p", {{"go", E::In}, {"no", E::In}}), provides("u", {{"call", E::In}}),
          requires_port("r", {{"call", E::In}, {"ev", E::Out}, {"ev2", E::Out}})},
         std::move(a),
         std::move(a_deferred)},
        {"b",
         {provides("q", {{"call", E::In}, {"ev", E::Out}, {"ev2", E::Out}}),
          provides("o", {{"go", E::In}}), requires_port("s", {{"call", E::In}}),
          requires_port("w", {{"call", E::In}})},
         std::move(b),
         {}},
        {"c", {provides("t", {{"call", E::In}})}, std::move(c), {}},
    };
    s.routes = {
        {{"a", "p"}, to_outer("P")},     {{"a", "u"}, to_leaf("b", "w")},
        {{"a", "r"}, to_leaf("b", "q")}, {{"b", "q"}, to_leaf("a", "r")},
        {{"b", "w"}, to_leaf("a", "u")}, {{"b", "o"}, to_outer("O")},
        {{"b", "s"}, to_leaf("c", "t")}, {{"c", "t"}, to_leaf("b", "s")},
    };
    s.outer_ports = {{"P", {"a", "p"}}, {"O", {"b", "o"}}};
    return s;
}

struct Scenario {
    const char* name;
    HandSystem system;
    const char* leaf;
    const char* port;
    const char* event;
    std::vector<std::uint32_t> row;
    std::vector<std::string> outcomes;
};

TEST(SyncStep, Scenarios) {
    // a calls b and waits at 2 for b's reply.
    const HandExpansion a_calls{"0 p.go 1; 1 r.call 2; 2 r.return 3; 3 p.return 4",
                                {0, -1, -1, -1, 1}};
    const HandExpansion b_replies{"0 q.call 1; 1 q.return 2", {0, -1, 1}};
    std::vector<Scenario> scenarios;
    scenarios.push_back({"a call into b and its reply, both leaves come to rest",
                         calls({a_calls, idle_state}, {b_replies, idle_state}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {"tau tau P.return -> a=1 b=1"}});
    // A run that sent an out event ends with its port's flush, after the reply.
    scenarios.push_back({"a callee rests where its run ends, past the flush after its reply",
                         calls({a_calls, idle_state},
                               {{"0 q.call 1; 1 q.return 2; 2 q.<flush> 3", {0, -1, -1, 1}},
                                idle_state}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {"tau tau P.return -> a=1 b=1"}});
    scenarios.push_back(
        {"nested frames: b calls c while a waits for b",
         calls({a_calls, idle_state},
               {{"0 q.call 1; 1 s.call 2; 2 s.return 3; 3 q.return 4", {0, -1, -1, -1, 1}}, idle_state},
               {{"0 t.call 1; 1 t.return 2", {0, -1, 1}}, idle_state}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"tau tau tau tau P.return -> a=1 b=1 c=1"}});
    // b, started from outside, sends ev and ev2 to a; a takes ev only in state 0 and ev2 only in
    // state 1, so only the oldest-first delivery completes.
    scenarios.push_back(
        {"queued out events are delivered oldest first at rest, each with a tau",
         calls({{"0 r.ev 1; 0 r.ev2 2", {0, 1, 2}}, {"0 r.ev2 1", {1, 3}}, idle_state, idle_state},
               {{"0 o.go 1; 1 q.ev 2; 2 q.ev2 3; 3 o.return 4", {0, -1, -1, -1, 1}}, idle_state}),
         "b",
         "o",
         "go",
         {0, 0, 0},
         {"tau tau O.return tau tau -> a=3 b=1"}});
    // b queues ev for a, then calls a, which takes ev while running.
    const HandExpansion a_takes{"0 u.call 1; 1 r.ev 2; 2 u.return 3", {0, -1, -1, 1}};
    scenarios.push_back(
        {"a receipt takes the queued event",
         calls({a_takes, idle_state}, {{"0 o.go 1; 1 q.ev 2; 2 w.call 3; 3 w.return 4; 4 o.return 5",
                                  {0, -1, -1, -1, -1, 1}},
                                 idle_state}),
         "b",
         "o",
         "go",
         {0, 0, 0},
         {"tau tau tau tau O.return -> a=1 b=1"}});
    scenarios.push_back(
        {"a receipt with nothing queued ends the path",
         calls(
             {a_takes, idle_state},
             {{"0 o.go 1; 1 w.call 3; 3 w.return 4; 4 o.return 5", {0, -1, -1, -1, -1, 1}}, idle_state}),
         "b",
         "o",
         "go",
         {0, 0, 0},
         {}});
    // a waits for ev before the reply.
    const HandExpansion a_awaits_ev{"0 p.go 1; 1 r.call 2; 2 r.ev 3; 3 r.return 4; 4 p.return 5",
                                    {0, -1, -1, -1, -1, 1}};
    scenarios.push_back({"an event emitted to a waiting caller is taken where it waits",
                         calls({a_awaits_ev, idle_state},
                               {{"0 q.call 1; 1 q.ev 2; 2 q.return 3", {0, -1, -1, 1}}, idle_state}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {"tau tau tau P.return -> a=1 b=1"}});
    // b replies at once, against its interface.
    scenarios.push_back(
        {"a reply the caller cannot take where it waits goes on to the callee's verdict",
         calls({a_awaits_ev, idle_state},
               {{"0 q.call 1; 1 q.return 2; 2 <non-compliance> 2", {0, -1, -1}}}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"tau tau <non-compliance> -> marker"}});
    scenarios.push_back({"a reply the caller cannot take, the callee at rest after it: nothing",
                         calls({a_awaits_ev, idle_state}, {b_replies, idle_state}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {}});
    // Even where the caller could move on its own from where it waits.
    scenarios.push_back(
        {"a reply the caller cannot take, the callee at rest past a flush: nothing",
         calls({{"0 p.go 1; 1 r.call 2; 2 r.ev 3; 3 r.return 4; 2 tau 4; 4 p.return 5",
                 {0, -1, -1, -1, -1, 1}},
                idle_state},
               {{"0 q.call 1; 1 q.return 2; 2 q.<flush> 3", {0, -1, -1, 1}}, idle_state}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {}});
    scenarios.push_back({"a reply with no caller on the path ends it",
                         calls({idle_state}, {{"0 o.go 1; 1 q.return 2", {0, -1, 1}}, idle_state}),
                         "b",
                         "o",
                         "go",
                         {0, 0, 0},
                         {}});
    scenarios.push_back(
        {"a deferred block inside the step: nothing",
         calls({{"0 p.go 1; 1 p.return 2; 0 p.no 3; 3 <defer> 2", {0, -1, 0, -1}}}, {idle_state}),
         "a",
         "p",
         "no",
         {0, 0, 0},
         {"none"}});
    scenarios.push_back({"a deferred block may start the step",
                         calls({{"0 <defer> 1; 1 tau 2", {0, -1, 1}}, idle_state}, {idle_state}),
                         "a",
                         "",
                         "<defer>",
                         {0, 0, 0},
                         {"tau -> a=1"}});
    scenarios.push_back({"a call whose callee shows the call's label anywhere is the callee's",
                         calls({{"0 r.ev 1", {0, 0}}}, {idle_state, {"0 q.ev 1", {1, 1}}}),
                         "a",
                         "r",
                         "ev",
                         {0, 0, 0},
                         {}});
    scenarios.push_back({"an event the leaf cannot take gives no outcome",
                         calls({idle_state}, {idle_state}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {}});
    scenarios.push_back({"a state without a cached expansion gives nothing",
                         calls({idle_state}, {idle_state}),
                         "a",
                         "p",
                         "go",
                         {3, 0, 0},
                         {"none"}});
    scenarios.push_back(
        {"an empty product gives nothing", calls({idle_state}, {idle_state}), "a", "p", "go", {}, {"none"}});
    scenarios.push_back({"a step straight to rest: no labels, the settled state",
                         calls({{"0 p.go 1", {0, 1}}, idle_state}, {idle_state}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {" -> a=1"}});
    // Two targets of the start: the last pushed is followed first.
    scenarios.push_back(
        {"outcomes in the order the paths end, last in first out",
         calls({{"0 p.go 1; 0 p.go 2; 1 p.return 3; 2 p.no 4", {0, -1, -1, 1, 2}}, idle_state, idle_state},
               {idle_state}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"P.no -> a=2", "P.return -> a=1"}});
    // No reply comes back: the caller does not go on with one it never got.
    scenarios.push_back({"an illegal action inside a call ends the step there",
                         calls({a_calls, idle_state}, {{"0 q.call 1; 1 <illegal> 1", {0, -1}}}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {"tau <illegal> -> marker"}});
    scenarios.push_back(
        {"an illegal action outside a call goes on where its target goes on",
         calls({{"0 p.go 1; 1 <illegal> 2; 2 p.return 3", {0, -1, -1, 1}}, idle_state}, {idle_state}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"<illegal> P.return -> a=1"}});
    scenarios.push_back({"an illegal action whose target only loops ends in a marker",
                         calls({{"0 p.go 1; 1 <illegal> 2; 2 <illegal> 2", {0, -1, -1}}}, {idle_state}),
                         "a",
                         "p",
                         "go",
                         {0, 0, 0},
                         {"<illegal> -> marker"}});
    scenarios.push_back(
        {"any other verdict ends in a marker at once",
         calls({{"0 p.go 1; 1 tau 2; 2 <range-error> 3; 3 p.return 4", {0, -1, -1, -1, 0}}},
               {idle_state}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"tau <range-error> -> marker"}});
    // A run that comes back to where it was ends in a round back to its first occurrence: here
    // the start, two labels before the end.
    scenarios.push_back(
        {"a silent cycle inside one leaf ends as a loop, beside its exit",
         calls({{"0 p.go 1; 1 tau 2; 2 tau 1; 2 p.return 3", {0, -1, -1, 0}}}, {idle_state}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"tau tau -> loop 2", "tau P.return -> a=0"}});
    scenarios.push_back(
        {"a round that shows labels goes back to where it began, after what led there",
         calls({{"0 p.go 1; 1 tau 2; 2 p.no 3; 3 tau 2; 3 p.return 4", {0, -1, -1, -1, 0}}},
               {idle_state}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"tau P.no tau -> loop 2", "tau P.no P.return -> a=0"}});
    // a calls b; b answers with ev, which a takes while it waits and calls b again: the round
    // (a call, the event, the reply) is back in the same product with no caller waiting.
    scenarios.push_back(
        {"a round through two leaves goes back to where it began",
         calls({{"0 p.go 1; 1 r.call 2; 2 r.ev 3; 3 r.return 1; 2 r.return 4; 4 p.return 5",
                 {0, -1, -1, -1, -1, 0}}},
               {{"0 q.call 1; 1 q.ev 2; 2 q.return 3; 1 q.return 3", {0, -1, -1, 0}}}),
         "a",
         "p",
         "go",
         {0, 0, 0},
         {"tau tau P.return -> a=0 b=0", "tau tau tau -> loop 3 b=0"}});
    for (Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        HandComposer hand(std::move(s.system));
        EXPECT_EQ(hand.sync(s.leaf, s.port, s.event, s.row), s.outcomes);
    }
}

// A call to a component without behaviour shows its labels under "sut."; its reply replaces a
// silent step just before it. An outer port shows plain labels and keeps the silent step.
TEST(SyncStep, RouteLabels) {
    struct Case {
        RouteTarget route;
        const char* edges;
        std::string outcome;
    };
    const Case rows[] = {
        {to_foreign("F.f"), "0 p.go 1; 1 r.call 2; 2 tau 3; 3 r.return 4; 4 p.return 5",
         "sut.F.f.call sut.F.f.return P.return -> a=1"},
        {to_foreign("F.f"), "0 p.go 1; 1 r.call 2; 2 tau 3; 3 r.ev 4; 4 p.return 5",
         "sut.F.f.call tau sut.F.f.ev P.return -> a=1"},
        {to_outer("R"), "0 p.go 1; 1 r.call 2; 2 tau 3; 3 r.return 4; 4 p.return 5",
         "R.call tau R.return P.return -> a=1"},
        // A port without a route keeps the leaf's own label.
        {to_outer("R"), "0 p.go 1; 1 x.y 2; 2 <flush> 3; 3 p.return 5", "x.y tau P.return -> a=1"},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.edges);
        HandSystem s = calls({{r.edges, {0, -1, -1, -1, -1, 1}}, idle_state}, {idle_state});
        s.routes.erase({"b", "q"});
        s.routes.insert_or_assign({"a", "r"}, r.route);
        HandComposer hand(std::move(s));
        EXPECT_EQ(hand.sync("a", "p", "go", {0, 0, 0}), std::vector{r.outcome});
    }
}

// A leaf that comes to rest follows lone silent moves for at most 64 rounds, and while deferred
// blocks wait, the first silent move that runs one of them, unless it can defer.
TEST(SyncStep, Settling) {
    std::vector<HandExpansion> chain{{"0 p.go 1", {0, 1}}};
    for (int s = 1; s < 70; ++s)
        chain.push_back({"0 tau 1", {s, s + 1}});
    chain.push_back(idle_state);
    {
        HandComposer hand(calls(chain, {idle_state}));
        EXPECT_EQ(hand.sync("a", "p", "go", {0, 0, 0}), std::vector<std::string>{" -> a=65"});
    }
    struct Case {
        const char* state1;
        std::vector<int> locals;
        std::string outcome;
    };
    const Case rows[] = {
        {"0 p.no 1; 0 tau 2", {1, 3, 2}, " -> a=2"},
        // Not to a state with as many blocks waiting.
        {"0 p.no 1; 0 tau 2", {1, 3, 4}, " -> a=1"},
        {"0 p.no 1; 0 tau 2; 0 <defer> 1", {1, 3, 2}, " -> a=1"},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.state1);
        HandComposer hand(calls({{"0 p.go 1", {0, 1}}, {r.state1, r.locals}, idle_state, idle_state, idle_state},
                                {idle_state}, {idle_state}, {0, 2, 1, 0, 2}));
        EXPECT_EQ(hand.sync("a", "p", "go", {0, 0, 0}), std::vector{r.outcome});
    }
}

// Paths through k diamonds of silent moves: 2^k outcomes, and above 200,000 work items nothing.
// Paths that come together again are walked once: a row of 16 diamonds (2^16 paths) stays far
// within the budget of work items, and each path is still an outcome of its own. Walked path by
// path, as a step is whose positions form a cycle (here two positions it never reaches), the
// same row exceeds it.
TEST(SyncStep, TheBudgetOfWorkItems) {
    auto diamonds = [](int k, bool cycle) {
        std::string edges = "0 p.go 1";
        std::vector<int> locals{0, -1};
        for (int i = 0; i < k; ++i) {
            const int p = 1 + 3 * i;
            edges += fmt::format("; {0} tau {1}; {0} tau {2}; {1} tau {3}; {2} tau {3}", p, p + 1,
                                 p + 2, p + 3);
            locals.insert(locals.end(), {-1, -1, -1});
        }
        locals.back() = 1;
        if (cycle) {
            const auto q = static_cast<int>(locals.size());
            edges += fmt::format("; {0} tau {1}; {1} tau {0}", q, q + 1);
            locals.insert(locals.end(), {-1, -1});
        }
        return calls({{edges, locals}, idle_state}, {idle_state});
    };
    {
        HandComposer hand(diamonds(15, true));
        EXPECT_EQ(hand.sync("a", "p", "go", {0, 0, 0}).size(), 32768u);
    }
    {
        HandComposer hand(diamonds(16, false));
        EXPECT_EQ(hand.sync("a", "p", "go", {0, 0, 0}).size(), 65536u);
        EXPECT_EQ(hand.failure(), detail::StepFailure::None);
    }
    HandComposer hand(diamonds(16, true));
    EXPECT_EQ(hand.sync("a", "p", "go", {0, 0, 0}), std::vector<std::string>{"none"});
    EXPECT_EQ(hand.failure(), detail::StepFailure::Budget);
}

} // namespace
} // namespace corvane::compose

// The interface step, the successors and the modal offer test on hand-written leaf caches, and
// the composer's choice of strategy.
#include "compose/compose.h"
#include "compose/detail/product_step.h"
#include "product_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane::compose {
namespace {

using namespace testing;
using E = frontend::syntax::EventDirection;
using Texts = std::vector<std::string>;

// Leaf a: provides p (outer E), requires m (outer R), requires f (to a foreign F.f), provides j
// (bound to b's requires k); leaf b: requires k, provides j2 (called by a foreign G.g). A
// passthrough port X whose interface answers true in its state 0 and then, in state 1, false or
// refuses the call.
PassthroughPort passthrough_x() {
    return PassthroughPort{
        "X",
        0,
        {{{{"X.in", "X.true"}, 1, false}},
         {{{"X.in", "X.false"}, 0, false}, {{"X.in", "<declarative-illegal>"}, 0, true}}}};
}

HandSystem every_kind(std::vector<HandExpansion> a, std::vector<HandExpansion> b) {
    HandSystem s;
    s.leaves = {
        {"a",
         {provides("p", {{"go", E::In}, {"done", E::Out}}),
          requires_port("m", {{"set", E::In}, {"tick", E::Out}}),
          requires_port("f", {{"ping", E::Out}, {"pong", E::Out}}),
          provides("j", {{"note", E::Out}})},
         std::move(a),
         {}},
        {"b",
         {requires_port("k", {{"note", E::Out}}), provides("j2", {{"call", E::In}})},
         std::move(b),
         {}},
    };
    s.routes = {{{"a", "p"}, to_outer("E")},
                {{"a", "m"}, to_outer("R")},
                {{"a", "f"}, to_foreign("F.f")},
                {{"a", "j"}, to_leaf("b", "k")},
                {{"b", "k"}, to_leaf("a", "j")}};
    s.outer_ports = {{"E", {"a", "p"}}, {"R", {"a", "m"}}};
    s.passthrough = {passthrough_x()};
    s.foreign_calls = {{"b", "j2", "call", {"sut.G.g.call"}, {}}};
    return s;
}

TEST(InterfaceStep, EveryKindOfMoveInItsPlace) {
    // State 0 offers m and f modally (f.ping both after f.inevitable and after f.optional);
    // state 1 can run a deferred block (twice); state 2 offers m inevitably.
    HandComposer hand(
        every_kind({{"0 m.optional 1; 1 m.tick 2; 0 f.inevitable 3; 3 f.ping 4; 3 f.optional 4; "
                     "0 f.optional 5; 5 f.ping 6",
                     {0, -1, 0, -1, 0, -1, 0}},
                    {"0 <defer> 1; 0 <defer> 2", {1, 1, 1}},
                    {"0 m.inevitable 1; 1 m.tick 2", {2, -1, 2}}},
                   {{"0 k.optional 1; 1 k.note 2", {0, -1, 0}}}));
    EXPECT_EQ(hand.moves({0, 0, 0}), (Texts{
                                         "a p.go [E.go] []",
                                         "a m.set [R.set] []",
                                         "a m.tick [R.optional R.tick] []",
                                         "a f.pong [] [] skip",
                                         "b k.note [] [] skip",
                                         "a f.ping [sut.F.f.inevitable sut.F.f.ping] [] skip",
                                         "- [X.in X.true] [] -> 1",
                                         "b j2.call [sut.G.g.call] []",
                                     }));
    // No modal offer: every out event of f; a deferred block, whose leaf b's moves into a wait.
    EXPECT_EQ(hand.moves({1, 0, 1}), (Texts{
                                         "a p.go [E.go] []",
                                         "a m.set [R.set] []",
                                         "a f.ping [] [] skip",
                                         "a f.pong [] [] skip",
                                         "a .<defer> [tau <defer>] [] skip",
                                         "- [X.in X.false] [] -> 0",
                                         "- [X.in <declarative-illegal>] [] verdict",
                                         "b j2.call [sut.G.g.call] []",
                                     }));
    EXPECT_EQ(hand.moves({2, 0, 0}), (Texts{
                                         "a p.go [E.go] []",
                                         "a m.set [R.set] []",
                                         "a m.tick [R.inevitable R.tick] []",
                                         "a f.ping [] [] skip",
                                         "a f.pong [] [] skip",
                                         "b k.note [] [] skip",
                                         "- [X.in X.true] [] -> 1",
                                         "b j2.call [sut.G.g.call] []",
                                     }));
}

// An offer whose label only begins with the port's name is an offer, but names no modality.
TEST(InterfaceStep, PortNamePrefixOffersWithoutModalLabel) {
    HandSystem s;
    s.leaves = {{"a", {requires_port("ab", {{"e", E::Out}})}, {{"0 abc.optional 1", {0, 0}}}, {}}};
    s.routes = {{{"a", "ab"}, to_outer("O")}};
    s.outer_ports = {{"O", {"a", "ab"}}};
    HandComposer hand(std::move(s));
    EXPECT_EQ(hand.moves({0}), Texts{"a ab.e [O.e] []"});
}

TEST(ModalOfferTest, FirstStepsOnly) {
    struct Case {
        std::vector<std::tuple<std::uint32_t, const char*, std::uint32_t>> edges;
        bool offers;
    };
    const Case rows[] = {
        {{{0, "p.inevitable", 1}}, true},
        {{{0, "p.optional", 1}}, true},
        {{{1, "p.inevitable", 2}}, false},
        {{{0, "q.inevitable", 1}}, false},
        {{{0, "pq.optional", 1}}, true}, // a plain prefix of another port's name
        {{{0, "p.x.inevitable", 1}}, true},
        {{{0, "p.e", 1}}, false},
        {{}, false},
    };
    for (const Case& r : rows) {
        std::vector<LeafEdge> edges;
        for (const auto& [s, label, t] : r.edges)
            edges.push_back({s, t, lts::intern_label(label)});
        const std::vector<LeafStateIndex> locals{0, no_leaf_state, no_leaf_state};
        SCOPED_TRACE(r.edges.empty() ? "no edges" : std::get<1>(r.edges[0]));
        EXPECT_EQ(detail::offers_modal_event(LeafExpansion{edges, locals}, "p"), r.offers);
    }
}

// Leaf a with a requires port m bound to the outer port R; leaf a's state 1 is given.
HandSystem modal_port(HandExpansion state0, HandExpansion state1) {
    HandSystem s;
    s.leaves = {{"a", {requires_port("m", {{"e", E::Out}})}, {state0, state1}, {}}};
    s.routes = {{{"a", "m"}, to_outer("R")}};
    s.outer_ports = {{"R", {"a", "m"}}};
    return s;
}

// A visible outcome of a move that the leaf offers modally in some states only, on a port with a
// reply word beyond its interface, shows a "tau" first.
TEST(Successors, TheModalTauRule) {
    struct Case {
        const char* name;
        HandExpansion state0, state1;
        Texts groups;
    };
    const Case rows[] = {
        {"fires",
         {"0 m.optional 1; 1 m.e 2; 2 m.true 3", {0, -1, -1, 1}},
         idle_state,
         {"tau R.optional R.e R.true -> 1"}},
        {"no reply word beyond the interface",
         {"0 m.optional 1; 1 m.e 2; 2 z.q 3", {0, -1, -1, 1}},
         idle_state,
         {"R.optional R.e z.q -> 1"}},
        {"offered in every state",
         {"0 m.optional 1; 1 m.e 2; 2 m.true 3", {0, -1, -1, 1}},
         {"0 m.optional 1; 1 m.e 2", {1, -1, 1}},
         {"R.optional R.e R.true -> 1"}},
        {"a silent outcome",
         {"0 m.optional 1; 1 m.e 2; 2 tau 3; 0 m.optional 4; 4 m.true 5", {0, -1, -1, 1, -1, 0}},
         idle_state,
         {"R.optional R.e tau -> 1"}},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.name);
        HandComposer hand(modal_port(r.state0, r.state1));
        EXPECT_EQ(hand.successors({0}), r.groups);
    }
}

// A deferred block's leading "tau" goes when every group runs one, or when a move shows a
// visible label first and the system has three leaves or the block shows two labels.
TEST(Successors, DeferTauStripping) {
    auto system = [](const char* a0, std::vector<int> locals, bool third) {
        HandSystem s;
        s.leaves = {{"a", {provides("p", {{"go", E::In}})}, {{a0, locals}, idle_state}, {}},
                    {"b", {}, {idle_state}, {}}};
        if (third)
            s.leaves.push_back({"c", {}, {idle_state}, {}});
        s.routes = {{{"a", "p"}, to_outer("E")}};
        s.outer_ports = {{"E", {"a", "p"}}};
        return s;
    };
    const char* both = "0 p.go 1; 1 p.return 2; 0 <defer> 3; 3 x.e 4";
    const std::vector<int> both_locals{0, -1, 0, -1, 1};
    {
        HandComposer hand(system(both, both_locals, false));
        EXPECT_EQ(hand.successors({0, 0}),
                  (Texts{"E.go E.return -> 0,0", "tau <defer> x.e -> 1,0"}));
    }
    {
        HandComposer hand(system(both, both_locals, true));
        EXPECT_EQ(hand.successors({0, 0, 0}),
                  (Texts{"E.go E.return -> 0,0,0", "<defer> x.e -> 1,0,0"}));
    }
    {
        HandComposer hand(system("0 p.go 1; 1 p.return 2; 0 <defer> 3; 3 x.e 5; 5 x.f 4",
                                 {0, -1, 0, -1, 1, -1}, false));
        EXPECT_EQ(hand.successors({0, 0}),
                  (Texts{"E.go E.return -> 0,0", "<defer> x.e x.f -> 1,0"}));
    }
    {
        HandComposer hand(system("0 <defer> 3; 3 x.e 4", {0, -1, -1, -1, 1}, false));
        EXPECT_EQ(hand.successors({0, 0}), (Texts{"<defer> x.e -> 1,0"}));
    }
}

// Groups whose chains all begin with the same labels up to a modal one become one group.
TEST(Successors, ModalPrefixMerge) {
    HandSystem s;
    s.leaves = {{"a", {}, {idle_state}, {}}};
    s.passthrough = {PassthroughPort{"A",
                                     0,
                                     {{{{"A.optional"}, 0, false},
                                       {{"A.optional", "A.x"}, 0, false},
                                       {{"B.inevitable"}, 0, false},
                                       {{"A.optional", "A.y"}, 0, false},
                                       {{"x", "A.optional", "z"}, 0, false}}}}};
    HandComposer hand(std::move(s));
    EXPECT_EQ(hand.successors({0, 0}),
              (Texts{"A.optional -> 0,0", "A.optional A.x -> 0,0 | A.optional A.y -> 0,0",
                     "B.inevitable -> 0,0", "x A.optional z -> 0,0"}));
}

// A passthrough port's steps are those of the idle state it stands in; each ends in the idle
// state it leads to, or in its verdict.
TEST(Successors, PassthroughPortFollowsItsState) {
    HandSystem s;
    s.leaves = {{"a", {}, {idle_state}, {}}};
    s.passthrough = {passthrough_x()};
    HandComposer hand(std::move(s));
    EXPECT_EQ(hand.successors({0, 0}), (Texts{"X.in X.true -> 0,1"}));
    EXPECT_EQ(hand.successors({0, 1}),
              (Texts{"X.in X.false -> 0,0", "X.in <declarative-illegal> -> marker"}));
    // A row without the port's position, or past its states, cannot be composed.
    EXPECT_EQ(hand.successors({0}), Texts{"none"});
    EXPECT_EQ(hand.successors({0, 2}), Texts{"none"});
}

// A silent outcome back to the same state is kept when its move shows visible lead labels (the
// foreign device's event is a step of the system even when the leaf ends where it was); a
// foreign port two levels down that the leaf may leave idle gives every state a "tau" loop.
TEST(Successors, SilentLoopsAndTheTauLoop) {
    for (const char* foreign : {"F.f", "sub.F.f"}) {
        SCOPED_TRACE(foreign);
        HandSystem s;
        s.leaves = {{"a",
                     {requires_port("f", {{"ping", E::Out}}), provides("j", {{"call", E::In}})},
                     {{"0 f.optional 1; 1 f.ping 2; 2 tau 3; 3 tau 4; 0 j.call 5; 5 tau 6; 6 tau 7",
                       {0, -1, -1, -1, 0, -1, -1, 0}}},
                     {}}};
        s.routes = {{{"a", "f"}, to_foreign(foreign)}};
        s.foreign_calls = {{"a", "j", "call", {"sut.G.g.call"}, {}}};
        HandComposer hand(std::move(s));
        Texts expected{fmt::format("sut.{}.optional sut.{}.ping tau tau -> 0", foreign, foreign),
                       "sut.G.g.call tau tau -> 0"};
        if (std::string_view(foreign) == "sub.F.f")
            expected.push_back("tau loop");
        EXPECT_EQ(hand.successors({0}), expected);
    }
}

// A run that never completes keeps the move's lead labels before its round, which counts from
// the chain's end, so that the chain leads back inside the step.
TEST(Successors, ARunThatNeverCompletesEndsInItsRound) {
    HandSystem s;
    s.leaves = {{"a",
                 {provides("j", {{"call", E::In}})},
                 {{"0 j.call 1; 1 tau 2; 2 tau 1; 2 tau 3", {0, -1, -1, 0}}},
                 {}}};
    s.foreign_calls = {{"a", "j", "call", {"sut.G.g.call"}, {}}};
    HandComposer hand(std::move(s));
    EXPECT_EQ(hand.successors({0}),
              (Texts{"sut.G.g.call tau tau -> loop 2 | sut.G.g.call tau tau -> 0"}));
}

TEST(Successors, NothingWhenAStateOrAStepCannotBeComposed) {
    HandComposer missing(modal_port(idle_state, idle_state));
    EXPECT_EQ(missing.successors({2}), Texts{"none"});
    EXPECT_EQ(missing.failure(), detail::StepFailure::MissingExpansion);
    HandComposer deferred(
        modal_port({"0 m.optional 1; 1 m.e 2; 2 <defer> 3", {0, -1, -1, 1}}, idle_state));
    EXPECT_EQ(deferred.successors({0}), Texts{"none"});
    EXPECT_EQ(deferred.failure(), detail::StepFailure::DeferredBlock);
}

TEST(Composer, StrategyPrecedence) {
    struct Case {
        ComposerSwitches switches;
        Strategy strategy;
    };
    auto on = [](bool incr, bool ltskit, bool rtc, bool hier) {
        ComposerSwitches s;
        s.incr_probe = incr;
        s.ltskit = ltskit;
        s.rtc_product = rtc;
        s.hierarchical = hier;
        return s;
    };
    ComposerSwitches debug_and_min;
    debug_and_min.debug = true;
    debug_and_min.branch_min = true;
    const Case rows[] = {
        {on(false, false, false, false), Strategy::FlatProduct},
        {debug_and_min, Strategy::FlatProduct},
        {on(true, true, true, true), Strategy::Incremental},
        {on(false, true, false, true), Strategy::Ltskit},
        {on(false, false, true, true), Strategy::RtcProduct},
        {on(false, false, false, true), Strategy::Hierarchical},
    };
    for (const Case& r : rows)
        EXPECT_EQ(select_strategy(r.switches), r.strategy);
    EXPECT_EQ(strategy_variable(Strategy::Incremental), "CRV_INCR_PROBE");
    EXPECT_EQ(strategy_variable(Strategy::Ltskit), "CRV_LTSKIT");
    EXPECT_EQ(strategy_variable(Strategy::RtcProduct), "CRV_RTCPROD");
    EXPECT_EQ(strategy_variable(Strategy::Hierarchical), "CRV_HIER");
}

} // namespace
} // namespace corvane::compose

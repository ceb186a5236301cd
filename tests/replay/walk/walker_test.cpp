// The trace walker on hand-built explored graphs of the test component.
#include "replay/walk/walker.h"

#include "walk_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace corvane::replay::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

walk::WalkOutcome walk(Graph& g, const model::ModelContext& ctx, std::vector<std::string> trace,
                       bool may_stop = false, walk::NodeId start = 0) {
    const walk::WalkEnv env = g.env(ctx);
    return walk::walk_from_snapshot(env, trace, start, may_stop, walk::WalkFlags{});
}

std::string failure_of(const walk::WalkOutcome& o) {
    return o.failed() ? o.failure->message : std::string("(no failure)");
}

TEST(Walker, StopsAtTheStartOnlyWhenAllowed) {
    const model::ModelContext ctx = walked_model();
    for (const bool may_stop : {false, true}) {
        Graph g;
        g.edge(0, "p.req", 1).snap(0).snap(1);
        const walk::WalkOutcome o = walk(g, ctx, {"p.req"}, may_stop);
        ASSERT_FALSE(o.failed()) << failure_of(o);
        if (may_stop) {
            EXPECT_THAT(o.hops, IsEmpty());
            EXPECT_EQ(o.state, rec(0));
            EXPECT_EQ(o.consumed, 0u);
        } else {
            EXPECT_THAT(hop_texts(o.hops), ElementsAre("p.req@1:Observable"));
            EXPECT_EQ(o.state, rec(1));
            EXPECT_EQ(o.consumed, 1u);
        }
        EXPECT_FALSE(o.marker);
    }
}

TEST(Walker, AllowsAThousandAndTwentyFourHops) {
    const model::ModelContext ctx = walked_model();
    // 1024 hops that end on a boundary.
    {
        Graph g;
        for (walk::NodeId i = 0; i < 1024; ++i)
            g.edge(i, "p.req", i + 1);
        g.snap(0).snap(1024);
        const walk::WalkOutcome o = walk(g, ctx, std::vector<std::string>(1024, "p.req"));
        ASSERT_FALSE(o.failed()) << failure_of(o);
        EXPECT_EQ(o.hops.size(), 1024u);
        EXPECT_EQ(o.consumed, 1024u);
    }
    // A 1025th hop that does not end on a boundary fails before the walk goes on.
    {
        Graph g;
        for (walk::NodeId i = 0; i < 1026; ++i)
            g.edge(i, "p.req", i + 1);
        g.snap(0).snap(1026);
        const walk::WalkOutcome o = walk(g, ctx, std::vector<std::string>(1026, "p.req"));
        ASSERT_TRUE(o.failed());
        EXPECT_EQ(o.failure->message, "RTC chain too long (possible internal loop)");
        EXPECT_FALSE(o.failure->mid_rtc);
    }
}

TEST(Walker, SeveralEdgesOfTheNextLabel) {
    model::ModelContext ctx = walked_model();
    const model::StateRecord flag_off = model::capture_model_state(ctx);
    set_slot_var(ctx, "flag", model::ModelValue::boolean(true));
    const model::StateRecord flag_on = model::capture_model_state(ctx);
    ctx = walked_model();
    const std::string nondet =
        "2 trace-consistent observable-choice branches — genuine non-determinism (§6.2/§9.1b)";
    struct Case {
        const char* what;
        std::string label;
        model::StateRecord root;
        bool same_target;
        bool same_states;
        std::vector<std::string> hops; // empty: a failure with `message`
        std::string marker_or_message;
    } cases[] = {
        {"one target is one candidate", "p.req", flag_off, true, false, {"p.req@1:Observable"},
         ""},
        {"two targets of equal states are one outcome", "p.req", flag_off, false, true,
         {"p.req@1:Observable"}, ""},
        {"two targets of different states", "p.req", flag_off, false, false, {}, nondet},
        {"one enabled handler: a branch choice", "q.req", flag_off, false, false, {}, nondet},
        {"two enabled handlers", "q.req", flag_on, false, false, {"q.req@0:Observable"},
         "<non-deterministic>"},
        {"a requires out event as any other label", "r.note", flag_off, false, false, {}, nondet},
    };
    for (const Case& c : cases) {
        Graph g;
        g.edge(0, c.label, 1).edge(0, c.label, c.same_target ? 1 : 2);
        g.snap(0, c.root).snap(1, rec(1)).snap(2, c.same_states ? rec(1) : rec(2));
        const walk::WalkOutcome o = walk(g, ctx, {c.label});
        if (c.hops.empty()) {
            ASSERT_TRUE(o.failed()) << c.what;
            EXPECT_EQ(o.failure->message, c.marker_or_message) << c.what;
            EXPECT_EQ(o.failure->alternatives.size(), 2u) << c.what;
            EXPECT_FALSE(o.failure->mid_rtc) << c.what;
            continue;
        }
        ASSERT_FALSE(o.failed()) << c.what << ": " << failure_of(o);
        EXPECT_EQ(hop_texts(o.hops), c.hops) << c.what;
        EXPECT_EQ(o.marker.value_or(""), c.marker_or_message) << c.what;
        EXPECT_EQ(o.consumed, 1u) << c.what;
    }
}

// Two edges of one out event sent into the queue: the one the trail goes on from is taken, not
// the first (a callee that sends `note` and then `ev`, or `note` twice).
TEST(Walker, AnOutEventIntoTheQueueFollowsTheEdgeTheTrailGoesOnFrom) {
    const model::ModelContext ctx = walked_model();
    Graph g;
    g.edge(0, "r.note", 1).edge(1, "p.ev", 4).edge(0, "r.note", 2).edge(2, "r.note", 3);
    g.snap(0).snap(3).snap(4);
    const walk::WalkOutcome o = walk(g, ctx, {"r.note", "r.note"});
    ASSERT_FALSE(o.failed()) << failure_of(o);
    EXPECT_THAT(hop_texts(o.hops), ElementsAre("r.note@2:QueueIn", "r.note@3:QueueIn"));
    EXPECT_EQ(o.consumed, 2u);
}

TEST(Walker, ObligationLabelIsConsumedWithoutAHop) {
    const model::ModelContext ctx = walked_model();
    // The walk starts at node 5, which has no snapshot of its own (a start at a boundary that
    // may stop would stop there at once); node 1 is the boundary after the obligation.
    Graph g;
    g.edge(5, "r.optional", 1).snap(0).snap(1);
    const walk::WalkOutcome o = walk(g, ctx, {"r.optional"}, true, 5);
    ASSERT_FALSE(o.failed()) << failure_of(o);
    EXPECT_THAT(o.hops, IsEmpty());
    EXPECT_EQ(o.consumed, 1u);
    EXPECT_TRUE(o.sp_open);
    EXPECT_EQ(o.state, rec(1));
}

TEST(Walker, ImpliedDispatchOfAQueuedEventUnderAnOpenObligation) {
    const model::ModelContext ctx = walked_model();
    Graph g;
    // The obligation opens, x.note arrives in the queue, and its handler's p.ev follows without
    // a dispatch edge of its own.
    g.edge(0, "r.optional", 1).edge(1, "x.note", 2).edge(2, "p.ev", 3).snap(0).snap(3);
    const walk::WalkOutcome o = walk(g, ctx, {"r.optional", "x.note", "p.ev"});
    ASSERT_FALSE(o.failed()) << failure_of(o);
    EXPECT_THAT(hop_texts(o.hops),
                ElementsAre("x.note@2:QueueIn",
                            R"(tau@2:QueueDispatch { port: "x", event: "note" })",
                            "p.ev@3:Observable"));
    EXPECT_EQ(o.consumed, 3u);
    EXPECT_TRUE(o.sp_open);
    EXPECT_EQ(o.state, rec(3));
}

TEST(Walker, EndOfTraceOutcomes) {
    struct Case {
        const char* what;
        std::vector<std::tuple<walk::NodeId, std::string, walk::NodeId>>
            after;                           // edges beyond node 1
        std::vector<walk::NodeId> snapshots; // besides node 0
        std::vector<std::string> hops;
        std::optional<std::string> marker;
        std::optional<std::vector<std::string>> eligible;
        std::uint8_t extend_mode = 0;
    } cases[] = {
        {"deadlock", {}, {}, {"p.req@1:Observable"}, "<deadlock>", std::nullopt},
        {"a verdict edge", {{1, "<illegal>", 2}}, {}, {"p.req@1:Observable"}, "<illegal>",
         std::nullopt},
        {"queue overflow", {{1, "<queue-full>", 2}, {1, "p.ev", 3}}, {}, {"p.req@1:Observable"},
         "<queue-full>", std::nullopt},
        // A session that extends the trace does not take an overflow the trace does not claim
        // beside an event: the model need not go there, and goes on by the event (into node 3,
        // where nothing leaves).
        {"queue overflow in a session, one way of two", {{1, "<queue-full>", 2}, {1, "p.ev", 3}},
         {}, {"p.req@1:Observable", "p.ev@3:Observable"}, "<deadlock>", std::nullopt, 1},
        {"queue overflow in a session, the only way on", {{1, "<queue-full>", 2}}, {},
         {"p.req@1:Observable"}, "<queue-full>", std::nullopt, 1},
        {"a choice of in events", {{1, "p.req", 2}, {1, "q.req", 3}}, {}, {"p.req@1:Observable"},
         std::nullopt, std::vector<std::string>{"p.req", "q.req"}},
        // A session that extends the trace takes the event in; a plain replay shows no label the
        // trace does not hold and stops before it.
        {"a lone requires out event is queued",
         {{1, "r.note", 2}, {2, "tau", 3}},
         {3},
         {"p.req@1:Observable", "r.note@2:QueueIn"},
         std::nullopt,
         std::nullopt,
         1},
        {"a plain replay stops before a lone requires out event",
         {{1, "r.note", 2}, {2, "tau", 3}},
         {3},
         {"p.req@1:Observable"},
         std::nullopt,
         std::vector<std::string>{"r.note"}},
    };
    for (const Case& c : cases) {
        model::ModelContext ctx = walked_model();
        ctx.extend_mode = c.extend_mode;
        Graph g;
        g.edge(0, "p.req", 1).snap(0);
        for (const auto& [from, label, to] : c.after)
            g.edge(from, label, to);
        for (const walk::NodeId n : c.snapshots)
            g.snap(n);
        const walk::WalkOutcome o = walk(g, ctx, {"p.req"});
        ASSERT_FALSE(o.failed()) << c.what << ": " << failure_of(o);
        EXPECT_EQ(hop_texts(o.hops), c.hops) << c.what;
        EXPECT_EQ(o.marker, c.marker) << c.what;
        EXPECT_EQ(o.eligible, c.eligible) << c.what;
        EXPECT_EQ(o.consumed, 1u) << c.what;
    }
}

// "{path}:{line}:{col}", the fixture's path as it was loaded.
std::string walked_at(int line, int col) {
    return source_path("tests/replay/walk/fixtures/walked.tvn") + ":" + std::to_string(line) + ":" +
           std::to_string(col);
}

// The trace ends with one out event left on a provides port: the handler of a call on another
// provides port that sends it forks, which ends the step in non-compliance and leaves the two
// lines of the handler and the call for the engine.
TEST(Walker, OutEventOnAnotherProvidesPortAtTheEndOfTheTrace) {
    // A session that extends the trace (a plain replay stops before the out event: below).
    model::ModelContext ctx = walked_model();
    ctx.extend_mode = 1;
    struct Case {
        const char* what;
        std::string trigger;
        std::string out;
        std::vector<std::string> hops;
        std::optional<std::string> marker;
        std::optional<std::vector<std::string>> messages;
    } cases[] = {
        {"forking", "q.poke", "p.ev", {"q.poke@1:Observable", "p.ev@2:Observable"},
         "<non-compliance>",
         std::vector<std::string>{walked_at(40, 18) + ": forking not allowed, action on port: p",
                                  walked_at(40, 5) + ": for trigger on port q"}},
        {"the trigger's own port", "q.poke", "q.ev", {"q.poke@1:Observable", "q.ev@2:Observable"},
         std::nullopt, std::nullopt},
        // The first handler of q.req does not call ev: no lines, the same verdict.
        {"a handler without the call", "q.req", "p.ev",
         {"q.req@1:Observable", "p.ev@2:Observable"}, "<non-compliance>", std::nullopt},
        // A trigger on a requires port is no trigger of a provides port: the session completes
        // the run with the out event.
        {"an arrival first", "r.note", "p.ev", {"r.note@1:QueueIn", "p.ev@2:Observable+"},
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Graph g;
        g.edge(0, c.trigger, 1).edge(1, c.out, 2).snap(0).snap(2);
        const walk::WalkOutcome o = walk(g, ctx, {c.trigger});
        ASSERT_FALSE(o.failed()) << c.what << ": " << failure_of(o);
        EXPECT_EQ(hop_texts(o.hops), c.hops) << c.what;
        EXPECT_EQ(o.marker, c.marker) << c.what;
        EXPECT_EQ(o.state, rec(2)) << c.what;
        EXPECT_EQ(o.consumed, 1u) << c.what;
        EXPECT_EQ(g.slots.take_messages(), c.messages) << c.what;
    }
}

// A plain replay whose trace ends inside a run stops before the label the run would go on with
// and names it as the one that may come next: a reply, a call on a requires port, an out event.
TEST(Walker, PlainReplayStopsBeforeALabelTheTraceDoesNotHold) {
    const model::ModelContext ctx = walked_model();
    for (const std::string out : {"q.ev", "q.return", "r.call"}) {
        Graph g;
        g.edge(0, "q.poke", 1).edge(1, out, 2).snap(0).snap(2);
        const walk::WalkOutcome o = walk(g, ctx, {"q.poke"});
        ASSERT_FALSE(o.failed()) << out << ": " << failure_of(o);
        EXPECT_EQ(hop_texts(o.hops), std::vector<std::string>{"q.poke@1:Observable"}) << out;
        EXPECT_EQ(o.marker, std::nullopt) << out;
        EXPECT_EQ(o.eligible, std::vector<std::string>{out}) << out;
        EXPECT_EQ(o.consumed, 1u) << out;
    }
}

TEST(Walker, SilentCycleAfterTheTraceIsALivelockExceptInAnIntermediateTurn) {
    for (const int mode : {0, 1, 2}) {
        model::ModelContext ctx = walked_model();
        ctx.extend_mode = static_cast<std::uint8_t>(mode);
        Graph g;
        g.edge(0, "p.req", 1).edge(1, "tau", 2).edge(2, "tau", 1).snap(0);
        const walk::WalkOutcome o = walk(g, ctx, {"p.req"});
        if (mode == 2) {
            ASSERT_TRUE(o.failed());
            EXPECT_EQ(o.failure->message, "trace ended mid-RTC (handler not at a boundary)");
            EXPECT_TRUE(o.failure->mid_rtc);
            continue;
        }
        ASSERT_FALSE(o.failed()) << failure_of(o);
        EXPECT_EQ(o.end, walk::WalkOutcome::End::Livelock);
        EXPECT_EQ(o.marker, "<livelock>");
        EXPECT_EQ(o.loop_start, 1u);
        EXPECT_THAT(hop_texts(o.hops), ElementsAre("p.req@1:Observable"));
    }
}

TEST(Walker, StuckOnALabelNamesItInQuotedForm) {
    const model::ModelContext ctx = walked_model();
    struct Case {
        std::string label;
        std::string message;
        FailureDetail detail;
    } cases[] = {
        {"p.req", R"(trace event "p.req" not reachable in this RTC (mid-RTC split or off-LTS))",
         StuckOnEvent{}},
        {"p.\"x", R"(trace event "p.\"x" not reachable in this RTC (mid-RTC split or off-LTS))",
         StuckOnEvent{}},
        {"p.<flush>",
         R"(trace event "p.<flush>" not reachable in this RTC (mid-RTC split or off-LTS))",
         StuckOnFlush{}},
    };
    for (const Case& c : cases) {
        Graph g;
        g.edge(0, "p.ev", 1).snap(0).snap(1);
        const walk::WalkOutcome o = walk(g, ctx, {c.label});
        ASSERT_TRUE(o.failed()) << c.label;
        EXPECT_EQ(o.failure->message, c.message);
        EXPECT_TRUE(o.failure->detail == c.detail) << c.label;
        EXPECT_TRUE(o.failure->mid_rtc);
    }
}

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string out;
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        out += static_cast<char>(ch);
    return out;
}

TEST(Walker, StuckDebugLineOnlyWhenSwitchedOn) {
    const model::ModelContext ctx = walked_model();
    for (const bool on : {false, true}) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        Graph g;
        g.options.wk_debug = on;
        g.options.debug_out = f;
        g.edge(0, "p.ev", 1).snap(0).snap(1);
        const walk::WalkOutcome o = walk(g, ctx, {"p.req"});
        EXPECT_TRUE(o.failed());
        EXPECT_EQ(read_all(f),
                  on ? "[wk] STUCK current=0 consumed=0 next=Some(\"p.req\") hops=[] spq=[] qp=[] "
                       "sp_open=false\n"
                     : "");
        std::fclose(f);
    }
}

TEST(Walker, DispatchNodeOfAQueuedEvent) {
    const model::ModelContext ctx = walked_model();
    const std::string ambiguous = "queue-dispatch node has ambiguous silent continuation";
    struct Case {
        const char* what;
        std::string arrival; // r.note has one handler, x.note two
        std::vector<std::tuple<walk::NodeId, std::string, walk::NodeId>> at_dispatch;
        std::vector<std::string> hops; // empty: fails with `ambiguous`
        std::optional<std::string> marker;
    } cases[] = {
        {"one silent edge", "r.note", {{1, "tau", 2}},
         {"r.note@1:QueueIn", R"(tau@2:QueueDispatch { port: "r", event: "note" })"},
         std::nullopt},
        {"two silent edges, one handler", "r.note", {{1, "tau", 2}, {1, "tau", 3}}, {},
         std::nullopt},
        {"two silent edges, two handlers", "x.note", {{1, "tau", 2}, {1, "tau", 3}},
         {"x.note@1:QueueIn", R"(tau@2:QueueDispatch { port: "x", event: "note" })"},
         "<non-deterministic>"},
        {"no silent edge, one handler", "r.note", {{1, "p.ev", 2}}, {}, std::nullopt},
        {"no silent edge, two handlers", "x.note", {{1, "p.ev", 2}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Graph g;
        g.edge(0, c.arrival, 1).snap(0).snap(2).snap(3);
        for (const auto& [from, label, to] : c.at_dispatch)
            g.edge(from, label, to);
        g.dispatch[1] = {
            walk::NodeDispatch{walk::PortEvent{c.arrival.substr(0, 1), "note"}, false, {}}};
        const walk::WalkOutcome o = walk(g, ctx, {c.arrival});
        if (c.hops.empty()) {
            ASSERT_TRUE(o.failed()) << c.what;
            EXPECT_EQ(o.failure->message, ambiguous) << c.what;
            EXPECT_FALSE(o.failure->mid_rtc) << c.what;
            continue;
        }
        ASSERT_FALSE(o.failed()) << c.what << ": " << failure_of(o);
        EXPECT_EQ(hop_texts(o.hops), c.hops) << c.what;
        EXPECT_EQ(o.marker, c.marker) << c.what;
        EXPECT_EQ(o.consumed, 1u) << c.what;
    }
}

// Two out events of one interface step: the first is dispatched over the silent edge into the
// boundary, the second at the boundary itself, with no edge of its own (the handler of the first
// sent nothing). Both leave the queue, in order; the first dispatch shows the state the second
// starts from. A record whose event is not at the head of the queue is not taken.
TEST(Walker, EdgelessDispatchesAreTakenInOrder) {
    const model::ModelContext ctx = walked_model();
    for (const bool head_matches : {true, false}) {
        Graph g;
        g.edge(0, "r.optional", 1).edge(1, "r.note", 2).edge(2, "r.note", 3).edge(3, "tau", 4);
        g.snap(0).snap(4);
        g.dispatch[4] = {
            walk::NodeDispatch{walk::PortEvent{head_matches ? "r" : "x", "note"}, true, rec(77)}};
        const walk::WalkOutcome o = walk(g, ctx, {"r.optional", "r.note", "r.note"});
        ASSERT_FALSE(o.failed()) << failure_of(o);
        const std::string dispatch = R"(QueueDispatch { port: "r", event: "note" })";
        if (!head_matches) {
            EXPECT_THAT(hop_texts(o.hops), ElementsAre("r.note@2:QueueIn", "r.note@3:QueueIn",
                                                       "tau@4:" + dispatch));
            continue;
        }
        EXPECT_THAT(hop_texts(o.hops), ElementsAre("r.note@2:QueueIn", "r.note@3:QueueIn",
                                                   "tau@4:" + dispatch, "tau@4:" + dispatch));
        EXPECT_EQ(o.hops[2].state, rec(77));
        EXPECT_EQ(o.hops[3].state, rec(77));
        EXPECT_EQ(o.state, rec(4));
    }
}

TEST(Walker, NestedBranchesAreBoundedBySearchBudget) {
    const model::ModelContext ctx = walked_model();
    const std::string budget = "trace walk exceeds its search budget";
    // 300 nested silent splits whose second branch is a dead end: the first branch nests
    // deeper at every level, past the 256 nested choices a walk may make.
    {
        Graph g;
        g.snap(0);
        for (walk::NodeId i = 0; i < 300; ++i)
            g.edge(i, "tau", i + 1).edge(i, "<handler-entry>", 1000 + i);
        const walk::WalkOutcome o = walk(g, ctx, {});
        ASSERT_TRUE(o.failed());
        EXPECT_EQ(o.failure->message, budget);
        EXPECT_FALSE(o.failure->mid_rtc);
    }
    // 22 levels of two different silent edges that meet again: every level doubles the walks,
    // and the passes of all of them exceed a million.
    {
        Graph g;
        g.snap(0);
        for (walk::NodeId i = 0; i < 22; ++i) {
            const walk::NodeId n = 3 * i;
            g.edge(n, "tau", n + 1).edge(n, "<handler-entry>", n + 2);
            g.edge(n + 1, "tau", n + 3).edge(n + 2, "tau", n + 3);
        }
        const walk::WalkOutcome o = walk(g, ctx, {});
        ASSERT_TRUE(o.failed());
        EXPECT_EQ(o.failure->message, budget);
        EXPECT_FALSE(o.failure->mid_rtc);
    }
    // Within both bounds the same shapes settle normally: every branch is stuck at the end.
    {
        Graph g;
        g.snap(0);
        for (walk::NodeId i = 0; i < 3; ++i)
            g.edge(i, "tau", i + 1).edge(i, "<handler-entry>", 1000 + i);
        const walk::WalkOutcome o = walk(g, ctx, {});
        ASSERT_TRUE(o.failed());
        EXPECT_EQ(o.failure->message, "trace diverges from all 2 silent-split branches");
        EXPECT_TRUE(o.failure->mid_rtc);
    }
}

TEST(Walker, DispatchAndLivelockDebugLines) {
    const model::ModelContext ctx = walked_model();
    struct Case {
        const char* what;
        bool q2;
        bool ll;
        std::string expected;
    } cases[] = {
        {"both off", false, false, ""},
        {"dispatch lines", true, false,
         "[q2] dispatch r.note at node 1 next_ev=None; ALL edges:\n"
         "[q2]   --tau--> 2 kind=Tau\n"},
        {"livelock lines", false, true,
         "[ll] stuck-close current=2 lp=2 hops=2 dispatch_map=[1]\n"
         "[ll]   0 --r.note--> 1 kind=Normal\n"
         "[ll]   1 --tau--> 2 kind=Tau\n"
         "[ll]   2 --tau--> 4 kind=Tau\n"
         "[ll]   4 --tau--> 2 kind=Tau\n"},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        Graph g;
        g.options.q2_debug = c.q2;
        g.options.ll_debug = c.ll;
        g.options.debug_out = f;
        // r.note arrives, is dispatched at node 1, and its run cycles silently between 2 and 4:
        // node 2, entered again, ends the walk at the end of the trace.
        g.edge(0, "r.note", 1).edge(1, "tau", 2).edge(2, "tau", 4).edge(4, "tau", 2).snap(0);
        g.dispatch[1] = {walk::NodeDispatch{walk::PortEvent{"r", "note"}, false, {}}};
        const walk::WalkOutcome o = walk(g, ctx, {"r.note"});
        ASSERT_FALSE(o.failed()) << c.what << ": " << o.failure->message;
        EXPECT_EQ(o.marker, "<livelock>") << c.what;
        EXPECT_EQ(read_all(f), c.expected) << c.what;
        std::fclose(f);
    }
}

} // namespace
} // namespace corvane::replay::testing

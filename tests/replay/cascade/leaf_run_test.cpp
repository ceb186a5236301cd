// One leaf's run to completion through hand-built graphs and through explorations of a small
// leaf: the step bound, the owed reply, dispatch nodes, the modal start, the tie-breaks, and the
// observable choices with their arms.
#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "lts/transition.h"
#include "model/state.h"
#include "replay/cascade/detail/leaf_run.h"
#include "replay/walk/walk_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace corvane::replay::cascade {
namespace {

using replay::testing::hop_texts;
using replay::testing::rec;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using RunResult = std::variant<detail::LeafRtcOutcome, RenderFailure>;

model::ModelContext leaf_model() {
    return replay::testing::load_model("tests/replay/cascade/fixtures/leaf.tvn", "Leaf");
}

// A hand-built graph of leaf "a" and the cascade state a run reads.
struct LeafGraph {
    walk::ExploredGraph g;
    walk::NodeStates overrides;
    walk::DispatchMap dispatch;
    detail::PortMap port_map;
    std::optional<std::string> pending;
    std::vector<std::string> trace;
    std::vector<std::string> next_hops;
    std::string opener = "p.req";
    CascadeState state;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> widths;

    LeafGraph() {
        state.leaf_contexts.emplace("a", leaf_model());
        state.choice_count = &count;
        state.choice_widths = &widths;
    }
    LeafGraph& edge(walk::NodeId from, const std::string& label, walk::NodeId to) {
        g.edges.push_back(lts::new_transition(from, label, to));
        return *this;
    }
    LeafGraph& snap(walk::NodeId node) {
        g.snapshots[node] = rec(static_cast<std::uint32_t>(node));
        return *this;
    }
    RunResult run(walk::NodeId start = 0, model::StateRecord first = rec(999)) {
        const walk::EdgeIndex index(g.edges);
        const detail::LeafRtcParams params{"a",      opener,    g,       index, overrides, dispatch,
                                           port_map, next_hops, pending, trace, {},        0};
        detail::LeafRtcWalk walk;
        walk.state = std::move(first);
        walk.node = start;
        return detail::run_leaf_rtc(state, params, std::move(walk));
    }
    // The run with its "[obs9]"/"[disp]" lines switched on, the lines into `lines`.
    RunResult run_logged(std::string& lines) {
        std::FILE* out = std::tmpfile();
        EXPECT_NE(out, nullptr);
        state.driver.options.obs_debug = true;
        state.driver.options.debug_out = out;
        RunResult r = run();
        std::rewind(out);
        for (int ch; (ch = std::fgetc(out)) != EOF;)
            lines += static_cast<char>(ch);
        std::fclose(out);
        return r;
    }
};

// The outcome or the failure of a run, taken out of its result.
detail::LeafRtcOutcome ok(RunResult r) {
    if (auto* f = std::get_if<RenderFailure>(&r)) {
        ADD_FAILURE() << f->message;
        return {};
    }
    return std::get<detail::LeafRtcOutcome>(std::move(r));
}

RenderFailure failed(RunResult r) {
    auto* f = std::get_if<RenderFailure>(&r);
    EXPECT_TRUE(f != nullptr) << "the run did not fail";
    return f ? std::move(*f) : RenderFailure{};
}

TEST(LeafRun, RecordsUpToTheBoundAndEndsOnAStableNode) {
    // p.req, then r.call steps; the first stable node after the start decides the length.
    const auto chain = [](walk::NodeId stable) {
        LeafGraph r;
        r.snap(0).edge(0, "p.req", 1);
        for (walk::NodeId n = 1; n < stable; ++n)
            r.edge(n, "r.call", n + 1);
        r.snap(stable);
        return r.run();
    };
    // 1024 steps inside the run go on; a stable node reached with 1025 still ends it.
    EXPECT_EQ(ok(chain(1025)).chain.size(), 1025u);
    EXPECT_EQ(ok(chain(1024)).chain.size(), 1024u);
    const RenderFailure f = failed(chain(1026));
    EXPECT_EQ(f.message, "multi-leaf: leaf RTC chain too long");
    EXPECT_FALSE(f.mid_rtc);
}

TEST(LeafRun, StartsOnTheOpenerAndEndsWithTheGraphsOwnRecord) {
    LeafGraph r;
    r.snap(0).snap(2).edge(0, "p.ask", 9).edge(0, "p.req", 1).edge(1, "tau", 2);
    r.overrides[2] = rec(77);
    const detail::LeafRtcOutcome o = ok(r.run());
    EXPECT_THAT(hop_texts(o.chain), ElementsAre("p.req@1:Observable"));
    EXPECT_EQ(o.state, rec(2));
    EXPECT_FALSE(o.verdict_reached);
    EXPECT_FALSE(o.open_choices);

    // "<defer>" opens on any plain edge; "<defer:b>" is an ordinary opener.
    LeafGraph d;
    d.opener = "<defer>";
    d.snap(0).snap(3).edge(0, "p.ev", 1).edge(1, "tau", 3);
    EXPECT_THAT(hop_texts(ok(d.run()).chain), ElementsAre("p.ev@1:Observable"));
    d.opener = "<defer:b>";
    EXPECT_THAT(failed(d.run()).message, ::testing::HasSubstr("leaf RTC stuck"));
}

TEST(LeafRun, TakesTheOwedReplyBeforeItEnds) {
    LeafGraph r;
    r.snap(0).snap(3).snap(4);
    r.edge(0, "p.req", 1).edge(1, "r.call", 2).edge(2, "r.return", 3).edge(3, "p.ev", 5);
    r.edge(3, "p.return", 4).edge(4, "p.return", 6);
    EXPECT_THAT(hop_texts(ok(r.run()).chain),
                ElementsAre("p.req@1:Observable", "r.call@2:Observable", "r.return@3:Observable",
                            "p.return@4:Observable"));

    // Already answered: the run ends at the first stable node.
    LeafGraph done;
    done.snap(0).snap(2).edge(0, "p.req", 1).edge(1, "p.return", 2).edge(2, "p.return", 3);
    EXPECT_EQ(ok(done.run()).chain.size(), 2u);

    // An opener that is no provides call owes nothing.
    LeafGraph note;
    note.opener = "r.note";
    note.snap(0).snap(1).edge(0, "r.note", 1).edge(1, "p.return", 2);
    EXPECT_THAT(hop_texts(ok(note.run()).chain), ElementsAre("r.note@1:QueueIn"));
}

TEST(LeafRun, OwedReplyIsCheckedAgainstTheTraceInAnArm) {
    // Two equal arms into a stable node that still owes the reply; the trace shows another
    // label there, so both arms leave the trace.
    LeafGraph r;
    r.port_map = {{"p", "api"}};
    r.trace = {"api.req", "api.ev"};
    r.snap(0).snap(2).snap(3);
    r.edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.call", 2).edge(2, "p.return", 3);
    const RenderFailure f = failed(r.run());
    EXPECT_EQ(f.message, "multi-leaf: trace diverges from all 2 leaf observable-choice arms");
    EXPECT_TRUE(f.mid_rtc);

    // Outside an arm the same label passes and the position moves on.
    LeafGraph single;
    single.port_map = {{"p", "api"}};
    single.trace = {"api.other"};
    single.snap(0).snap(1).snap(2).edge(0, "p.req", 1).edge(1, "p.return", 2);
    EXPECT_EQ(ok(single.run()).chain.size(), 2u);
}

TEST(LeafRun, DispatchNodePrefersAnOrdinarySilentEdge) {
    LeafGraph r;
    r.dispatch[1] = {walk::NodeDispatch{walk::PortEvent{"r", "note"}, false, {}}};
    r.snap(0).snap(2).edge(0, "p.req", 1).edge(1, "inevitable", 3).edge(1, "tau", 2);
    const detail::LeafRtcOutcome o = ok(r.run());
    EXPECT_THAT(
        hop_texts(o.chain),
        ElementsAre("p.req@1:Observable", "tau@2:QueueDispatch { port: \"r\", event: \"note\" }"));
    EXPECT_TRUE(o.queue_activity);
}

TEST(LeafRun, DispatchNodeWithoutOneContinuationFailsAfterItsDump) {
    LeafGraph r;
    r.dispatch[1] = {walk::NodeDispatch{walk::PortEvent{"r", "note"}, false, {}}};
    r.snap(0).snap(2).edge(0, "p.req", 1).edge(1, "tau", 2).edge(1, "tau", 3).edge(1, "<defer>", 4);
    std::string text;
    const RenderFailure f = failed(r.run_logged(text));
    EXPECT_EQ(f.message, "multi-leaf: queue-dispatch node has ambiguous silent continuation");
    EXPECT_FALSE(f.mid_rtc);
    EXPECT_EQ(text, "[disp] a dispatch r.note at node 1 hops=1 pconsumed=0; edges:\n"
                    "[disp]   --tau--> 2 kind=Tau\n"
                    "[disp]   --tau--> 3 kind=Tau\n"
                    "[disp]   --<defer>--> 4 kind=Defer\n");
}

TEST(LeafRun, ModalStartTakesTheStepThatLeadsToTheOpener) {
    LeafGraph r;
    r.snap(0).snap(3).snap(4);
    r.edge(0, "optional", 2).edge(0, "inevitable", 1).edge(1, "p.req", 3).edge(2, "p.ask", 4);
    const detail::LeafRtcOutcome o = ok(r.run());
    EXPECT_THAT(hop_texts(o.chain), ElementsAre("p.req@3:Observable"));
    EXPECT_TRUE(o.modal_start);

    // A modal step that comes back to the start reaches the opener only through the other one.
    LeafGraph back;
    back.snap(0).snap(3);
    back.edge(0, "optional", 2).edge(2, "tau", 0).edge(0, "optional", 1).edge(1, "p.req", 3);
    const detail::LeafRtcOutcome o2 = ok(back.run());
    EXPECT_THAT(hop_texts(o2.chain), ElementsAre("p.req@3:Observable"));
    EXPECT_TRUE(o2.modal_start);

    // Both reach the opener: no way to tell them apart.
    r.edge(2, "p.req", 3);
    EXPECT_EQ(failed(r.run()).message, "multi-leaf: leaf RTC internal non-determinism");

    // Two silent edges after the first step are never resolved.
    LeafGraph later;
    later.snap(0).edge(0, "p.req", 1).edge(1, "optional", 2).edge(1, "inevitable", 3);
    EXPECT_EQ(failed(later.run()).message, "multi-leaf: leaf RTC internal non-determinism");
}

TEST(LeafRun, SilentLoopIsALivelockOnceTheTraceEndsAndVerdictsEndTheRun) {
    // tau back into a visited node: the run goes round for ever without the environment. With
    // the trace used up that is a livelock, where the run came back to.
    LeafGraph loop;
    loop.snap(0).edge(0, "p.req", 1).edge(1, "tau", 2).edge(2, "tau", 1);
    const detail::LeafRtcOutcome round = ok(loop.run());
    EXPECT_TRUE(round.verdict_reached);
    ASSERT_TRUE(round.verdict);
    EXPECT_EQ(round.verdict->label, "<livelock>");
    EXPECT_EQ(round.verdict->node, 1u);
    EXPECT_THAT(hop_texts(round.verdict->chain), ElementsAre("p.req@1:Observable"));
    // With an entry of the trace left, the loop never reads it: stuck.
    loop.port_map = {{"p", "api"}};
    loop.trace = {"api.req", "api.next"};
    const RenderFailure f = failed(loop.run());
    EXPECT_EQ(f.message,
              "multi-leaf: leaf RTC stuck (off-LTS / mid-RTC) [opener=p.req node=1 hops=1]");
    EXPECT_FALSE(f.mid_rtc);

    // Every transition error ends the run it lies in, the first in graph order.
    for (const char* label : {"<illegal>", "<range-error>", "<queue-full>", "<second-reply>",
                              "<missing-reply>", "<non-compliance>"}) {
        LeafGraph verdict;
        verdict.snap(0).edge(0, "p.req", 1).edge(1, label, 5).edge(1, "<illegal>", 6);
        verdict.overrides[1] = rec(11);
        const detail::LeafRtcOutcome o = ok(verdict.run());
        EXPECT_TRUE(o.verdict_reached) << label;
        ASSERT_TRUE(o.verdict) << label;
        EXPECT_EQ(o.verdict->leaf, "a");
        EXPECT_EQ(o.verdict->label, label);
        EXPECT_EQ(o.verdict->node, 1u) << label;
        EXPECT_EQ(o.verdict->state, rec(11));
        EXPECT_EQ(o.state, rec(11));
        EXPECT_THAT(hop_texts(o.verdict->chain), ElementsAre("p.req@1:Observable"));
    }
    // Also where silent steps led on from the last hop: the verdict's node is where it lies.
    LeafGraph later;
    later.snap(0).edge(0, "p.req", 1).edge(1, "tau", 2).edge(2, "<range-error>", 5);
    EXPECT_EQ(ok(later.run()).verdict->node, 2u);

    // At a stable node before the run took a step, an overflow, a second reply or a range error
    // is another run's (the environment's event into a full queue): the run is stuck.
    for (const char* label : {"<queue-full>", "<second-reply>", "<range-error>"}) {
        LeafGraph other;
        other.snap(0).edge(0, label, 5).edge(0, "p.ask", 1);
        EXPECT_EQ(failed(other.run()).message,
                  "multi-leaf: leaf RTC stuck (off-LTS / mid-RTC) [opener=p.req node=0 hops=0]")
            << label;
    }
}

TEST(LeafRun, TieAtTheMinimalDistanceIsAChoiceEvenWithARequiresReturn) {
    // p.true is a provides reply, r.true a requires return; both end "true", the next hop's event.
    LeafGraph r;
    r.next_hops = {"sut.b.x.true"};
    r.snap(0).snap(2).snap(3).edge(0, "p.req", 1).edge(1, "p.true", 2).edge(1, "r.true", 3);
    const RenderFailure f = failed(r.run());
    EXPECT_EQ(f.message, "multi-leaf: 2 trace-consistent leaf observable-choice arms — genuine "
                         "non-determinism (§6.2/§9)");
    EXPECT_FALSE(f.mid_rtc);

    // One candidate nearer than the other is taken without running arms.
    LeafGraph nearer;
    nearer.next_hops = {"sut.b.x.false", "sut.b.x.true"};
    nearer.snap(0).snap(2).snap(3).edge(0, "p.req", 1).edge(1, "p.true", 2).edge(1, "p.false", 3);
    EXPECT_THAT(hop_texts(ok(nearer.run()).chain),
                ElementsAre("p.req@1:Observable", "p.false@3:Observable"));
}

TEST(LeafRun, ExactTraceMatchComesFirst) {
    LeafGraph r;
    r.port_map = {{"p", "api"}, {"r", "dev"}};
    r.trace = {"api.req", "dev.call"};
    r.next_hops = {"sut.b.x.note"};
    r.snap(0).snap(2).snap(3).edge(0, "p.req", 1).edge(1, "r.note", 2).edge(1, "r.call", 3);
    const detail::LeafRtcOutcome o = ok(r.run());
    EXPECT_THAT(hop_texts(o.chain), ElementsAre("p.req@1:Observable", "r.call@3:Observable"));
    EXPECT_FALSE(o.queue_activity);
}

TEST(LeafRun, SingleRequiresReturnIsChosenWithThePortsBindings) {
    LeafGraph r;
    model::ModelContext ctx = leaf_model();
    model::reset_queues(ctx);
    const model::StateRecord real = model::snapshot_model_state(ctx);
    r.snap(0).snap(2).snap(3).edge(0, "p.req", 1).edge(1, "p.ev", 3).edge(1, "r.true", 2);
    const detail::LeafRtcOutcome o = ok(r.run(0, real));
    EXPECT_THAT(hop_texts(o.chain), ElementsAre("p.req@1:Observable", "r.true@2:Observable"));
    ASSERT_EQ(o.choices.size(), 1u);
    EXPECT_EQ(o.choices[0].leaf, "a");
    EXPECT_EQ(o.choices[0].port, "r");
    EXPECT_THAT(o.choices[0].bindings, ElementsAre(StateVar(StateBinding{"busy", "false"})));

    // Two requires returns make a choice.
    LeafGraph two;
    two.snap(0).snap(2).snap(3).edge(0, "p.req", 1).edge(1, "r.true", 2).edge(1, "r.false", 3);
    EXPECT_THAT(failed(two.run(0, real)).message, ::testing::HasSubstr("genuine non-determinism"));
}

TEST(LeafRun, WaitsForWhatTheLeafItCallsGivesAndGoesOnWithIt) {
    // r is bound to leaf b: its reply, and the note it may send into this leaf's queue first,
    // are b's to give. The run stops where it waits (the trace has no say), and goes on with
    // what b gives: every edge of that label, up to the next wait or the run's end.
    LeafGraph r;
    r.state.routes[{"a", "r"}] = Route{Route::Leaf{"b", "p"}};
    r.port_map = {{"p", "api"}};
    r.trace = {"api.req"};
    r.snap(0).snap(4).snap(5);
    r.edge(0, "p.req", 1).edge(1, "r.call", 2);
    r.edge(2, "r.true", 3).edge(2, "r.false", 6).edge(2, "r.note", 7).edge(2, "r.note", 8);
    r.edge(3, "p.ev", 4).edge(6, "p.return", 5).edge(7, "r.true", 3).edge(8, "r.false", 6);
    const detail::LeafRtcOutcome open = ok(r.run());
    EXPECT_THAT(hop_texts(open.chain), ElementsAre("p.req@1:Observable", "r.call@2:Observable"));
    EXPECT_EQ(open.waiting_port, "r");
    ASSERT_EQ(open.waiting.size(), 1u);
    EXPECT_EQ(open.waiting[0].node, 2u);

    const auto resume = [&](std::span<const detail::LeafRtcWalk> waiting, std::string_view label) {
        const walk::EdgeIndex index(r.g.edges);
        const detail::LeafRtcParams params{"a",         r.opener,   r.g,        index,
                                   r.overrides, r.dispatch, r.port_map, r.next_hops,
                                   r.pending,   r.trace,    {},         0};
        return detail::resume_leaf_rtc(r.state, params, waiting, label);
    };
    const detail::LeafRtcOutcome replied = ok(resume(open.waiting, "r.false"));
    EXPECT_THAT(hop_texts(replied.chain),
                ElementsAre("p.req@1:Observable", "r.call@2:Observable", "r.false@6:Observable",
                            "p.return@5:Observable"));
    EXPECT_TRUE(replied.waiting.empty());
    EXPECT_EQ(replied.state, rec(5));
    // The note goes into the queue on both of its edges; both ways wait for the reply, which
    // picks one.
    const detail::LeafRtcOutcome noted = ok(resume(open.waiting, "r.note"));
    EXPECT_THAT(hop_texts(noted.chain),
                ElementsAre("p.req@1:Observable", "r.call@2:Observable", "r.note@7:QueueIn"));
    ASSERT_EQ(noted.waiting.size(), 2u);
    const detail::LeafRtcOutcome after_note = ok(resume(noted.waiting, "r.true"));
    EXPECT_THAT(hop_texts(after_note.chain),
                ElementsAre("p.req@1:Observable", "r.call@2:Observable", "r.note@7:QueueIn",
                            "r.true@3:Observable", "p.ev@4:Observable"));
    // A label the run does not take where it waits is refused.
    EXPECT_THAT(failed(resume(noted.waiting, "r.note")).message,
                ::testing::HasSubstr("r.note to leaf a fits no run the trail allows"));
}

// Node 1 offers three r.call arms into different stable nodes.
LeafGraph three_arms() {
    LeafGraph r;
    r.snap(0).snap(2).snap(3).snap(4);
    r.edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.call", 3).edge(1, "r.call", 4);
    return r;
}

TEST(LeafRun, EnumeratedChoiceTakesTheForcedArmClamped) {
    LeafGraph r = three_arms();
    r.state.defer_lookahead = true;
    r.state.choices = {5};
    EXPECT_EQ(ok(r.run()).state, rec(4));
    EXPECT_EQ(r.count, 1u);
    EXPECT_THAT(r.widths, ElementsAre(3u));

    // A number beyond the forced list takes the first arm; the arities grow with zeros.
    LeafGraph beyond = three_arms();
    beyond.state.defer_lookahead = true;
    beyond.state.choices = {2};
    beyond.count = 2;
    EXPECT_EQ(ok(beyond.run()).state, rec(2));
    EXPECT_EQ(beyond.count, 3u);
    EXPECT_THAT(beyond.widths, ElementsAre(0u, 0u, 3u));
}

TEST(LeafRun, InnerChoicesAreNumberedBeforeTheirContainer) {
    // The outer choice at node 1 has two arms; each meets a two-way choice of its own.
    LeafGraph r;
    r.state.defer_lookahead = true;
    r.state.choices = {1, 0, 1};
    r.snap(0).snap(10).snap(11).snap(12).snap(13);
    r.edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.call", 3);
    r.edge(2, "p.ev", 10).edge(2, "p.ev", 11).edge(3, "p.ev", 12).edge(3, "p.ev", 13);
    // Inner choices take 0 (arm 1: forced 1 -> node 11) and 1 (arm 2: forced 0 -> node 12);
    // the outer one takes 2 (forced 1: the second arm).
    EXPECT_EQ(ok(r.run()).state, rec(12));
    EXPECT_THAT(r.widths, ElementsAre(2u, 2u, 2u));
}

TEST(LeafRun, ArmsEqualApartFromTargetsAgree) {
    LeafGraph r;
    r.snap(0).edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.call", 3);
    r.g.snapshots[2] = rec(7);
    r.g.snapshots[3] = rec(7);
    const detail::LeafRtcOutcome o = ok(r.run());
    EXPECT_THAT(hop_texts(o.chain), ElementsAre("p.req@1:Observable", "r.call@2:Observable"));
    EXPECT_EQ(r.count, 0u) << "agreeing arms take no choice number";

    // A different step kind is a different outcome.
    LeafGraph kinds;
    kinds.snap(0).edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.note", 3);
    kinds.g.snapshots[2] = rec(7);
    kinds.g.snapshots[3] = rec(7);
    EXPECT_THAT(failed(kinds.run()).message, ::testing::HasSubstr("2 trace-consistent"));
}

TEST(LeafRun, OnlyVerdictArmsCountWhenSomeReachOne) {
    LeafGraph r = three_arms();
    r.g.snapshots.erase(3);
    r.g.snapshots.erase(4);
    r.edge(3, "<illegal>", 8).edge(4, "<illegal>", 9);
    r.overrides[3] = rec(30);
    r.overrides[4] = rec(30);
    const detail::LeafRtcOutcome o = ok(r.run());
    EXPECT_TRUE(o.verdict_reached);
    EXPECT_EQ(o.state, rec(30));
    EXPECT_THAT(hop_texts(o.chain), ElementsAre("p.req@1:Observable", "r.call@3:Observable"));
}

TEST(LeafRun, FailureOutsideAnArmsRunMakesTheChoiceHard) {
    // The second arm meets two silent edges: a failure that is not mid-RTC.
    LeafGraph r;
    r.snap(0).snap(2).edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.call", 3);
    r.edge(3, "tau", 4).edge(3, "tau", 5);
    EXPECT_EQ(failed(r.run()).message, "multi-leaf: 1 trace-consistent leaf observable-choice arms "
                                       "— genuine non-determinism (§6.2/§9)");

    // With no consistent arm left the count printed is still 1.
    LeafGraph none;
    none.snap(0).edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.call", 3);
    none.edge(2, "tau", 4).edge(2, "tau", 5).edge(3, "tau", 4).edge(3, "tau", 5);
    EXPECT_EQ(failed(none.run()).message, "multi-leaf: 1 trace-consistent leaf observable-choice "
                                          "arms — genuine non-determinism (§6.2/§9)");

    // Under the look-ahead the choice stays open instead.
    LeafGraph open;
    open.state.defer_lookahead = true;
    open.port_map = {{"p", "api"}, {"r", "dev"}};
    open.snap(0).snap(2).edge(0, "p.req", 1).edge(1, "r.call", 2).edge(1, "r.note", 3);
    open.edge(3, "tau", 4).edge(3, "tau", 5);
    const detail::LeafRtcOutcome o = ok(open.run());
    ASSERT_TRUE(o.open_choices);
    EXPECT_THAT(*o.open_choices, ElementsAre("dev.call", "dev.note"));
    EXPECT_THAT(hop_texts(o.chain), ElementsAre("p.req@1:Observable"));
}

TEST(LeafRun, ObservableChoicesStopAtTheArmBudget) {
    // Every node offers two equal edges to the next: the arms double at every level.
    const auto ladder = [](walk::NodeId depth) {
        LeafGraph r;
        r.snap(0).edge(0, "p.req", 1);
        for (walk::NodeId n = 1; n <= depth; ++n)
            r.edge(n, "r.call", n + 1).edge(n, "r.call", n + 1);
        r.snap(depth + 1);
        return r.run();
    };
    EXPECT_EQ(ok(ladder(12)).chain.size(), 13u); // 2^13 - 2 arms
    const RenderFailure f = failed(ladder(17));  // 2^18 - 2 arms
    EXPECT_EQ(f.message, "multi-leaf: leaf RTC choice budget exceeded (100000 arms)");
    EXPECT_FALSE(f.mid_rtc);
}

TEST(LeafRun, ChoiceDebugLinesNameEveryCandidate) {
    LeafGraph r = three_arms();
    r.state.defer_lookahead = true;
    std::string text;
    ok(r.run_logged(text));
    EXPECT_EQ(text, "[obs9] a node 1 r.call -> 2 (pconsumed=0)\n"
                    "[obs9] a node 1 r.call -> 3 (pconsumed=0)\n"
                    "[obs9] a node 1 r.call -> 4 (pconsumed=0)\n");
}

// The leaf explored from its initial state, as the boundary does it.
TEST(LeafRun, FollowsARecordedExplorationOfTheLeaf) {
    model::ModelContext ctx = leaf_model();
    exec::Session session(exec::compile_exec_program(ctx.core));
    session.exact_states = true;
    model::reset_queues(ctx);
    const model::StateRecord start = session.capture(ctx);
    const exec::RecordedExploration explored =
        exec::explore_state_recorded(session, ctx, start.view());
    const walk::RecordedGraph g = walk::graph_of_exploration(explored, ctx.model());
    const walk::EdgeIndex index(g.graph.edges);

    CascadeState state;
    state.leaf_contexts.emplace("a", ctx);
    const detail::PortMap port_map{{"p", "api"}};
    const std::optional<std::string> pending;
    const std::vector<std::string> trace{"api.req", "api.return"};
    const detail::LeafRtcParams params{
        "a",     "p.req", g.graph, index, g.snapshot_overrides, g.dispatch_map, port_map, {},
        pending, trace,   {},      0};
    detail::LeafRtcWalk walk;
    walk.state = g.graph.snapshots.at(g.graph.root);
    walk.node = g.graph.root;
    const RunResult r = detail::run_leaf_rtc(state, params, std::move(walk));
    const detail::LeafRtcOutcome o = ok(r);
    std::vector<std::string> labels;
    for (const RtcStep& s : o.chain)
        labels.push_back(s.label);
    EXPECT_THAT(labels, ElementsAre("p.req", "r.call", "r.return", "p.return"));
    EXPECT_THAT(o.choices, IsEmpty());
    EXPECT_TRUE(g.graph.snapshots.contains(o.chain.back().node));
    EXPECT_EQ(o.state, g.graph.snapshots.at(o.chain.back().node));
}

} // namespace
} // namespace corvane::replay::cascade

// The replay engine on fixture models: the trail cut, the trial and the rerun, the intake of a
// walk step, the retries of a stuck walk, the queue display and the ends of a replay. Walks are
// answered by the real walker, or by a script where a test needs an outcome the fixtures do not
// give.
#include "replay/cascade/entry.h"
#include "replay/engine/engine.h"

#include "exec/program.h"
#include "exec/session.h"
#include "model/state.h"
#include "replay/engine/detail/engine_parts.h"
#include "replay/engine/queue_traffic.h"
#include "replay/engine/detail/walk_script.h"
#include "replay/engine/engine_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::replay::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- the trail cut ----

TEST(TrailCut, WhereTheReplayStopsReading) {
    const Loaded lamp = load_fixture("lamp.tvn");
    // Both counts are lengths of prefixes. `trail_len` stops at the first unknown entry, and
    // `event_end` also leaves off the verdict labels that close that prefix, the first of which is
    // `trailing`. For s.flip, <deadlock>, <illegal> nothing is unknown, so `trail_len` is 3; two
    // verdicts come off, `event_end` is 1 and `trailing` is <deadlock>.
    struct Row {
        std::vector<std::string> trail;
        std::optional<std::string> first_unknown;
        std::size_t trail_len, event_end;
        std::optional<std::string> trailing;
    };
    // The last row shows that closing verdicts are looked for in the cut prefix, not in the whole
    // trail: s.nope at index 2 gives a length of 2, which makes <deadlock> the last entry left and
    // `event_end` 1. In the row that ends in <whatever>, that entry is known but not taken as a
    // closing verdict, so `event_end` stays at 4.
    const Row rows[] = {
        {{}, std::nullopt, 0, 0, std::nullopt},
        {{"s.nope", "s.flip"}, "s.nope", 0, 0, std::nullopt},
        // A port the model lacks ends the trail there; later entries are never looked at.
        {{"s.flip", "t.flip", "s.flip"}, "t.flip", 1, 1, std::nullopt},
        {{"s.flip", "<deadlock>", "<illegal>"}, std::nullopt, 3, 1, "<deadlock>"},
        {{"<deadlock>"}, std::nullopt, 1, 0, "<deadlock>"},
        // Entries beginning with "<" are never unknown; a verdict label followed by an event is
        // walked.
        {{"<defer>", "<illegal>", "s.flip", "<whatever>"}, std::nullopt, 4, 4, std::nullopt},
        {{"s.flip", "<deadlock>", "s.nope"}, "s.nope", 2, 1, "<deadlock>"},
    };
    for (const Row& r : rows) {
        const engine::detail::TrailCut cut = engine::detail::cut_trail(lamp.ctx, r.trail);
        EXPECT_EQ(cut.first_unknown, r.first_unknown) << ::testing::PrintToString(r.trail);
        EXPECT_EQ(cut.trail_len, r.trail_len) << ::testing::PrintToString(r.trail);
        EXPECT_EQ(cut.event_end, r.event_end) << ::testing::PrintToString(r.trail);
        EXPECT_EQ(cut.trailing_verdict, r.trailing) << ::testing::PrintToString(r.trail);
    }
}

// An interface selected by itself has no port to prefix its events with. So `client.arm` counts as
// unknown at index 1, and the valid `arm` behind it no longer adds to the count.
TEST(TrailCut, AnInterfaceKnowsBareEventsOnly) {
    Loaded iface = load_fixture("queued.tvn", "IButton");
    const engine::detail::TrailCut cut =
        engine::detail::cut_trail(iface.ctx, std::vector<std::string>{"arm", "client.arm", "arm"});
    EXPECT_EQ(cut.first_unknown, "client.arm");
    EXPECT_EQ(cut.event_end, 1u);
}

// ---- the entry: trial and rerun ----

TEST(Entry, TheTrialRunsUnlessSkippedOutsideLenient) {
    struct Row {
        bool skip;
        model::VerdictMode mode;
        std::size_t walks; // trial (walk + compliance retry) and rerun, or the rerun alone
    };
    // The expected count rests on every walk getting stuck, since s.return cannot come before
    // s.flip. Skipping saves the trial's two walks in Strict and Off, while Lenient ignores the
    // switch and still makes three.
    const Row rows[] = {
        {false, model::VerdictMode::Strict, 3},
        {true, model::VerdictMode::Strict, 1},
        {true, model::VerdictMode::Off, 1},
        {true, model::VerdictMode::Lenient, 3},
    };
    // Each row loads its model afresh, because a replay can move the state of the context it is
    // given and the session keeps the answer about non-compliance.
    for (const Row& r : rows) {
        Loaded lamp = load_fixture("lamp.tvn");
        lamp.ctx.skip_reachability_trial = r.skip;
        lamp.ctx.verdict_mode = r.mode;
        // No answer is set, so the real walker does every walk and the script only keeps count of
        // the calls.
        Scripted s(lamp.ctx);
        const std::vector<std::string> trail{"s.return"};
        const engine::ReplayResult result =
            cascade::render_trace_entry(s.rs, lamp.model, lamp.ctx, trail);
        EXPECT_THAT(failure_text(result), HasSubstr("\"s.return\" not reachable"));
        EXPECT_EQ(s.script->calls.size(), r.walks) << r.skip << int(r.mode);
        // Only the trial asks whether non-compliance is reachable, once.
        EXPECT_EQ(s.rs.noncompliance_reachable.has_value(), r.walks == 3);
    }
}

TEST(Entry, ASuccessfulTrialLeavesItsStateWithTheCaller) {
    Loaded lamp = load_fixture("lamp.tvn");
    engine::ReplaySession rs(lamp.ctx);
    const std::vector<std::string> trail{"s.flip", "s.return"};
    const engine::ReplayResult r = cascade::render_trace_entry(rs, lamp.model, lamp.ctx, trail);
    const RenderedTrace& t = trace_of(r);
    ASSERT_EQ(t.steps.size(), 1u);
    EXPECT_THAT(t.steps[0].trail, ElementsAre("s.flip", "s.return"));
    // The caller's context now stands where the trial ended: the lamp is lit.
    bool lit = false;
    // The binding is looked up by name in whatever entries are visible. If no entry has a `lit`
    // variable, the flag stays false and the test fails, so a renamed variable in the fixture
    // cannot go unnoticed.
    for (const StateEntry& e : visible_state(lamp.ctx))
        for (const StateVar& v : e.vars)
            if (const auto* b = std::get_if<StateBinding>(&v); b && b->name == "lit")
                lit = b->value == "true";
    EXPECT_TRUE(lit);
}

// ---- intake ----

// What a debug stream got.
std::string contents_of(std::FILE* out) {
    // Writing leaves the stream position at the end, so without the rewind nothing would be read
    // back. The stream is closed here too: it can be read once, and only after the code that
    // writes to it has finished.
    std::rewind(out);
    std::string text;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;)
        text.append(buf, n);
    std::fclose(out);
    return text;
}

// The scripted walk has an observable hop with the right label but reports 0 consumed entries. The
// engine goes by the count, not by the hops: with nothing consumed the replay would stand at the
// same position as before.
TEST(Intake, ConsumingNothingFailsWithTheQuotedLabel) {
    Loaded lamp = load_fixture("lamp.tvn");
    EXPECT_EQ(
        replay_answered(lamp, {"s.flip"},
                        [&] {
                            return one_step(
                                lamp.ctx,
                                {walk::WalkStep{"s.flip", {}, walk::StepKind::observable(), 1}}, 0);
                        }),
        "RTC consumed no trace event at \"s.flip\" (silent-only continuation)");
}

TEST(Intake, ExtensionHopsAreCountedOnEveryCopyAndTraced) {
    Loaded lamp = load_fixture("lamp.tvn");
    lamp.ctx.skip_reachability_trial = true;
    // Taken before the replay, so finding the count here shows that copies of a context share one
    // counter. A counter held by value would still read as it did at the time of the copy.
    const model::ModelContext copy = lamp.ctx;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    engine::ReplaySession rs(lamp.ctx, engine::EngineOptions{false, true, false});
    rs.debug_out = out;
    auto script = std::make_shared<engine::detail::WalkScript>();
    rs.script = script;
    script->answer = [&](const engine::detail::WalkCall&) {
        // The last field marks an extension hop. The first and third hops carry it and the second
        // does not, which gives a count of 2 and two debug lines. The walk uses up the one-entry
        // trail, so the script is asked once and the count is not doubled.
        return std::optional(
            one_step(lamp.ctx,
                     {walk::WalkStep{"s.flip", {}, walk::StepKind::observable(), 1, true},
                      walk::WalkStep{"s.return", {}, walk::StepKind::observable(), 2, false},
                      walk::WalkStep{"s.flip", {}, walk::StepKind::observable(), 3, true}},
                     1));
    };
    const std::vector<std::string> trail{"s.flip"};
    static_cast<void>(cascade::render_trace_entry(rs, lamp.model, lamp.ctx, trail));
    EXPECT_EQ(copy.extension_hops->load(), 2u);
    EXPECT_EQ(contents_of(out),
              "[trap2] ext hop s.flip kind=Observable\n[trap2] ext hop s.flip kind=Observable\n");
}

// The walk consumes `arm` just as the trail asks, so the refusal comes from the queue_in kind of
// its hop and not from a mismatch with the trail.
TEST(Intake, QueueEventsAreRefusedForInterfaces) {
    Loaded iface = load_fixture("queued.tvn", "IButton");
    EXPECT_EQ(replay_answered(
                  iface, {"arm"},
                  [&] {
                      return one_step(
                          iface.ctx, {walk::WalkStep{"arm", {}, walk::StepKind::queue_in(), 1}}, 1);
                  }),
              "queue rendering for system/interface SUTs not yet supported");
}

// ---- retries of a stuck walk ----

TEST(Fallbacks, OneRollbackPerReplay) {
    Loaded lamp = load_fixture("lamp.tvn");
    lamp.ctx.skip_reachability_trial = true;
    Scripted s(lamp.ctx);
    // The walker follows the first call; every walk at position 2 is stuck.
    s.script->answer =
        [&](const engine::detail::WalkCall& call) -> std::optional<walk::WalkOutcome> {
        // Position 2 is reached because the walker takes s.flip and s.return in one walk, so the
        // failure always falls at the start of a later walk and there is an earlier one to roll
        // back to.
        if (call.cursor == 2)
            return walk::WalkOutcome::fail(stuck_on_event("s.flip"));
        return std::nullopt;
    };
    const std::vector<std::string> trail{"s.flip", "s.return", "s.flip", "s.return"};
    EXPECT_THAT(failure_text(cascade::render_trace_entry(s.rs, lamp.model, lamp.ctx, trail)),
                HasSubstr("not reachable"));
    // Stuck at 2, rolled back to 0 (walked with the rollback switch), stuck at 2 again: no
    // second rollback, no flush near, no compliance retry without the check.
    EXPECT_THAT(s.cursors(), ElementsAre(0u, 2u, 0u, 2u));
    // The switch belongs to the one walk made from the rolled-back position. It is off in the
    // first walk, on in the third, and off again in the fourth, although that walk continues from
    // the rolled-back one.
    EXPECT_FALSE(s.script->calls[0].flags.prefer_tau);
    EXPECT_TRUE(s.script->calls[2].flags.prefer_tau);
    EXPECT_FALSE(s.script->calls[3].flags.prefer_tau);
}

TEST(Fallbacks, FlushLookAheadReachesFifteenEntries) {
    Loaded lamp = load_fixture("lamp.tvn");
    // The reach includes its last entry: scanning from 0, a flush at index 15 is found and one at
    // 16 is not, although the trail of 20 entries runs on past both.
    for (const std::size_t at : {15u, 16u}) {
        std::vector<std::string> trail(20, "s.flip");
        trail[at] = "s.<flush>";
        std::size_t outs = 0;
        const auto found = engine::detail::flush_ahead_scan(lamp.ctx, trail, 0, trail.size(), outs);
        EXPECT_EQ(found.has_value(), at == 15) << at;
    }
    std::vector<std::string> bare{"s.flip", "<flush>", "x<flush>", "s.<flush>"};
    std::size_t outs = 0;
    // Neither the bare <flush> nor x<flush> counts as a flush, since the label needs a port and a
    // dot before it. The scan passes both and answers 3. With the end set to 3 that same entry
    // lies outside the range, so nothing is found.
    EXPECT_EQ(engine::detail::flush_ahead_scan(lamp.ctx, bare, 0, bare.size(), outs), 3u);
    // Never at or past the end of the events.
    EXPECT_FALSE(engine::detail::flush_ahead_scan(lamp.ctx, bare, 0, 3, outs));
}

TEST(Fallbacks, AFlushAheadRetriesOnceAtItsPosition) {
    Loaded lamp = load_fixture("lamp.tvn");
    lamp.ctx.skip_reachability_trial = true;
    Scripted s(lamp.ctx);
    s.script->answer = [&](const engine::detail::WalkCall&) -> std::optional<walk::WalkOutcome> {
        RenderFailure f = render_failure_from_str("some walker failure");
        return walk::WalkOutcome::fail(std::move(f));
    };
    // The flush stands at index 1, well within reach of the stuck position 0. The first walk fails
    // with ordinary flags and the second with the flush edges switched on; as that one fails too,
    // the replay ends with the walker's own message and no third walk.
    const std::vector<std::string> trail{"s.flip", "s.<flush>"};
    EXPECT_EQ(failure_text(cascade::render_trace_entry(s.rs, lamp.model, lamp.ctx, trail)),
              "some walker failure");
    // A text detail is never rolled back, but the flush ahead is tried once.
    ASSERT_EQ(s.script->calls.size(), 2u);
    EXPECT_FALSE(s.script->calls[0].flags.flush_label_edges);
    EXPECT_TRUE(s.script->calls[1].flags.flush_label_edges);
}

TEST(Fallbacks, SilentAdvancesAreBounded) {
    Loaded ticker = load_fixture("ticker.tvn");
    ticker.ctx.skip_reachability_trial = true;
    // Room for more ticks than the replay may advance over: each tick queued is a new state.
    ticker.ctx.queue_size_external = 20;
    for (const bool recovers : {false, true}) {
        Scripted s(ticker.ctx);
        // Stuck at the start; with `recovers` the walk after the first silent advance follows.
        s.script->answer =
            [&](const engine::detail::WalkCall&) -> std::optional<walk::WalkOutcome> {
            // The call being answered is already in the list, so its size is 1 during the first
            // walk and 2 during the second. The first walk therefore fails and the second goes to
            // the real walker, which is why the recovering case expects exactly two cursors.
            if (recovers && s.script->calls.size() > 1)
                return std::nullopt;
            return walk::WalkOutcome::fail(stuck_on_event("run.go"));
        };
        const std::vector<std::string> trail{"run.go", "clock.start", "clock.return", "run.return"};
        const engine::ReplayResult r =
            cascade::render_trace_entry(s.rs, ticker.model, ticker.ctx, trail);
        if (recovers) {
            EXPECT_TRUE(std::holds_alternative<RenderedTrace>(r)) << failure_text(r);
            EXPECT_THAT(s.cursors(), ElementsAre(0u, 0u));
        } else {
            // The clock can always tick once more: eight silent advances, then the walker's
            // failure.
            EXPECT_THAT(failure_text(r), HasSubstr("not reachable"));
            // Nine walks are the first stuck one and one more after each of the eight advances.
            // All of them start at 0, because a silent advance changes the model's state without
            // consuming a trail entry.
            EXPECT_EQ(s.cursors(), std::vector<std::size_t>(9, 0));
        }
    }
}

TEST(Fallbacks, ComplianceRetryOnlyWithTheCheckAndOncePerPosition) {
    Loaded lamp = load_fixture("lamp.tvn");
    Scripted s(lamp.ctx);
    s.script->answer = [&](const engine::detail::WalkCall&) -> std::optional<walk::WalkOutcome> {
        return walk::WalkOutcome::fail(stuck_on_event("s.flip"));
    };
    const std::vector<std::string> trail{"s.flip"};
    // The engine is called directly with the compliance check switched on. Going through the entry
    // would add the rerun's walk to the two counted here.
    static_cast<void>(engine::render_trace(s.rs, lamp.model, lamp.ctx, trail, true));
    ASSERT_EQ(s.script->calls.size(), 2u);
    EXPECT_TRUE(s.script->calls[1].flags.resume_requires_call);
    // The answer is an optional, so this comparison also demands that the question was asked: an
    // unset value does not equal false.
    EXPECT_EQ(s.rs.noncompliance_reachable, false);
    // Both walks were stuck: the late verdicts' gate asked after each, the retry once more;
    // the model's state space was generated for the first answer only.
    EXPECT_EQ(s.rs.noncompliance_generations, 1u);
}

// ---- alternatives ----

TEST(Alternatives, SurvivorsMustAgree) {
    Loaded lamp = load_fixture("lamp.tvn");
    lamp.ctx.skip_reachability_trial = true;
    for (const bool agree : {true, false}) {
        Scripted s(lamp.ctx);
        // The walk itself always fails and merely offers two alternatives. When both survive and
        // agree, their shared outcome stands in for the walk and consumes the whole trail;
        // otherwise the failure that carried them is what the caller sees.
        s.script->answer =
            [&](const engine::detail::WalkCall&) -> std::optional<walk::WalkOutcome> {
            RenderFailure f = stuck_on_event("s.return");
            auto a = std::make_shared<walk::WalkOutcome>(
                one_step(lamp.ctx,
                         {walk::WalkStep{"s.flip", {}, walk::StepKind::observable(), 1},
                          walk::WalkStep{"s.return", {}, walk::StepKind::observable(), 2}},
                         2));
            // A copy makes two separate objects with equal contents, so agreement has to be judged
            // by what the outcomes hold and not by pointer identity.
            auto b = std::make_shared<walk::WalkOutcome>(*a);
            // Hops and states stay equal and only the consumed count differs, 1 against 2. That is
            // enough to disagree, because the two would continue the replay at different positions
            // of the trail.
            if (!agree)
                b->consumed = 1;
            f.alternatives = {a, b};
            return walk::WalkOutcome::fail(std::move(f));
        };
        const std::vector<std::string> trail{"s.flip", "s.return"};
        const engine::ReplayResult r =
            cascade::render_trace_entry(s.rs, lamp.model, lamp.ctx, trail);
        if (agree) {
            EXPECT_EQ(trace_of(r).steps.size(), 1u);
        } else {
            EXPECT_THAT(failure_text(r), HasSubstr("not reachable"));
        }
    }
}

// ---- the queue display ----

TEST(QueueDisplay, ADispatchBeforeItsArrivalFailsAndExplains) {
    Loaded door = load_fixture("queued.tvn");
    // A dispatch takes an event out of the queue, but nothing here ever put button.pressed in: the
    // only hop before it is a plain call. With the order check on, that is a failure and not an
    // empty display.
    const walk::WalkOutcome walk = one_step(
        door.ctx,
        {walk::WalkStep{"bell.ring", {}, walk::StepKind::observable(), 1},
         walk::WalkStep{"button.pressed", {}, walk::StepKind::dispatch("button", "pressed"), 2}},
        1);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const auto r = engine::render_queue_traffic(door.ctx, walk, {}, walk.state, {}, true, out);
    ASSERT_TRUE(std::holds_alternative<RenderFailure>(r));
    EXPECT_EQ(std::get<RenderFailure>(r).message,
              "queue dispatch order mismatch (multi-event / interleaved queue)");
    // The hop index counts from 0 while the total does not, so "hop 1 of 2" is the second and last
    // hop. The lines below it list the hops of the walk by the same index.
    EXPECT_EQ(contents_of(out),
              "[q] dispatch button.pressed but pending=[] (hop 1 of 2)\n"
              "[q]   hop0 Observable bell.ring\n"
              "[q]   hop1 QueueDispatch { port: \"button\", event: \"pressed\" } button.pressed\n");
}

TEST(QueueDisplay, QueuedArrivalsShowAndBreakSteps) {
    Loaded door = load_fixture("queued.tvn");
    const walk::WalkOutcome walk = one_step(
        door.ctx,
        {walk::WalkStep{"button.pressed", {}, walk::StepKind::queue_in(), 1},
         walk::WalkStep{"button.pressed", {}, walk::StepKind::queue_in(), 2},
         walk::WalkStep{"button.pressed", {}, walk::StepKind::dispatch("button", "pressed"), 3}},
        2);
    engine::QueueDisplayOptions options;
    options.break_events = {walk::PortEvent{"button", "pressed"}};
    const auto r =
        engine::render_queue_traffic(door.ctx, walk, {}, walk.state, options, true, nullptr);
    ASSERT_TRUE(std::holds_alternative<engine::QueueTraffic>(r))
        << std::get<RenderFailure>(r).message;
    // Two arrivals and one dispatch leave one button.pressed in the queue, hence the pending flag.
    // Steps break at the arrivals of a break event and not at its dispatch, although the dispatch
    // carries the same port and event.
    const engine::QueueTraffic& q = std::get<engine::QueueTraffic>(r);
    EXPECT_THAT(q.step_breaks, ElementsAre(true, true, false));
    EXPECT_TRUE(q.queue_pending);
    // Without the break events and the order check nothing breaks and nothing is pending.
    const auto plain =
        engine::render_queue_traffic(door.ctx, walk, {}, walk.state, {}, false, nullptr);
    EXPECT_THAT(std::get<engine::QueueTraffic>(plain).step_breaks,
                ElementsAre(false, false, false));
    EXPECT_FALSE(std::get<engine::QueueTraffic>(plain).queue_pending);
}

TEST(QueueDisplay, ArrivalsShownWhereTheyHappenAreNotShownAgain) {
    // An arrival a silent step made is shown where it happens and may outlive the step; the
    // delivery label of an arrival already shown is no second arrival.
    using Kind = walk::StepKind;
    const walk::PortEvent pressed{"button", "pressed"};
    // `queued_at_start` holds the arrivals that were displayed before this walk and still wait in
    // the queue. The last two fields divide what is left at the end: `shown_left` names the events
    // already displayed, and `queue_pending` tells of an arrival that is not among them.
    struct Row {
        const char* what;
        std::vector<walk::PortEvent> queued_at_start;
        std::vector<walk::WalkStep> hops;
        std::vector<bool> shown_before;
        bool queue_pending;
        std::vector<walk::PortEvent> shown_left;
    };
    // In the second row the event is queued from the start, its delivery label matches it and is
    // marked as shown before, and the dispatch takes it out, so nothing is left. Counting the
    // label as a new arrival would leave one event over. The first and last rows differ only in
    // the kind of the arrival, which decides between `shown_left` and `queue_pending`.
    const Row rows[] = {
        {"a silent arrival inside the run outlives it",
         {},
         {{"bell.ring", {}, Kind::observable(), 1}, {"button.pressed", {}, Kind::silent_arrival(), 2}},
         {false, false},
         false,
         {pressed}},
        {"an arrival shown before, then its delivery and dispatch",
         {pressed},
         {{"button.pressed", {}, Kind::queue_in(), 1},
          {"button.pressed", {}, Kind::dispatch("button", "pressed"), 2}},
         {true, false},
         false,
         {}},
        {"an arrival shown before still queued after a run of other labels",
         {pressed},
         {{"bell.ring", {}, Kind::observable(), 1}},
         {false},
         false,
         {pressed}},
        {"a plain arrival that outlives the step is pending",
         {},
         {{"bell.ring", {}, Kind::observable(), 1}, {"button.pressed", {}, Kind::queue_in(), 2}},
         {false, false},
         true,
         {}},
    };
    for (const Row& r : rows) {
        Loaded door = load_fixture("queued.tvn");
        const walk::WalkOutcome walk = one_step(door.ctx, r.hops, 1);
        engine::QueueDisplayOptions options;
        options.queued_at_start = r.queued_at_start;
        const auto traffic =
            engine::render_queue_traffic(door.ctx, walk, {}, walk.state, options, true, nullptr);
        ASSERT_TRUE(std::holds_alternative<engine::QueueTraffic>(traffic)) << r.what;
        const engine::QueueTraffic& q = std::get<engine::QueueTraffic>(traffic);
        EXPECT_EQ(q.shown_before, r.shown_before) << r.what;
        EXPECT_EQ(q.queue_pending, r.queue_pending) << r.what;
        EXPECT_EQ(q.shown_left, r.shown_left) << r.what;
        // The last hop's state shows what is still queued.
        std::size_t queued = 0;
        for (const StateEntry& e : q.visible_states.back())
            for (const StateVar& v : e.vars)
                queued += std::holds_alternative<StateQueued>(v) ? 1 : 0;
        // The flag stands for a single event in this sum. That holds because no row leaves more
        // than one plain arrival in the queue; a row with two would need a real count.
        EXPECT_EQ(queued, r.shown_left.size() + (r.queue_pending ? 1 : 0)) << r.what;
    }
}

// ---- the ends ----

TEST(Ends, EmptyTrailOnAQuietModelListsTheEnabledLabels) {
    // With no entry to follow, the result is a trace without steps and not a failure, and the
    // verdict mode makes no difference to it. Both lists name the one event the lamp accepts at
    // its start.
    for (const model::VerdictMode mode :
         {model::VerdictMode::Strict, model::VerdictMode::Lenient, model::VerdictMode::Off}) {
        Loaded lamp = load_fixture("lamp.tvn");
        lamp.ctx.verdict_mode = mode;
        engine::ReplaySession rs(lamp.ctx);
        const engine::ReplayResult r = cascade::render_trace_entry(rs, lamp.model, lamp.ctx, {});
        const RenderedTrace& t = trace_of(r);
        EXPECT_TRUE(t.steps.empty());
        EXPECT_THAT(t.eligible, ElementsAre("s.flip"));
        EXPECT_THAT(t.labels, ElementsAre("s.flip"));
    }
}

TEST(Ends, TheDoorSendsASystemThroughItsLeaves) {
    // The system's one leaf replays as a component and its steps come back on the outer port.
    Loaded room = load_fixture("lamp_room.tvn", "Room");
    // Stops the test if the selection did not give a system, since the rest would then say nothing
    // about replaying through leaves.
    ASSERT_TRUE(room.ctx.model().is_system);
    engine::ReplaySession rs(room.ctx);
    const std::vector<std::string> trail{"top.flip", "top.return"};
    const engine::ReplayResult result =
        cascade::render_trace_entry(rs, room.model, room.ctx, trail);
    const RenderedTrace& t = trace_of(result);
    // The labels are joined across steps because the test leaves open how the replay divides them.
    // What counts is that they come back in trail order and under the outer port `top`, not under
    // a name inside the leaf.
    std::vector<std::string> labels;
    for (const RenderedStep& step : t.steps)
        labels.insert(labels.end(), step.trail.begin(), step.trail.end());
    EXPECT_EQ(labels, trail);
}

} // namespace
} // namespace corvane::replay::testing

namespace corvane::replay::testing {
namespace {

// ---- property: every trail ends in one result, the same on every run ----

std::string result_text(const engine::ReplayResult& r) {
    // Two runs are compared by this text alone: the message and the mid-rtc mark of a failure, or
    // the step count, step labels, diagnostics and eligible labels of a trace. Each eligible label
    // is prefixed with "e:" so that it cannot be mistaken for a step label.
    if (const RenderFailure* f = std::get_if<RenderFailure>(&r))
        return "failure " + f->message + (f->mid_rtc ? " mid-rtc" : "");
    const RenderedTrace& t = std::get<RenderedTrace>(r);
    std::string out = "steps " + std::to_string(t.steps.size());
    for (const RenderedStep& s : t.steps)
        for (const std::string& l : s.trail)
            out += " " + l;
    for (const std::string& d : t.diagnostics)
        out += "\n" + d;
    for (const std::string& e : t.eligible)
        out += " e:" + e;
    return out;
}

TEST(Property, RandomTrailsEndInOneResultTheSameEachRun) {
    struct Fixture {
        const char* file;
        std::vector<std::string> words;
    };
    const Fixture fixtures[] = {
        {"lamp.tvn", {"s.flip", "s.return", "s.<flush>", "s.nope", "t.flip", "<defer>"}},
        {"queued.tvn",
         {"bell.ring", "bell.return", "button.arm", "button.return", "button.pressed", "<defer>",
          "button.<flush>", "bell.nope"}},
    };
    const std::vector<std::string> verdicts{"<deadlock>", "<illegal>", "<non-deterministic>",
                                            "<queue-full>", "<livelock>"};
    // The fixed start value gives the same trails every time the test runs, so a failing trail can
    // be reproduced. It must not be 0, because the shifts and exclusive-ors below turn 0 into 0
    // and every draw would then be the same. Adding a draw anywhere changes all trails after it.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&](std::uint64_t bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % bound;
    };
    for (const Fixture& f : fixtures) {
        for (int round = 0; round < 40; ++round) {
            std::vector<std::string> trail;
            // Lengths run from 0 to 6, so the empty trail is among the cases. Each entry then
            // takes two draws: about one in five becomes a verdict label and the others come from
            // the fixture's words, which include unknown ones.
            const std::uint64_t length = next(7);
            for (std::uint64_t k = 0; k < length; ++k)
                trail.push_back(next(5) == 0 ? verdicts[next(verdicts.size())]
                                             : f.words[next(f.words.size())]);
            std::string first;
            for (int run = 0; run < 2; ++run) {
                // Model, context and session are made anew for each run, because a replay can
                // leave the context in another state. With shared ones the second run could start
                // where the first ended, and a difference would prove nothing.
                Loaded loaded = load_fixture(f.file);
                // The round number picks the mode in turn: over 40 rounds the value 0 comes up 14
                // times, and 1 and 2 come up 13 times each.
                loaded.ctx.verdict_mode = static_cast<model::VerdictMode>(round % 3);
                engine::ReplaySession rs(loaded.ctx);
                const std::string text =
                    result_text(cascade::render_trace_entry(rs, loaded.model, loaded.ctx, trail));
                if (run == 0)
                    first = text;
                else
                    EXPECT_EQ(text, first) << ::testing::PrintToString(trail);
            }
        }
    }
}

} // namespace
} // namespace corvane::replay::testing

namespace corvane::replay::testing {
namespace {

TEST(Ends, APendingListStopsTheTraceOrTakesTheMatch) {
    for (const bool unknown : {false, true}) {
        Loaded lamp = load_fixture("lamp.tvn");
        lamp.ctx.skip_reachability_trial = true;
        Scripted s(lamp.ctx);
        s.script->answer = [&](const engine::detail::WalkCall&) {
            walk::WalkOutcome o = one_step(
                lamp.ctx, {walk::WalkStep{"s.flip", {}, walk::StepKind::observable(), 1}}, 1);
            // The list is out of order and repeats s.b on purpose: it has to come back sorted and
            // without the duplicate, as s.a, s.b.
            o.eligible = std::vector<std::string>{"s.b", "s.a", "s.b"};
            return std::optional(std::move(o));
        };
        // The walk uses up s.flip in both cases. The added s.nope is cut off before walking, so
        // the script is never asked about it and the two cases differ only in whether an unknown
        // entry follows the walked ones.
        std::vector<std::string> trail{"s.flip"};
        if (unknown)
            trail.push_back("s.nope");
        const engine::ReplayResult r =
            cascade::render_trace_entry(s.rs, lamp.model, lamp.ctx, trail);
        const RenderedTrace& t = trace_of(r);
        ASSERT_EQ(t.steps.size(), 1u);
        if (!unknown) {
            EXPECT_THAT(t.labels, ElementsAre("s.a", "s.b"));
            EXPECT_THAT(t.eligible, ElementsAre("s.a", "s.b"));
            // An empty epilogue and a missing one are different results: the plain stop sets it to
            // empty text, while the case with the unknown entry below leaves it unset.
            EXPECT_EQ(t.epilogue, "");
            EXPECT_TRUE(t.diagnostics.empty());
            continue;
        }
        // The last step takes the "<match>" line before its final state, without the line that
        // led into the component.
        std::vector<StepLineKind> kinds;
        for (const StepLine& l : t.steps[0].lines)
            kinds.push_back(l.kind);
        EXPECT_THAT(kinds, ElementsAre(StepLineKind::ForwardFrom, StepLineKind::Text,
                                       StepLineKind::State));
        EXPECT_THAT(t.steps[0].trail, ElementsAre("s.flip", "<match>"));
        ASSERT_EQ(t.diagnostics.size(), 1u);
        // The flip clause calls nothing named after the step's last label: the behaviour's place.
        EXPECT_THAT(t.diagnostics[0], HasSubstr("lamp.tvn:13:3: error: s.nope"));
        EXPECT_EQ(t.steps[0].note, t.diagnostics[0]);
        EXPECT_FALSE(t.epilogue);
        // The label kept in the caller's context is the last one that was walked, neither the
        // unknown entry nor the <match> added to the step's trail.
        EXPECT_EQ(lamp.ctx.match_label, "s.flip");
    }
}

} // namespace
} // namespace corvane::replay::testing

namespace corvane::replay::testing {
namespace {

TEST(Fallbacks, ARollbackDropsEveryStepOfTheWalkStep) {
    Loaded door = load_fixture("queued.tvn");
    door.ctx.skip_reachability_trial = true;
    Scripted s(door.ctx);
    int stuck = 0;
    // Walks from position 0 always get the same four hops, of which only the two bell labels stand
    // in the trail; hence 2 consumed. At position 2 the counter lets the first walk get stuck and
    // the next one succeed, which forces exactly one rollback.
    s.script->answer =
        [&](const engine::detail::WalkCall& call) -> std::optional<walk::WalkOutcome> {
        if (call.cursor == 0)
            // An arrival that no interface state sends closes a rendered step: two steps.
            return one_step(
                door.ctx,
                {walk::WalkStep{"button.buzzed", {}, walk::StepKind::queue_in(), 1},
                 walk::WalkStep{
                     "button.buzzed", {}, walk::StepKind::dispatch("button", "buzzed"), 2},
                 walk::WalkStep{"bell.ring", {}, walk::StepKind::observable(), 3},
                 walk::WalkStep{"bell.return", {}, walk::StepKind::observable(), 4}},
                2);
        if (stuck++ == 0)
            return walk::WalkOutcome::fail(stuck_on_event("bell.ring"));
        return one_step(door.ctx,
                        {walk::WalkStep{"bell.ring", {}, walk::StepKind::observable(), 1}}, 1);
    };
    const std::vector<std::string> trail{"bell.ring", "bell.return", "bell.ring"};
    const engine::ReplayResult r = cascade::render_trace_entry(s.rs, door.model, door.ctx, trail);
    EXPECT_THAT(s.cursors(), ElementsAre(0u, 2u, 0u, 2u));
    const RenderedTrace& t = trace_of(r);
    // The walk from 0 is rendered twice and gives two steps each time. If the rollback dropped
    // only the last step, the first button.buzzed would remain and there would be four steps here
    // instead of three.
    ASSERT_EQ(t.steps.size(), 3u);
    EXPECT_THAT(t.steps[0].trail, ElementsAre("button.buzzed"));
    EXPECT_THAT(t.steps[1].trail, ElementsAre("bell.ring", "bell.return"));
    EXPECT_THAT(t.steps[2].trail, ElementsAre("bell.ring"));
}

} // namespace
} // namespace corvane::replay::testing

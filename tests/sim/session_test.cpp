// The routines the turn-by-turn modes share, and the verdict markers a trace check claims.
#include "sim/check_trace.h"
#include "sim/session.h"
#include "sim/simulate.h"

#include "load/loader.h"
#include "model/build.h"
#include "replay/cascade/entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

using replay::RenderedStep;
using replay::RenderedTrace;

// What makes a step a verdict here is its note, not a marker in the trail, so a test can have a
// `<deadlock>` label without any verdict.
RenderedStep step_with(std::vector<std::string> trail, bool verdict = false) {
    RenderedStep s;
    s.trail = std::move(trail);
    if (verdict)
        s.note = "m.tvn:1:1: error: x";
    return s;
}

TEST(SimSession, TrailLabelsDropMarkersButDeferrals) {
    // Ten labels in two steps become one flat list of six, in order. `<match>`, `<flush>`,
    // `<illegal>` and `<deadlock>` go because the whole label is a marker; `r.<flush>` stays
    // because only its tail looks like one.
    const std::vector<RenderedStep> steps = {
        step_with({"p.e", "<match>", "<defer>"}),
        step_with({"<defer:leaf>", "r.<flush>", "", "<", "<flush>", "<illegal>", "<deadlock>"})};
    EXPECT_EQ(trail_labels(steps),
              (std::vector<std::string>{"p.e", "<defer>", "<defer:leaf>", "r.<flush>", "", "<"}));
}

TEST(SimSession, ErrorVerdictLabels) {
    // The match is on the whole label: `illegal` without brackets, `<illegal> ` with a blank after
    // it and `<non-compliance-crossport>`, which only begins like a listed one, are refused below.
    for (const char* label : {"<illegal>", "<invariant>", "<queue-full>", "<range-error>",
                              "<second-reply>", "<missing-reply>", "<non-compliance>",
                              "<explicit-illegal>", "<declarative-illegal>"})
        EXPECT_TRUE(is_error_verdict_label(label)) << label;
    for (const char* label : {"<deadlock>", "<livelock>", "<match>", "<non-compliance-crossport>",
                              "illegal", "<illegal> ", ""})
        EXPECT_FALSE(is_error_verdict_label(label)) << label;
}

TEST(SimSession, EligibleWithoutADeadlock) {
    const model::ModelContext unused; // not read on these roads
    RenderedTrace t;
    t.eligible = {"p.a"};
    t.steps = {step_with({"<deadlock>"})};
    EXPECT_EQ(eligible_after_render(t, unused), t.eligible) << "no verdict: the trace's own list";
    // The last step now has a note and ends on `<illegal>`, so nothing is eligible although
    // `t.eligible` still holds `p.a`.
    t.steps = {step_with({"p.a"}), step_with({"<illegal>"}, true)};
    EXPECT_TRUE(eligible_after_render(t, unused).empty()) << "a verdict without <deadlock>";
}

// A step whose lines are the texts `lines`, with its trail.
RenderedStep step_of(std::vector<std::string> lines, std::vector<std::string> trail,
                     std::optional<std::string> note = std::nullopt) {
    // `state` is left empty, which is why the expected texts below close such a step with a bare
    // `(state)`.
    RenderedStep s;
    for (std::string& l : lines)
        s.lines.push_back(replay::StepLine::line(replay::StepLineKind::Text, std::move(l)));
    s.trail = std::move(trail);
    s.note = std::move(note);
    return s;
}

// One printer takes a session's traces turn by turn, and all it has written by the end is
// compared. It must remember what it printed, to tell the new part of a step from the old.
TEST(SimSession, StepPrinterPrintsWhatAStepAddsAsAStepOfItsOwn) {
    struct Case {
        const char* what;
        std::vector<std::vector<RenderedStep>> turns; // the steps of each turn's trace
        std::string want;
    };
    // `done` begins with the line and the two labels of `call`. It adds the lines `reply` and
    // `return` and the labels `r.true` and `p.true`, which is all the second turn may print.
    const RenderedStep call = step_of({"call"}, {"p.b", "r.ask"});
    const RenderedStep done =
        step_of({"call", "reply", "return"}, {"p.b", "r.ask", "r.true", "p.true"});
    // A step that stops at a queue-in: its last state line shows the queue where the trail ends
    // ("q"), where the trail goes on it does not ("sut").
    const auto at_queue = [](RenderedStep s, const char* path) {
        s.lines.push_back(replay::StepLine::state_line({replay::StateEntry{{path}, {}}}));
        return s;
    };
    RenderedStep queued = at_queue(step_of({"call"}, {"p.b", "r.ask"}), "q");
    // Marks the closing state line as one the next turn may show otherwise, so the printer holds
    // it back, with the trail line, until a further turn or `finish`.
    queued.queue_at_trail_end = true;
    // Its lines become `call`, the state of `sut` and `reply`. The second line differs from that
    // of `queued`, yet the step must count as the same one going on, not as one to print whole.
    RenderedStep went_on = at_queue(step_of({"call"}, {}), "sut");
    went_on.lines.push_back(replay::StepLine::line(replay::StepLineKind::Text, "reply"));
    went_on.trail = {"p.b", "r.ask", "r.true"};
    RenderedStep grown_queued =
        at_queue(step_of({"call", "reply"}, {"p.b", "r.ask", "r.true"}), "q");
    grown_queued.queue_at_trail_end = true;
    // Traced for the turns `queued` and `went_on`: the first writes `call` and holds back `(state
    // ((q)))` and its trail. The second writes `(state ((sut)))`, `reply`, the closing state and
    // all three labels, because the first two were not printed yet. A step whose last line is a
    // state line gets no further `(state)`. A verdict's note stands before the new lines and again
    // after the state.
    const std::vector<Case> cases = {
        {"the same steps again print nothing", {{call}, {call}, {}},
         "call\n(state)\n(trail \"p.b\" \"r.ask\")\n"},
        {"a grown step: its new lines, state and labels", {{call}, {done}},
         "call\n(state)\n(trail \"p.b\" \"r.ask\")\nreply\nreturn\n(state)\n"
         "(trail \"r.true\" \"p.true\")\n"},
        {"a grown step and a new one", {{call}, {done, step_of({"next"}, {"p.b"})}},
         "call\n(state)\n(trail \"p.b\" \"r.ask\")\nreply\nreturn\n(state)\n"
         "(trail \"r.true\" \"p.true\")\nnext\n(state)\n(trail \"p.b\")\n"},
        {"a step that grows into a verdict shows it around its new part",
         {{call}, {step_of({"call", "bad"}, {"p.b", "r.ask", "<illegal>"}, "m:1:1: error: x")}},
         "call\n(state)\n(trail \"p.b\" \"r.ask\")\nm:1:1: error: x\nbad\n(state)\n"
         "m:1:1: error: x\n(trail \"<illegal>\")\n"},
        {"a trace with fewer steps prints nothing and forgets nothing",
         {{call, step_of({"next"}, {"p.b"})}, {call}, {call, step_of({"next"}, {"p.b"})}},
         "call\n(state)\n(trail \"p.b\" \"r.ask\")\nnext\n(state)\n(trail \"p.b\")\n"},
        {"a step that no longer begins as printed is printed whole",
         {{call}, {step_of({"other", "reply"}, {"p.b", "r.ask", "r.true"})}},
         "call\n(state)\n(trail \"p.b\" \"r.ask\")\nother\nreply\n(state)\n"
         "(trail \"p.b\" \"r.ask\" \"r.true\")\n"},
        {"the queue where the trail ends waits, with the trail line, for the end of the session",
         {{queued}}, "call\n(state ((q)))\n(trail \"p.b\" \"r.ask\")\n"},
        {"the turn after shows that state line as the trail going on shows it",
         {{queued}, {went_on}},
         "call\n(state ((sut)))\nreply\n(state)\n(trail \"p.b\" \"r.ask\" \"r.true\")\n"},
        {"a grown step that ends at the queue prints its new lines; the rest waits",
         {{call}, {grown_queued}},
         "call\n(state)\n(trail \"p.b\" \"r.ask\")\nreply\n(state ((q)))\n"
         "(trail \"r.true\")\n"},
        {"a queue line of a step before the last is no end of the trail",
         {{queued, step_of({"next"}, {"p.c"})}},
         "call\n(state ((q)))\n(trail \"p.b\" \"r.ask\")\nnext\n(state)\n(trail \"p.c\")\n"},
    };
    for (const Case& c : cases) {
        // The temporary file can be read back through the stream it was written to. File and
        // printer are new for each case, so no case sees another's steps.
        std::FILE* out = std::tmpfile();
        StepPrinter printer(out);
        for (const std::vector<RenderedStep>& steps : c.turns) {
            RenderedTrace t;
            t.steps = steps;
            printer.print(t);
        }
        // Must come before the text is read: it writes the state and trail lines still held back
        // for a queue at the trail's end.
        printer.finish();
        std::rewind(out);
        std::string text;
        for (int ch; (ch = std::fgetc(out)) != EOF;)
            text += static_cast<char>(ch);
        std::fclose(out);
        EXPECT_EQ(text, c.want) << c.what;
    }
}

TEST(SimCheckTrace, VerdictMarkers) {
    // A marker begins with `<` and ends with a separate `>`, so `<>` is one and the lone `<` is
    // not. Only `<defer>` itself and the `<defer:` form are taken out: `<defer>x>` and `<defe>`
    // merely look alike and stay markers.
    for (const char* e : {"<illegal>", "<deadlock>", "<>", "<defer>x>", "<defe>"})
        EXPECT_TRUE(is_verdict_marker(e)) << e;
    for (const char* e : {"<defer>", "<defer:leaf>", "p.e", "(state)", "<", "", "<a", "a>"})
        EXPECT_FALSE(is_verdict_marker(e)) << e;
}

TEST(SimSimulate, ModeChoiceFirstMatchWins) {
    struct Case {
        bool check, repl, json;
        SimulateMode want;
    };
    // The trace check wins over both other switches, as in the first row where all three are set.
    // Without it, `repl` chooses turn-by-turn or batch, and `json` chooses between the two forms
    // of each.
    const std::vector<Case> cases = {
        {true, true, true, SimulateMode::CheckTrace},  {true, false, false, SimulateMode::CheckTrace},
        {false, true, true, SimulateMode::JsonRepl},   {false, true, false, SimulateMode::TextRepl},
        {false, false, true, SimulateMode::BatchJson}, {false, false, false, SimulateMode::Batch},
    };
    for (const Case& c : cases) {
        SimulateOptions o;
        if (c.check)
            o.check_trace = "golden";
        o.repl = c.repl;
        o.json = c.json;
        EXPECT_EQ(choose_mode(o), c.want) << c.check << c.repl << c.json;
    }
}

TEST(SimSimulate, RunSwitches) {
    struct Case {
        bool repl, check;
        std::uint8_t extend;
        bool repl_mode, skip_trial;
    };
    // Only a turn-by-turn run skips the trial, and not while it extends an open session.
    const std::vector<Case> cases = {
        {false, false, 0, false, false}, {false, false, 2, false, false},
        {true, false, 1, true, false},   {false, true, 2, true, true},
        {false, true, 0, true, true},    {true, true, 1, true, false},
    };
    for (const Case& c : cases) {
        SimulateOptions o;
        o.repl = c.repl;
        if (c.check)
            o.check_trace = "golden";
        o.flush = true;
        o.defer_any_order = true;
        model::ModelContext ctx;
        // This call is not given the extend value, so the expected `skip_trial` can only be tested
        // after both calls.
        set_run_switches(ctx, o);
        set_extend_mode(ctx, c.extend);
        EXPECT_EQ(ctx.repl_mode, c.repl_mode);
        EXPECT_EQ(ctx.skip_reachability_trial, c.skip_trial) << c.repl << c.check << int(c.extend);
        EXPECT_EQ(ctx.extend_mode, c.extend);
        EXPECT_TRUE(ctx.flush_mode && ctx.defer_any_order);
        // Turn-by-turn runs show a trail's ends leniently; a batch run judges strictly first.
        EXPECT_EQ(ctx.verdict_mode,
                  c.repl_mode ? model::VerdictMode::Lenient : model::VerdictMode::Strict);
    }
}

// Trails that begin with one another share their entries; a trail that goes another way than
// the one written after it gets entries of its own, and no trail's entries ever change.
TEST(SimSession, SharedTrailsShareWhatTheyBeginWith) {
    using Entries = std::vector<std::string>;
    const auto entries = [](const SharedTrail& t) {
        return Entries(t.entries().begin(), t.entries().end());
    };
    const SharedTrail a(Entries{"p.a", "p.return"});
    const Entries c = {"p.c"}, d = {"p.d"};
    // The storage behind `a` gets a third entry, `p.c`, while `a` goes on seeing two. That is why
    // extending a trail does not change it.
    const SharedTrail ac = a.extended(c);
    EXPECT_EQ(ac.entries().data(), a.entries().data()) << "written past the end of a";
    // `p.d` belongs where `p.c` now stands. Writing it there would turn `ac` into another trail,
    // so `ad` needs the first two entries in storage of its own.
    const SharedTrail ad = a.extended(d);
    EXPECT_NE(ad.entries().data(), a.entries().data()) << "past a stands p.c already";
    const SharedTrail ac_again = a.extended(c);
    EXPECT_EQ(ac_again.entries().data(), ac.entries().data()) << "p.c is there already";
    // `with` takes a trail in two pieces: one entry and three make `p.a`, `p.return`, `p.c`,
    // `p.d`. The first three are those of `ac`, so only `p.d` is new.
    const SharedTrail acd = ac.with(Entries{"p.a"}, Entries{"p.return", "p.c", "p.d"});
    EXPECT_EQ(acd.entries().data(), ac.entries().data()) << "it begins with ac";
    // Checked after all the extending, since an overwritten entry would show only in the trails
    // made earlier.
    EXPECT_EQ(entries(a), (Entries{"p.a", "p.return"}));
    EXPECT_EQ(entries(ac), (Entries{"p.a", "p.return", "p.c"}));
    EXPECT_EQ(entries(ad), (Entries{"p.a", "p.return", "p.d"}));
    EXPECT_EQ(entries(acd), (Entries{"p.a", "p.return", "p.c", "p.d"}));
    // A trail that does not begin with a, and one that extends a trail of its own entries.
    EXPECT_EQ(entries(a.with(Entries{"(state)"}, Entries{"p.a"})), (Entries{"(state)", "p.a"}));
    // The argument looks into the trail's own storage, which grows or is copied while it is being
    // read; four entries must still come out as eight.
    EXPECT_EQ(entries(acd.extended(acd.entries())),
              (Entries{"p.a", "p.return", "p.c", "p.d", "p.a", "p.return", "p.c", "p.d"}));
    EXPECT_TRUE(SharedTrail().empty());
    EXPECT_EQ(entries(SharedTrail().extended(c)), c);
}

// Replays of one session resume where the one before stood only on a trail that begins with the
// whole trail before: a trail that passes the same last entry at the same place after other
// entries replays whole, and renders what a whole replay renders.
TEST(SimSession, TrailReplaysResumeOnlyTrailsThatBeginWithTheOneBefore) {
    load::LoadOptions options{std::string(CORVANE_SOURCE_DIR) + "/examples/counters/counters.tvn",
                              {}};
    const lib::Result<load::LoadedModel> loaded = load::load_model(options);
    ASSERT_TRUE(loaded.ok());
    lib::Result<model::ModelContext> selected =
        model::select_model(*loaded, "Counters", options.model_path, {});
    ASSERT_TRUE(selected.ok());
    model::ModelContext base = *selected;
    SimulateOptions repl;
    repl.repl = true;
    set_run_switches(base, repl);
    set_extend_mode(base, 1);

    using Trail = std::vector<std::string>;
    // Two sessions, so that whatever `rs` keeps for resuming cannot help the reference renders in
    // `whole_rs`.
    replay::engine::ReplaySession whole_rs(base), rs(base);
    TrailReplays replays;
    const auto replay = [&](const Trail& trail) {
        model::ModelContext ctx = base;
        replay::engine::ReplayResult r = replay::cascade::render_trace_entry(
            rs, *loaded, ctx, trail, replays.before(SharedTrail(trail)));
        model::ModelContext whole_ctx = base;
        const replay::engine::ReplayResult whole =
            replay::cascade::render_trace_entry(whole_rs, *loaded, whole_ctx, trail);
        EXPECT_TRUE(std::holds_alternative<RenderedTrace>(r) &&
                    std::holds_alternative<RenderedTrace>(whole) &&
                    std::get<RenderedTrace>(r) == std::get<RenderedTrace>(whole))
            << ::testing::PrintToString(trail);
        // The count belongs to the replay just done, so it is read before the trace goes back to
        // `replays`, where the next call of `before` looks for a start.
        const std::size_t reused = replays.reused_steps();
        replays.give_back(std::get<RenderedTrace>(std::move(r)));
        return reused;
    };
    // Calls, each but the last with its reply, as a session's turns replay them.
    const auto calls = [](std::initializer_list<const char*> events) {
        Trail trail;
        for (const char* e : events) {
            // A reply goes in before every event but the first: `up_a`, `up_b` gives
            // `counters.up_a`, `counters.return`, `counters.up_b`. Six events make 11 entries and
            // seven make 13.
            if (!trail.empty())
                trail.emplace_back("counters.return");
            trail.push_back(std::string("counters.") + e);
        }
        return trail;
    };
    // (A replay keeps its point a few steps before the trail's end: a rollback may go back
    // there.)
    EXPECT_EQ(replay(calls({"up_a", "up_b", "up_c", "up_d", "up_a", "up_b"})), 0u);
    EXPECT_GT(replay(calls({"up_a", "up_b", "up_c", "up_d", "up_a", "up_b", "up_c"})), 0u)
        << "it begins with the trail before";
    // Again 13 entries ending on `counters.up_c`, but the first is `counters.down_a` instead of
    // `counters.up_a`. A test of length and last entry alone would resume the wrong run here.
    EXPECT_EQ(replay(calls({"down_a", "down_b", "down_c", "down_d", "down_a", "down_b", "up_c"})),
              0u)
        << "the same length and last entry, another trail";
    EXPECT_GT(replay(calls({"down_a", "down_b", "down_c", "down_d", "down_a", "down_b", "up_c"})),
              0u)
        << "the same trail again";
    TrailReplays whole(true);
    EXPECT_EQ(whole.before(SharedTrail(calls({"up_a"}))), nullptr);
}

} // namespace
} // namespace corvane::sim

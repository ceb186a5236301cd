// The cascade's main loop over a scripted driver: the opening, rounds, next hops and ends, with
// the driver writing records, trail, events, cursor and end fields as the real one does.
#include "replay/cascade/cascade_main.h"

#include "relay_fixture.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/verdicts.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>

namespace corvane::replay::cascade {
namespace {

using testing::relay_leaves;
using testing::relay_model;

using Entry = std::pair<std::string, std::string>;
using Action = std::function<std::optional<RenderFailure>(CascadeState&)>;

// A driver that records its calls and plays one scripted action per call (nothing once the
// script is used up).
struct FakeDriver {
    std::vector<Action> script;
    std::vector<std::tuple<std::string, Entry, bool>> calls;
    std::size_t next = 0;

    LeafDrive drive() {
        return [this](CascadeState& state, const std::string& leaf, const Entry& entry,
                      bool is_entry) -> std::optional<RenderFailure> {
            calls.emplace_back(leaf, entry, is_entry);
            if (next < script.size())
                return script[next++](state);
            return std::nullopt;
        };
    }
};

// Consumes one trace entry with a half-arrow record, its trail label and a state line.
Action consume(std::string label) {
    return [label](CascadeState& s) -> std::optional<RenderFailure> {
        s.records.push_back(StepRecord::line(StepLineKind::ForwardFrom, label));
        s.trail.push_back(label);
        detail::push_snapshot_record(s);
        ++s.cursor;
        return std::nullopt;
    };
}

struct Outcome {
    engine::ReplayResult result;
    bool ambiguous = false;
};

Outcome run(model::ModelContext& system, const std::vector<std::string>& trace, FakeDriver& fake,
            LeafMaps leaves = relay_leaves(), engine::CascadeOptions options = {}) {
    load::LoadedModel program;
    Outcome out{RenderedTrace{}, false};
    ChoiceRun choices;
    out.result = cascade_main(program, system, std::move(leaves), trace, out.ambiguous, choices,
                              fake.drive(), options, stderr);
    return out;
}

RenderedTrace rendered(const Outcome& o) {
    if (const auto* f = std::get_if<RenderFailure>(&o.result)) {
        ADD_FAILURE() << f->message;
        return {};
    }
    return std::get<RenderedTrace>(o.result);
}

std::string failure(const Outcome& o) {
    if (const auto* f = std::get_if<RenderFailure>(&o.result))
        return f->message;
    return "(rendered)";
}

std::vector<StepLine> texts(std::initializer_list<std::pair<StepLineKind, std::string>> lines) {
    std::vector<StepLine> out;
    for (const auto& [kind, text] : lines)
        out.push_back(StepLine::line(kind, text));
    return out;
}

// The lines of a step without its state lines.
std::vector<StepLine> without_states(const std::vector<StepLine>& lines) {
    std::vector<StepLine> out;
    for (const StepLine& l : lines)
        if (l.kind != StepLineKind::State)
            out.push_back(l);
    return out;
}

TEST(CascadeMain, AVerdictLabelBeforeAnEventIsRefusedBeforeAnythingElse) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    EXPECT_EQ(failure(run(system, {"no port", "<illegal>", "(state"}, fake)),
              "multi-leaf: trace asserts a verdict (M5, not in this cut)");
    EXPECT_EQ(failure(run(system, {"<deadlock>", "work.start"}, fake)),
              "multi-leaf: trace asserts a verdict (M5, not in this cut)");
    EXPECT_TRUE(fake.calls.empty());
}

// The verdict labels that end a trace claim what the replay of the events before them
// concludes with: the replay stands where it shows that verdict (an illegal action of any kind
// as "<illegal>"), and is refused where it shows another one or none.
TEST(CascadeMain, AClaimedVerdictIsTheOneTheEventsConcludeWith) {
    model::ModelContext system = relay_model("Relay");
    struct Case {
        const char* name;
        std::vector<std::string> trace;
        std::optional<std::string> reached; // the leaf's verdict after the start (none: none)
        std::string outcome;                // "(rendered)" or the failure's message
    };
    const std::vector<Case> cases = {
        {"the verdict reached", {"work.start", "<illegal>"}, "<illegal>", "(rendered)"},
        {"any illegal as illegal",
         {"work.start", "<illegal>"},
         "<declarative-illegal>",
         "(rendered)"},
        {"claimed twice", {"work.start", "<illegal>", "<illegal>"}, "<illegal>", "(rendered)"},
        {"another verdict",
         {"work.start", "<range-error>"},
         "<illegal>",
         "deduced verdict [\"<illegal>\"] disagrees with trace-asserted <range-error> (M5, §6.5)"},
        {"no verdict",
         {"work.start", "<illegal>"},
         std::nullopt,
         "trace asserts <illegal> but verdict not deducible at end of trace (M5, §6.5)"},
        {"no events",
         {"<deadlock>"},
         std::nullopt,
         "trace asserts <deadlock> but verdict not deducible at end of trace (M5, §6.5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriver fake;
        fake.script = {[&c](CascadeState& s) -> std::optional<RenderFailure> {
            consume("work.start")(s);
            if (c.reached)
                s.end_verdict =
                    LeafVerdict{"back", *c.reached, s.leaf_states.at("back"), {}, 0, std::nullopt};
            return std::nullopt;
        }};
        const Outcome o = run(system, c.trace, fake);
        EXPECT_EQ(failure(o), c.outcome);
        if (c.outcome == "(rendered)") {
            EXPECT_EQ(rendered(o).steps.back().trail,
                      (std::vector<std::string>{"work.start", "<illegal>"}));
        }
    }
}

TEST(CascadeMain, EmptyAndStateOnlyTraces) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    const Outcome empty = run(system, {}, fake);
    const RenderedTrace& e = rendered(empty);
    EXPECT_TRUE(e.steps.empty());
    // A plain replay's empty trace offers what the system takes first, as an open session's.
    EXPECT_NE(std::find(e.eligible.begin(), e.eligible.end(), "work.start"), e.eligible.end());
    EXPECT_TRUE(e.diagnostics.empty());
    EXPECT_EQ(e.labels, port_event_labels(system));
    EXPECT_FALSE(e.tail_note);
    EXPECT_FALSE(e.epilogue);
    EXPECT_FALSE(e.header.empty());

    EXPECT_EQ(failure(run(system, {"  (state ((sut front) (count . 2)))"}, fake)),
              "multi-leaf: state-assertion-only trace");

    system.extend_mode = 1;
    const Outcome open = run(system, {}, fake);
    // So does an open session's.
    EXPECT_NE(
        std::find(rendered(open).eligible.begin(), rendered(open).eligible.end(), "work.start"),
        rendered(open).eligible.end());
    const Outcome state_only = run(system, {"(state ((sut front) (count . 2)))"}, fake);
    EXPECT_TRUE(rendered(state_only).steps.empty());
    EXPECT_TRUE(fake.calls.empty());
}

TEST(CascadeMain, StateEntryFailures) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    EXPECT_EQ(failure(run(system, {"(state ((sut front) (count . 2))", "work.start"}, fake)),
              "state assertion: unparsable s-expression");
    EXPECT_EQ(failure(run(system, {"(state ((q r) (x . 1)))", "work.start"}, fake)),
              R"(state assertion: non-leaf group ["q", "r"] carries values)");
    EXPECT_EQ(failure(run(system, {"(state ((sut front) (count . x)))", "work.start"}, fake)),
              "state assertion: unsupported value x for count");
    std::string deep = "(state ";
    for (int i = 0; i < 5000; ++i)
        deep += "(";
    EXPECT_EQ(failure(run(system, {deep, "work.start"}, fake)),
              "state assertion: unparsable s-expression");
    EXPECT_TRUE(fake.calls.empty());
}

TEST(CascadeMain, FirstHopResolution) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    EXPECT_EQ(failure(run(system, {"start"}, fake)), "multi-leaf: first trace event has no port");
    EXPECT_EQ(failure(run(system, {"zz.start"}, fake)),
              "multi-leaf: trace opens on unbound outer port zz");
    EXPECT_TRUE(fake.calls.empty());

    // A bound outer port opens on its leaf port; the drive consumes it.
    fake.script = {consume("work.start")};
    const RenderedTrace& r = rendered(run(system, {"work.start"}, fake));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], std::make_tuple(std::string("front"), Entry{"work", "start"}, true));
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].trail, std::vector<std::string>{"work.start"});
    EXPECT_EQ(without_states(r.steps[0].lines), texts({{StepLineKind::ForwardFrom, "work.start"}}));

    // An outer name "sut.{leaf}.{port}" opens on that leaf port with the rest as its event.
    LeafMaps leaves = relay_leaves();
    leaves.routes[{"back", "work"}] = Route{Route::External{"sut.back.work"}};
    FakeDriver prefixed;
    prefixed.script = {consume("sut.back.work.start")};
    rendered(run(system, {"sut.back.work.start"}, prefixed, std::move(leaves)));
    ASSERT_EQ(prefixed.calls.size(), 1u);
    EXPECT_EQ(prefixed.calls[0],
              std::make_tuple(std::string("back"), Entry{"work", "start"}, true));
}

TEST(CascadeMain, ExternalOutEventAtTheFirstHopIsQueuedAtItsLeaf) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    CascadeState seen;
    fake.script = {[&](CascadeState& s) -> std::optional<RenderFailure> {
        seen = s;
        return std::nullopt;
    }};
    const RenderedTrace& r = rendered(run(system, {"note.pong"}, fake));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], std::make_tuple(std::string("front"), Entry{"", ""}, true));
    EXPECT_EQ(seen.cursor, 1u);
    // Without the printed log the replay keeps only what its queue display reads of events.
    EXPECT_TRUE(seen.events.empty());
    ASSERT_EQ(seen.event_marks.size(), 1u);
    EXPECT_EQ(seen.event_marks[0].kind, CascadeEvent::Kind::Park);
    EXPECT_EQ(seen.event_marks[0].step, 2u);
    EXPECT_EQ(seen.parked["front"], (std::vector<Entry>{{"note", "pong"}}));
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].trail, std::vector<std::string>{"note.pong"});
    EXPECT_EQ(without_states(r.steps[0].lines),
              texts({{StepLineKind::BackFrom, "<external>.note.pong"},
                     {StepLineKind::IntoQueue, "sut.front"}}));
    // The external port's queue shows at once in the state line after it.
    bool queued = false;
    for (const StateEntry& e : r.steps[0].state)
        if (e.path == std::vector<std::string>{"sut", "front"})
            queued = !e.vars.empty() && e.vars.back() == StateVar{StateQueued{"note", "pong"}};
    EXPECT_TRUE(queued);
}

TEST(CascadeMain, RoundThatConsumesNothingStalls) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    EXPECT_EQ(failure(run(system, {"work.start"}, fake)),
              "multi-leaf: RTC consumed no trace events (drive stalled)");
    // Ending on the driver's request is no stall; its labels are the eligible ones.
    const Action stop = [](CascadeState& s) -> std::optional<RenderFailure> {
        consume("work.start")(s);
        s.end_request = EndRequest{"why", {"work.done"}};
        return std::nullopt;
    };
    fake.script = {stop};
    fake.next = 0;
    const RenderedTrace& r = rendered(run(system, {"work.start", "work.start.<flush>"}, fake));
    EXPECT_EQ(r.eligible, std::vector<std::string>{"work.done"});
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(r.steps.size(), 1u);
    // The model stops there: a trail that goes on with another event is refused at it.
    fake.script = {stop};
    fake.next = 0;
    const Outcome refused = run(system, {"work.start", "work.start"}, fake);
    EXPECT_EQ(failure(refused),
              "trace event \"work.start\" not reachable in this RTC (mid-RTC split or off-LTS)");
    EXPECT_TRUE(std::get<RenderFailure>(refused.result).mid_rtc);
}

TEST(CascadeMain, QueuedLeavesRunWithTheirParkedEvents) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    std::vector<std::string> pending_seen;
    fake.script = {
        [](CascadeState& s) -> std::optional<RenderFailure> {
            consume("work.start")(s);
            // The back leaf's walk waits on a hop tied to no trace entry; two events wait for it.
            LeafWalk& walk = s.walks["back"];
            walk.hops.push_back({"work.return", {}, walk::StepKind::observable(), 0, false});
            walk.hop_positions.push_back(std::nullopt);
            s.parked["back"] = {{"work", "a"}, {"work", "b"}};
            s.leaf_queue.push_back("back");
            // The front leaf's walk is exhausted: its queue goes in whole.
            s.walks["front"];
            s.parked["front"] = {{"note", "pong"}, {"note", "pong"}};
            s.leaf_queue.push_back("front");
            return std::nullopt;
        },
        [](CascadeState&) -> std::optional<RenderFailure> { return std::nullopt; },
        [&](CascadeState& s) -> std::optional<RenderFailure> {
            for (const auto& [port, event] : s.pending_external.at("front"))
                pending_seen.push_back(event);
            return std::nullopt;
        },
    };
    const RenderedTrace& r = rendered(run(system, {"work.start"}, fake));
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[1], std::make_tuple(std::string("back"), Entry{}, false));
    EXPECT_EQ(fake.calls[2], std::make_tuple(std::string("front"), Entry{}, false));
    EXPECT_EQ(pending_seen, (std::vector<std::string>{"pong", "pong"}));
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(without_states(r.steps[0].lines), texts({{StepLineKind::ForwardFrom, "work.start"},
                                                       {StepLineKind::FromQueue, "sut.back"},
                                                       {StepLineKind::BackTo, "sut.back.work.a"}}));
}

TEST(CascadeMain, IllegalHitEndsWithAMatch) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    fake.script = {[](CascadeState& s) -> std::optional<RenderFailure> {
        consume("work.start")(s);
        s.verdict_hit = VerdictHit{"front", "back", "start"};
        s.hit_text = "illegal";
        return std::nullopt;
    }};
    const RenderedTrace& r = rendered(run(system, {"work.start", "work.start"}, fake));
    ASSERT_EQ(r.diagnostics.size(), 1u);
    // The call of `start` in the front's behaviour is cited.
    EXPECT_NE(r.diagnostics[0].find(":43:"), std::string::npos) << r.diagnostics[0];
    EXPECT_TRUE(r.diagnostics[0].ends_with(": error: illegal")) << r.diagnostics[0];
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].trail, (std::vector<std::string>{"work.start", "<match>"}));
    EXPECT_EQ(r.steps[0].note, r.diagnostics[0]);
    EXPECT_TRUE(r.eligible.empty());
    EXPECT_EQ(system.match_label, "work.start");
}

TEST(CascadeMain, UnexpectedReplyIsANonCompliance) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    fake.script = {[](CascadeState&) -> std::optional<RenderFailure> {
        RenderFailure f = render_failure_from_str("multi-leaf: reply");
        f.detail = UnexpectedReply{};
        return f;
    }};
    const RenderedTrace& r = rendered(run(system, {"work.start"}, fake));
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(without_states(r.steps[0].lines),
              texts({{StepLineKind::BackFrom, "<external>.work.start"},
                     {StepLineKind::BackTo, "<external>.work.return"},
                     {StepLineKind::Text, "<non-compliance>"}}));
    EXPECT_EQ(r.steps[0].trail, std::vector<std::string>{"<non-compliance>"});
    ASSERT_GE(r.diagnostics.size(), 2u);
    EXPECT_TRUE(r.diagnostics[0].ends_with(": error: non-compliance"));
    EXPECT_TRUE(r.diagnostics[1].ends_with(": component performs: work.start"));
    // Without the marker the failure is passed on unchanged.
    FakeDriver plain;
    plain.script = {[](CascadeState&) -> std::optional<RenderFailure> {
        return render_failure_from_str("multi-leaf: other");
    }};
    EXPECT_EQ(failure(run(system, {"work.start"}, plain)), "multi-leaf: other");
}

TEST(CascadeMain, RollbackToTheCheckpointReroutesAWaitingReply) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    CascadeState after;
    fake.script = {
        consume("work.start"),
        [&](CascadeState& s) -> std::optional<RenderFailure> {
            s.checkpoint = Checkpoint{"front", "note", s.records.size(), s.trail.size(), "pong"};
            s.checkpoint_text = "non-compliance";
            s.records.push_back(StepRecord::line(StepLineKind::ForwardFrom, "dropped"));
            s.trail.push_back("dropped");
            s.parked["front"] = {{"back", "done"}};
            // The front waits for the back's reply, which the back's walk holds at hop 1.
            s.walks["front"].hops.push_back(
                {"back.return", {}, walk::StepKind::observable(), 0, false});
            LeafWalk& back = s.walks["back"];
            back.hops.push_back(
                {"work.start", s.leaf_states.at("back"), walk::StepKind::observable(), 0, false});
            back.hops.push_back(
                {"work.return", s.leaf_states.at("back"), walk::StepKind::observable(), 0, false});
            return render_failure_from_str("multi-leaf: off");
        },
    };
    const RenderedTrace& r = rendered(run(system, {"work.start", "work.start"}, fake));
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(without_states(r.steps[1].lines),
              texts({{StepLineKind::BackFrom, "sut.back.work.return"},
                     {StepLineKind::BackTo, "sut.front.back.return"}}));
    EXPECT_TRUE(r.steps[1].trail.empty());
    EXPECT_EQ(without_states(r.steps[2].lines), texts({{StepLineKind::Text, "<match>"}}));
    EXPECT_EQ(r.steps[2].trail, std::vector<std::string>{"<match>"});
    EXPECT_TRUE(r.steps[2].note->ends_with(": error: non-compliance"));
    EXPECT_EQ(r.diagnostics, std::vector<std::string>{*r.steps[2].note});
    EXPECT_TRUE(r.eligible.empty());
}

TEST(CascadeMain, DeferSteps) {
    model::ModelContext system = relay_model("Relay");
    auto with_pending = [](std::vector<std::string> pending) {
        return [pending](CascadeState& s) -> std::optional<RenderFailure> {
            consume("work.start")(s);
            s.pending_defers = pending;
            return std::nullopt;
        };
    };
    struct Case {
        std::vector<std::string> pending;
        std::string step;
        std::string leaf;
        bool ambiguous;
    };
    const std::vector<Case> cases = {
        {{"back", "front"}, "<defer>", "back", true},
        {{"back", "back"}, "<defer>", "back", false},
        {{"front"}, "<defer:back>", "back", false},
        {{"front", "back"}, "<defer:back", "front", true},
    };
    for (const Case& c : cases) {
        FakeDriver fake;
        fake.script = {with_pending(c.pending)};
        const Outcome o = run(system, {"work.start", c.step}, fake);
        const RenderedTrace& r = rendered(o);
        ASSERT_EQ(fake.calls.size(), 2u) << c.step;
        EXPECT_EQ(fake.calls[1], std::make_tuple(c.leaf, Entry{"<defer>", ""}, true)) << c.step;
        EXPECT_EQ(o.ambiguous, c.ambiguous) << c.step;
        ASSERT_EQ(r.steps.size(), 2u);
        EXPECT_EQ(r.steps[1].trail, std::vector<std::string>{"<defer>"});
    }
    FakeDriver none;
    none.script = {consume("work.start")};
    EXPECT_EQ(failure(run(system, {"work.start", "<defer>"}, none)),
              "multi-leaf: <defer> with no pending deferred block");
}

TEST(CascadeMain, NextHopRouting) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    fake.script = {consume("work.start"), consume("work.start")};
    rendered(run(system, {"work.start", "work.start"}, fake));
    EXPECT_EQ(fake.calls[1], std::make_tuple(std::string("front"), Entry{"work", "start"}, true));
    FakeDriver bad;
    bad.script = {consume("work.start")};
    EXPECT_EQ(failure(run(system, {"work.start", "nowhere"}, bad)),
              "multi-leaf: trace event has no port");
    bad.next = 0;
    EXPECT_EQ(failure(run(system, {"work.start", "zz.e"}, bad)),
              "multi-leaf: trace continues on unbound outer port zz");
    // An out event on an external requires port is queued at once; the next round only runs
    // the leaf.
    FakeDriver external;
    external.script = {consume("work.start")};
    const RenderedTrace& r = rendered(run(system, {"work.start", "note.pong"}, external));
    EXPECT_EQ(external.calls[1], std::make_tuple(std::string("front"), Entry{}, true));
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[1].trail, std::vector<std::string>{"note.pong"});
}

LeafMaps loop_leaves() {
    LeafMaps maps;
    model::ModelContext echo = relay_model("Echo");
    maps.leaf_states.emplace("echo", model::snapshot_model_state(echo));
    maps.leaf_contexts.emplace("echo", std::move(echo));
    maps.routes[{"echo", "work"}] = Route{Route::External{"work"}};
    maps.routes[{"echo", "feed"}] = Route{Route::External{"feed"}};
    maps.outer_ports["work"] = {"echo", "work"};
    maps.outer_ports["feed"] = {"echo", "feed"};
    return maps;
}

TEST(CascadeMain, RequiresOutEventsGoToTheirLeaf) {
    model::ModelContext system = relay_model("Loop");
    // Out events of a requires port answered by the system's own up to the end of the trace:
    // the leaf is driven with them; the trace alone is no verdict.
    FakeDriver fake;
    fake.script = {consume("work.start"), consume("feed.tick"), consume("feed.tock"),
                   consume("feed.<flush>"), consume("work.done")};
    const RenderedTrace& r =
        rendered(run(system, {"work.start", "feed.tick", "feed.tock", "feed.<flush>", "work.done"},
                     fake, loop_leaves()));
    EXPECT_EQ(fake.calls[1], std::make_tuple(std::string("echo"), Entry{"feed", "tick"}, true));
    for (const RenderedStep& step : r.steps)
        EXPECT_EQ(std::count(step.trail.begin(), step.trail.end(), "<non-compliance>"), 0);
    EXPECT_TRUE(r.diagnostics.empty());

    // A third port after them: routed the same way.
    FakeDriver routed;
    routed.script = {consume("work.start"), consume("feed.tick"), consume("feed.tock"),
                     consume("work.done"), consume("work.start")};
    const RenderedTrace& plain =
        rendered(run(system, {"work.start", "feed.tick", "feed.tock", "work.done", "work.start"},
                     routed, loop_leaves()));
    EXPECT_EQ(plain.steps.size(), 5u);
    EXPECT_EQ(routed.calls[1], std::make_tuple(std::string("echo"), Entry{"feed", "tick"}, true));
}

// A driver whose first run takes "work.start" and ends in the leaf verdict `label` of `back`.
FakeDriver verdict_after_start(const char* label) {
    FakeDriver fake;
    fake.script = {[label](CascadeState& s) -> std::optional<RenderFailure> {
        consume("work.start")(s);
        s.end_verdict = LeafVerdict{"back", label, s.leaf_states.at("back"), {}, 0, std::nullopt};
        return std::nullopt;
    }};
    return fake;
}

TEST(CascadeMain, IllegalEndOfALeaf) {
    model::ModelContext system = relay_model("Relay");
    for (const char* label : {"<explicit-illegal>", "<declarative-illegal>"}) {
        // A trail that goes on past the verdict is no path: refused, with the verdict offered.
        FakeDriver past = verdict_after_start(label);
        const Outcome refused = run(system, {"work.start", "work.start"}, past);
        const auto* f = std::get_if<RenderFailure>(&refused.result);
        ASSERT_NE(f, nullptr) << label;
        EXPECT_NE(f->message.find("\"work.start\" not reachable"), std::string::npos) << f->message;
        EXPECT_EQ(f->offered, std::optional(std::vector<std::string>{"<illegal>"}));

        FakeDriver fake = verdict_after_start(label);
        const RenderedTrace& r = rendered(run(system, {"work.start"}, fake));
        ASSERT_EQ(r.steps.size(), 1u) << label;
        EXPECT_EQ(r.steps[0].trail, (std::vector<std::string>{"work.start", "<illegal>"}));
        ASSERT_EQ(r.diagnostics.size(), 1u);
        EXPECT_TRUE(r.diagnostics[0].ends_with(": error: illegal"));
        EXPECT_EQ(r.steps[0].note, r.diagnostics[0]);
        // The round's state line is replaced by the one after the verdict marker.
        EXPECT_EQ(
            without_states(r.steps[0].lines),
            texts({{StepLineKind::ForwardFrom, "work.start"}, {StepLineKind::Text, "<illegal>"}}));
        EXPECT_EQ(r.steps[0].lines.back().kind, StepLineKind::State);
    }
}

// Consumes the start; the front took it and its work port is busy now.
std::optional<RenderFailure> front_takes_start(CascadeState& s) {
    consume("work.start")(s);
    model::StateRecord latest = s.leaf_states.at("front");
    const model::ModelContext& ctx = s.leaf_contexts.at("front");
    const model::PortIndex p = replay::testing::port_of(ctx, "work");
    const auto& lts = *ctx.model().ports[p].automaton;
    latest.words[p] =
        model::iface_transitions_on_event(lts, 0, ctx.model().intern("start")).at(0).target;
    s.latest_states["front"] = latest;
    return std::nullopt;
}

TEST(CascadeMain, PlainEndRunsThePostPass) {
    model::ModelContext system = relay_model("Relay");
    FakeDriver fake;
    fake.script = {front_takes_start};
    const RenderedTrace& r = rendered(run(system, {"work.start"}, fake));
    EXPECT_TRUE(r.diagnostics.empty());
    // The system's outer work port follows the front's.
    const model::PortIndex work = system.model().outer_port_index.at("work");
    const auto& lts = *system.model().ports[work].automaton;
    EXPECT_EQ(
        system.port_states[work],
        model::iface_transitions_on_event(lts, 0, system.model().intern("start")).at(0).target);
}

// A place in the relay fixture as diagnostics print it: the path the model was loaded from.
std::string relay_at(int line, int col) {
    return fmt::format("{}:{}:{}", replay::testing::source_path(testing::relay_file), line, col);
}

// The relay leaves with the front's note port answering by a call of `reply` in its spontaneous
// arm (where the source says `pong`): the mark of a queued port that can overflow. No model
// that loads carries one, so the loaded core is edited.
LeafMaps with_overflowing_front(LeafMaps maps) {
    replay::testing::edit_core(maps.leaf_contexts.at("front"), [](model::ModelCore& core) {
        for (model::PortArm& arm : core.ports[core.port_index.at("note")].arms)
            if (arm.event == "optional") {
                frontend::syntax::Stmt::Call call;
                call.callee.segments = {"note", "reply"};
                frontend::syntax::Stmt& stmt = arm.body.at(0);
                stmt.kind = std::move(call);
                stmt.loc = frontend::syntax::SrcLoc{arm.loc.file, 27, 18, {}};
                // The lookups read the sites compiled from the body.
                arm.sites = model::collect_stmt_sites(*core.pool, arm.body);
            }
    });
    return maps;
}

// The dark system's one leaf, the lamp, its switch bound to the outer port "wall"; with `front`,
// the relay's overflowing front besides it.
LeafMaps dark_leaves(bool with_front) {
    LeafMaps maps;
    if (with_front) {
        LeafMaps relay = with_overflowing_front(relay_leaves());
        maps.leaf_states.emplace("front", relay.leaf_states.at("front"));
        maps.leaf_contexts.emplace("front", std::move(relay.leaf_contexts.at("front")));
    }
    model::ModelContext lamp = relay_model("Lamp");
    maps.leaf_states.emplace("lamp", model::snapshot_model_state(lamp));
    maps.leaf_contexts.emplace("lamp", std::move(lamp));
    maps.routes[{"lamp", "s"}] = Route{Route::External{"wall"}};
    maps.outer_ports["wall"] = {"lamp", "s"};
    return maps;
}

// Consumes the flip; with `breaks`, the lamp's latest state is the broken one.
Action lamp_takes_flip(bool breaks) {
    return [breaks](CascadeState& s) -> std::optional<RenderFailure> {
        consume("wall.flip")(s);
        if (breaks) {
            model::ModelContext& lamp = s.leaf_contexts.at("lamp");
            model::restore_model_state(lamp, s.leaf_states.at("lamp").view());
            replay::testing::set_slot_var(lamp, "broken", model::ModelValue::boolean(true));
            s.latest_states["lamp"] = model::snapshot_model_state(lamp);
        }
        return std::nullopt;
    };
}

TEST(CascadeMain, QueueFullAndDeadlockEnds) {
    // Named by the leaf whose queue overflows (`front`), not by its port.
    const std::string queue_full = fmt::format("{}:27:18: error: queue-full in component front",
                                               replay::testing::source_path(testing::relay_file));
    const std::string deadlock = relay_at(134, 1) + ": error: deadlock";
    struct Case {
        const char* name;
        const char* system;
        std::string label;
        LeafMaps leaves;
        Action drive;
        std::string verdict; // empty: the trace ends without one
        std::string line;
    };
    std::vector<Case> cases;
    cases.push_back({"queued port that can overflow", "Relay", "work.start",
                     with_overflowing_front(relay_leaves()), front_takes_start, "<queue-full>",
                     queue_full});
    // The switch's guarded inevitable arm asks for the deadlock test, which looks at the latest
    // state of each leaf.
    cases.push_back({"broken lamp", "Dark", "wall.flip", dark_leaves(false), lamp_takes_flip(true),
                     "<deadlock>", deadlock});
    cases.push_back({"lamp not broken yet", "Dark", "wall.flip", dark_leaves(false),
                     lamp_takes_flip(false), "", ""});
    cases.push_back({"overflow hides the deadlock", "Dark", "wall.flip", dark_leaves(true),
                     lamp_takes_flip(true), "<queue-full>", queue_full});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::ModelContext system = relay_model(c.system);
        const std::vector<std::uint32_t> ports_before = system.port_states;
        FakeDriver fake;
        fake.script = {c.drive};
        const RenderedTrace& r = rendered(run(system, {c.label}, fake, std::move(c.leaves)));
        EXPECT_EQ(r.labels, port_event_labels(system));
        EXPECT_FALSE(r.tail_note);
        EXPECT_FALSE(r.epilogue);
        ASSERT_FALSE(r.steps.empty());
        EXPECT_EQ(without_states(r.steps[0].lines), texts({{StepLineKind::ForwardFrom, c.label}}));
        EXPECT_EQ(r.steps[0].trail, std::vector<std::string>{c.label});
        if (c.verdict.empty()) {
            EXPECT_EQ(r.steps.size(), 1u);
            EXPECT_TRUE(r.diagnostics.empty());
            continue;
        }
        // One more step with the verdict and the state of the last state line; no post pass, so
        // the system's ports stay where they were and nothing is eligible.
        ASSERT_EQ(r.steps.size(), 2u);
        EXPECT_EQ(r.steps[1].lines, texts({{StepLineKind::Text, c.verdict}}));
        EXPECT_EQ(r.steps[1].trail, std::vector<std::string>{c.verdict});
        EXPECT_EQ(r.steps[1].note, c.line);
        EXPECT_EQ(r.steps[1].state, r.steps[0].state);
        EXPECT_FALSE(r.steps[1].state.empty());
        EXPECT_EQ(r.diagnostics, std::vector<std::string>{c.line});
        EXPECT_TRUE(r.eligible.empty());
        EXPECT_EQ(system.port_states, ports_before);
    }
}

// A refused label is followed by what the model offers there: what a replay of the trace up to
// it leaves eligible (for an empty prefix, what the system takes first); the offer of a claimed
// verdict the events do not reach is what their replay leaves eligible, of one they reach
// otherwise that verdict.
TEST(CascadeMain, ARefusalNamesWhatTheModelOffersThere) {
    model::ModelContext system = relay_model("Relay");
    const Action refuse = [](CascadeState&) -> std::optional<RenderFailure> {
        return render_failure_from_str("refused");
    };
    FakeDriver up_to;
    up_to.script = {front_takes_start};
    const std::vector<std::string> after_start =
        rendered(run(system, {"work.start"}, up_to)).eligible;
    ASSERT_FALSE(after_start.empty());
    system.extend_mode = 1;
    FakeDriver nothing;
    const std::vector<std::string> at_start = rendered(run(system, {}, nothing)).eligible;
    system.extend_mode = 0;
    ASSERT_FALSE(at_start.empty());

    struct Case {
        const char* name;
        std::vector<Action> script;
        std::vector<std::string> trace;
        std::string message;
        std::optional<std::vector<std::string>> offered;
    };
    const std::vector<Case> cases = {
        // The last action serves the replay of the prefix.
        {"in the second round",
         {front_takes_start, refuse, front_takes_start},
         {"work.start", "work.start"},
         "refused",
         after_start},
        {"in the first round", {refuse}, {"work.start"}, "refused", at_start},
        {"a verdict before an event",
         {front_takes_start},
         {"work.start", "<illegal>", "x.y"},
         "multi-leaf: trace asserts a verdict (M5, not in this cut)",
         after_start},
        {"a verdict not reached",
         {front_takes_start},
         {"work.start", "<illegal>"},
         "trace asserts <illegal> but verdict not deducible at end of trace (M5, §6.5)",
         after_start},
        {"the prefix fails too",
         {front_takes_start, refuse, refuse},
         {"work.start", "work.start"},
         "refused",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriver fake;
        fake.script = c.script;
        const Outcome o = run(system, c.trace, fake);
        ASSERT_EQ(failure(o), c.message);
        EXPECT_EQ(std::get<RenderFailure>(o.result).offered, c.offered);
    }
}

} // namespace
} // namespace corvane::replay::cascade

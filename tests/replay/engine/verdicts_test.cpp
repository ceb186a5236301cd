// The verdicts a walk step ends in: their texts (illegal action, range error, overflowing
// queue, the deadlock every successor runs into), the "<loop>" marker and the last step, and the
// dispatch on the walk step's marker with every text of a verdict that cannot be placed.
#include "replay/cascade/entry.h"
#include "replay/engine/engine_fixture.h"

#include "exec/expand.h"
#include "lts/label_table.h"
#include "replay/engine/detail/stuck_verdicts.h"
#include "replay/engine/detail/verdict_texts.h"
#include "replay/engine/detail/walk_verdicts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::replay::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

walk::WalkStep hop(std::string label, walk::StepKind kind = walk::StepKind::observable(),
                   walk::NodeId node = 1) {
    return walk::WalkStep{std::move(label), {}, std::move(kind), node};
}

model::StateRecord initial_of(const model::ModelContext& ctx) {
    return one_step(ctx, {}, 0).state;
}

// `state` with the model's variable `armed` set.
model::StateRecord armed_in(const model::ModelContext& ctx, const model::StateRecord& state) {
    model::ModelContext armed = ctx;
    model::restore_model_state(armed, state.view());
    const std::vector<model::Binding> vars = armed.slot_variables(0);
    for (std::size_t k = 0; k < vars.size(); ++k)
        if (armed.model().text(vars[k].name) == "armed")
            armed.slot_vars(0)[k] = model::ModelValue::boolean(true);
    exec::Session session(exec::compile_exec_program(armed.core));
    session.exact_states = true;
    return session.capture(armed);
}

// The value a visible state shows for `name` in the entry with path `path`, if any.
std::optional<std::string> shown(const std::vector<StateEntry>& state, std::string_view path,
                                 std::string_view name) {
    for (const StateEntry& e : state)
        if (e.path.size() == 1 && e.path.front() == path)
            for (const StateVar& v : e.vars)
                if (const auto* b = std::get_if<StateBinding>(&v); b && b->name == name)
                    return b->value;
    return std::nullopt;
}

// ---- the illegal text ----

TEST(IllegalText, TheFirstRuleThatPlacesItWins) {
    struct Row {
        const char* file;
        const char* model;
        bool armed;
        std::vector<walk::WalkStep> events;
        const char* place; // the location text's tail before ": error: illegal"
    };
    const Row rows[] = {
        // No trigger: the first `illegal` of any clause.
        {"verdicts.tvn", "Panel", false, {}, "verdicts.tvn:37:31"},
        // The interface forbids stop: its arm wins over the handler's own `illegal`.
        {"verdicts.tvn", "Panel", false, {hop("p.stop")}, "verdicts.tvn:15:5"},
        // The interface allows go; the unguarded handler's `illegal` sits in a nested if.
        {"verdicts.tvn", "Panel", false, {hop("p.go")}, "verdicts.tvn:37:31"},
        // Of two guarded clauses the one whose guard holds.
        {"verdicts.tvn", "Panel", true, {hop("p.ask")}, "verdicts.tvn:39:25"},
        {"verdicts.tvn", "Panel", false, {hop("p.ask")}, "verdicts.tvn:40:46"},
        // A dispatched notification whose handler has no `illegal`: any clause's.
        {"verdicts.tvn",
         "Panel",
         false,
         {hop("s.ping", walk::StepKind::dispatch("s", "ping"))},
         "verdicts.tvn:37:31"},
        // A notification in a model without `illegal`: the model itself.
        {"queued.tvn", "Door", false, {hop("button.pressed")}, "queued.tvn:26:"},
        // Nothing else: the interface the model provides.
        {"lamp.tvn", "Lamp", false, {}, "lamp.tvn:1:"},
    };
    for (const Row& r : rows) {
        Loaded l = load_fixture(r.file, r.model);
        model::StateRecord post = initial_of(l.ctx);
        if (r.armed)
            post = armed_in(l.ctx, post);
        const engine::detail::VerdictText t =
            engine::detail::render_verdict_text(l.ctx, post, r.events);
        EXPECT_THAT(t.line, HasSubstr(std::string(r.place)))
            << r.model << " " << (r.events.empty() ? "(no events)" : r.events.back().label);
        EXPECT_TRUE(t.line.ends_with(": error: illegal")) << t.line;
    }
}

// ---- the range-error text ----

TEST(RangeErrorText, TheValueBetweenPrefixAndQuote) {
    using engine::detail::text_after_prefix;
    const std::string m = "range-error: invalid value `7' for variable `count'";
    EXPECT_EQ(text_after_prefix(m, "invalid value `"), "7");
    EXPECT_EQ(text_after_prefix(m, "variable `"), "count");
    EXPECT_EQ(text_after_prefix(m, "formal `"), std::nullopt);
    EXPECT_EQ(text_after_prefix("variable `open", "variable `"), std::nullopt);
    EXPECT_EQ(text_after_prefix("variable `'", "variable `"), "");
}

TEST(RangeErrorText, TheValueIsShownOnItsVariable) {
    Loaded panel = load_fixture("verdicts.tvn", "Panel");
    const model::StateRecord state = initial_of(panel.ctx);
    const frontend::syntax::SrcLoc site{lib::InternedText("m.tvn"), 9, 5};
    const frontend::syntax::SrcLoc decl{lib::InternedText("m.tvn"), 3, 2};
    const auto message = [](const char* value, const char* name) {
        return std::string("range-error: invalid value `") + value + "' for variable `" + name +
               "'";
    };
    struct Row {
        const char* what;
        std::optional<exec::RangeErrorReport> report;
        std::optional<std::string> level_shown; // the binding `level` of "sut"
        std::optional<std::string> count_shown; // a binding `count` appended to "sut"
        std::vector<std::string> diagnostics;   // tails of each line
    };
    const Row rows[] = {
        {"a shown variable takes the value",
         exec::RangeErrorReport{message("7", "level"), "Level", decl, "variable", site},
         "7",
         std::nullopt,
         {"m.tvn:9:5: error: range-error: invalid value `7' for variable `level'",
          "m.tvn:3:2: info: variable `level' defined here",
          ":4:1: info: of type `Level' defined here"}},
        {"a local is appended to the model's own entry",
         exec::RangeErrorReport{message("7", "count"), std::nullopt, std::nullopt, "variable",
                                site},
         "0",
         "7",
         {"m.tvn:9:5: error: range-error: invalid value `7' for variable `count'"}},
        {"a formal is not appended",
         exec::RangeErrorReport{message("7", "count"), std::nullopt, decl, "formal", std::nullopt},
         "0",
         std::nullopt,
         {"error: range-error: invalid value `7' for variable `count'",
          "m.tvn:3:2: info: formal `count' defined here"}},
        {"a qualified type is found by its last part",
         exec::RangeErrorReport{message("9", "level"), "Pkg.Level", std::nullopt, "", std::nullopt},
         "9",
         std::nullopt,
         {"error: range-error: invalid value `9' for variable `level'",
          ":4:1: info: of type `Level' defined here"}},
        {"a type without its range declaration has no note",
         exec::RangeErrorReport{message("9", "level"), "Nope", std::nullopt, "", std::nullopt},
         "9",
         std::nullopt,
         {"error: range-error: invalid value `9' for variable `level'"}},
        {"no record", std::nullopt, "0", std::nullopt, {"error: "}},
    };
    for (const Row& r : rows) {
        const engine::detail::RangeErrorText t = engine::detail::render_range_error(
            panel.ctx, r.report ? &*r.report : nullptr, state, panel.model.file.decls);
        EXPECT_EQ(shown(t.state, "sut", "level"), r.level_shown) << r.what;
        EXPECT_EQ(shown(t.state, "sut", "count"), r.count_shown) << r.what;
        ASSERT_EQ(t.diagnostics.size(), r.diagnostics.size()) << r.what;
        EXPECT_EQ(t.line, t.diagnostics.front()) << r.what;
        for (std::size_t k = 0; k < r.diagnostics.size(); ++k)
            EXPECT_TRUE(t.diagnostics[k].ends_with(r.diagnostics[k]))
                << r.what << ": " << t.diagnostics[k];
    }
}

TEST(RangeErrorText, EachStateKeepsTheErrorOfItsOwnRun) {
    // Both triggers overflow from the initial state; the session's record holds only the last.
    Loaded twin = load_fixture("verdicts.tvn", "Twin");
    exec::Session session(exec::compile_exec_program(twin.ctx.core));
    session.exact_states = true;
    model::reset_queues(twin.ctx);
    const model::StateRecord start = session.capture(twin.ctx);
    const exec::RecordedExploration ex =
        exec::explore_state_recorded(session, twin.ctx, start.view());
    std::vector<std::string> named;
    for (const lts::Transition& t : ex.exploration.transitions)
        if (lts::label_text(t.label) == "<range-error>") {
            const auto r = ex.recorded.recorded_range_errors.find(t.source);
            ASSERT_NE(r, ex.recorded.recorded_range_errors.end());
            named.push_back(r->second.message);
        }
    EXPECT_THAT(named, ::testing::UnorderedElementsAre(HasSubstr("`high'"), HasSubstr("`low'")));
}

// ---- the queue-full text ----

TEST(QueueFullText, TheEmissionThatDidNotFit) {
    Loaded panel = load_fixture("verdicts.tvn", "Panel");
    const walk::WalkStep ping = hop("s.ping", walk::StepKind::queue_in());
    struct Row {
        const char* what;
        std::vector<walk::WalkStep> events;
        std::optional<std::string> place;
    };
    const Row rows[] = {
        {"two queued pings: the second of the modal arm",
         {hop("p.go"), ping, ping},
         "verdicts.tvn:27:26"},
        {"one queued ping: the first", {ping}, "verdicts.tvn:27:20"},
        {"three: the arm has two", {ping, ping, ping}, std::nullopt},
        {"a call on the port picks its own arm, which sends one ping",
         {hop("s.poll"), ping, ping},
         std::nullopt},
        // The call itself: the first emission of its own arm.
        {"a call on the port", {hop("s.poll")}, "verdicts.tvn:26:16"},
        {"a dispatch says nothing",
         {ping, hop("s.ping", walk::StepKind::dispatch("s", "ping"))},
         std::nullopt},
        {"a flush says nothing", {hop("s.<flush>", walk::StepKind::flush())}, std::nullopt},
        {"no events", {}, std::nullopt},
    };
    for (const Row& r : rows) {
        const std::optional<std::string> line =
            engine::detail::render_queue_full(panel.ctx, r.events, {});
        ASSERT_EQ(line.has_value(), r.place.has_value()) << r.what;
        if (line) {
            EXPECT_THAT(*line, HasSubstr(*r.place)) << r.what;
            // The queued port names itself.
            EXPECT_TRUE(line->ends_with(": error: queue-full in component s")) << *line;
        }
    }
}

// ---- the deadlock every successor runs into ----

TEST(EndOfTraceDiagnostics, NothingWithoutDeadlockedSuccessorsAndTheModeIsPutBack) {
    Loaded lamp = load_fixture("lamp.tvn", "Lamp");
    lamp.ctx.verdict_mode = model::VerdictMode::Lenient;
    const model::StateRecord start = initial_of(lamp.ctx);
    walk::ExploredGraph root_only;
    root_only.snapshots.emplace(0, start);
    EXPECT_FALSE(engine::detail::end_of_trace_diagnostics(lamp.ctx, root_only, start));
    // The lamp can always flip again: its successor is no deadlock.
    walk::ExploredGraph one_more = root_only;
    one_more.snapshots.emplace(5, start);
    EXPECT_FALSE(engine::detail::end_of_trace_diagnostics(lamp.ctx, one_more, start));
    EXPECT_EQ(lamp.ctx.verdict_mode, model::VerdictMode::Lenient);
}

// ---- the "<loop>" marker and the verdict step ----

TEST(LoopMarker, TheShortestRepeatingTail) {
    const auto events = [](std::vector<std::string> labels) {
        std::vector<walk::WalkStep> out;
        for (std::string& l : labels)
            out.push_back(l == "dispatch" ? hop("q.e", walk::StepKind::dispatch("q", "e"))
                                          : hop(l));
        return out;
    };
    struct Row {
        std::vector<std::string> labels;
        std::optional<std::size_t> loop_start;
        std::optional<std::pair<std::size_t, std::size_t>> at; // (after states, trail position)
    };
    const Row rows[] = {
        {{"A", "B", "C", "B", "C"}, std::nullopt, std::pair<std::size_t, std::size_t>{3, 3}},
        {{"A", "A"}, std::nullopt, std::pair<std::size_t, std::size_t>{1, 1}},
        {{"A"}, std::nullopt, std::nullopt},
        {{"A"}, 0, std::pair<std::size_t, std::size_t>{0, 0}},
        {{"A", "B", "C"}, 2, std::pair<std::size_t, std::size_t>{2, 2}},
        // A dispatch carries no trail label: the tail is found among the labelled events.
        {{"A", "dispatch", "B", "dispatch", "B"},
         std::nullopt,
         std::pair<std::size_t, std::size_t>{4, 2}},
        {{"A", "dispatch", "B", "C"}, 3, std::pair<std::size_t, std::size_t>{3, 2}},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        const std::optional<engine::detail::LoopMarker> m =
            engine::detail::loop_marker_position(events(r.labels), r.loop_start);
        ASSERT_EQ(m.has_value(), r.at.has_value()) << ::testing::PrintToString(r.labels);
        if (m) {
            EXPECT_EQ(m->after_states, r.at->first) << ::testing::PrintToString(r.labels);
            EXPECT_EQ(m->trail_pos, r.at->second) << ::testing::PrintToString(r.labels);
        }
    }
}

// The open step of labelled events, each followed by its state line.
engine::detail::OpenStep open_step_of(const std::vector<walk::WalkStep>& events) {
    engine::detail::OpenStep open;
    for (const walk::WalkStep& e : events) {
        open.lines.push_back(StepLine::line(StepLineKind::ForwardFrom, e.label));
        open.lines.push_back(StepLine::state_line({}));
        open.trail.push_back(e.label);
    }
    return open;
}

std::vector<std::string> line_texts(const RenderedStep& step) {
    std::vector<std::string> out;
    for (const StepLine& l : step.lines)
        out.push_back(l.kind == StepLineKind::State ? "state" : l.text);
    return out;
}

TEST(VerdictStep, TheLoopMarkerGoesOnlyToALivelock) {
    const std::vector<walk::WalkStep> events{hop("A"), hop("B"), hop("C"), hop("B"), hop("C")};
    engine::detail::VerdictOutcome o;
    o.label = "<livelock>";
    o.note = "n";
    o.loop_marker = true;
    const RenderedStep live =
        engine::detail::finish_verdict_step(o, open_step_of(events), events, {}, false);
    EXPECT_THAT(line_texts(live), ElementsAre("A", "state", "B", "state", "C", "state", "<loop>",
                                              "B", "state", "C", "state", "<livelock>", "state"));
    EXPECT_THAT(live.trail, ElementsAre("A", "B", "C", "<loop>", "B", "C", "<livelock>"));
    EXPECT_EQ(live.note, "n");
    o.label = "<deadlock>";
    const RenderedStep dead =
        engine::detail::finish_verdict_step(o, open_step_of(events), events, {}, false);
    EXPECT_THAT(dead.trail, ElementsAre("A", "B", "C", "B", "C", "<deadlock>"));
}

TEST(VerdictStep, AMatchAfterADeferShowsItsStateTwice) {
    engine::detail::VerdictOutcome o;
    o.label = "<match>";
    o.match_end = true;
    engine::detail::OpenStep open;
    open.lines.push_back(StepLine::line(StepLineKind::Text, "<match>"));
    open.lines.push_back(StepLine::state_line({}));
    open.trail.push_back("<match>");
    const RenderedStep deferred = engine::detail::finish_verdict_step(o, open, {}, {}, true);
    EXPECT_THAT(line_texts(deferred), ElementsAre("<match>", "state", "<match>", "state", "state"));
    EXPECT_THAT(deferred.trail, ElementsAre("<match>", "<match>"));
    const RenderedStep plain = engine::detail::finish_verdict_step(o, {}, {}, {}, false);
    EXPECT_THAT(line_texts(plain), ElementsAre("<match>", "state"));
}

// ---- the dispatch: verdicts that cannot be placed ----

engine::ReplayResult replay_scripted(Loaded& loaded, const std::vector<std::string>& trail,
                                     const std::function<walk::WalkOutcome()>& outcome) {
    loaded.ctx.skip_reachability_trial = true;
    Scripted s(loaded.ctx);
    s.script->answer = [&](const engine::detail::WalkCall&) { return std::optional(outcome()); };
    return cascade::render_trace_entry(s.rs, loaded.model, loaded.ctx, trail);
}

// The replay of `trail` whose one walk gives `events` (consuming one entry) and `marker`.
engine::ReplayResult replay_marked(Loaded& loaded, const std::vector<std::string>& trail,
                                   const std::vector<walk::WalkStep>& events,
                                   const std::string& marker) {
    return replay_scripted(loaded, trail, [&] {
        walk::WalkOutcome o = one_step(loaded.ctx, events, 1);
        o.marker = marker;
        return o;
    });
}

TEST(WalkVerdicts, EachPlaceThatCannotBeFoundHasItsText) {
    const auto dispatched = [](const char* label, const char* port, const char* event) {
        return hop(label, walk::StepKind::dispatch(port, event));
    };
    // A label that does not split, drawn as nothing (a flush).
    const walk::WalkStep junk = hop("junk", walk::StepKind::flush());
    const walk::WalkStep ping = hop("s.ping", walk::StepKind::queue_in());
    struct Row {
        const char* model;
        const char* marker;
        std::vector<walk::WalkStep> events;
        const char* failure;
    };
    const Row rows[] = {
        {"Panel", "<deadlock>", {}, "deadlock: stuck handler not found"},
        // No clause acts on go (the first event's own name): none is searched by its trigger.
        {"Panel", "<deadlock>", {hop("p.go")}, "deadlock: stuck handler not found"},
        // The dispatched notification's handler has no reply.
        {"Panel",
         "<deadlock>",
         {ping, dispatched("s.ping", "s", "ping")},
         "deadlock: stuck-reply loc not found (zero-edge frontier, §6.5)"},
        {"Panel",
         "<livelock>",
         {hop("p.go")},
         "livelock: cycle handler / recursion site not found"},
        {"Panel", "<queue-full>", {}, "queue-full: no trigger hop"},
        {"Panel", "<queue-full>", {junk}, "queue-full: unparseable trigger"},
        {"Panel", "<queue-full>", {hop("s.poll")}, "queue-full: trigger handler not found"},
        {"Panel", "<queue-full>", {hop("p.go")}, "queue-full: defer stmt not found"},
        {"Panel", "<second-reply>", {}, "second-reply: no trigger hop"},
        {"Panel", "<second-reply>", {hop("s.poll")}, "second-reply: handler not found"},
        {"Panel", "<second-reply>", {hop("p.go")}, "second-reply: reply stmt not found"},
        {"Panel", "<missing-reply>", {}, "missing-reply: no trigger hop"},
        {"Panel", "<missing-reply>", {junk}, "missing-reply: unparseable trigger"},
        {"Panel",
         "<missing-reply>",
         {hop("q.go", walk::StepKind::flush())},
         "missing-reply: unknown port"},
        {"Panel", "<missing-reply>", {hop("s.poll")}, "missing-reply: trigger handler not found"},
        {"Panel", "<non-compliance>", {}, "non-compliance: no trigger hop"},
        {"Panel",
         "<non-compliance>",
         {hop("p.go"), hop("s.poll"), hop("s.return")},
         "non-compliance: cross-port round-trip (offending emit in a peer handler, §6.5)"},
        {"Panel",
         "<non-compliance>",
         {hop("s.poll")},
         "non-compliance: offending-emit loc not resolved (cross-port / queue NC, §6.5)"},
        {"Panel", "<non-deterministic>", {}, "non-deterministic: no trigger hop"},
        {"Panel",
         "<non-deterministic>",
         {hop("junk", walk::StepKind::flush())},
         "non-deterministic: unparseable trigger"},
        {"Panel",
         "<non-deterministic>",
         {hop("p.go")},
         "non-deterministic: offending arms not resolved (spontaneous/requires non-det, §6.2)"},
    };
    for (const Row& r : rows) {
        Loaded l = load_fixture("verdicts.tvn", r.model);
        const std::string failure = failure_text(replay_marked(l, {"p.go"}, r.events, r.marker));
        EXPECT_EQ(failure, r.failure)
            << r.marker << " " << (r.events.empty() ? "" : r.events.front().label);
    }
}

// ---- the dispatch: placed verdicts ----

TEST(WalkVerdicts, EachVerdictEndsTheReplayWithItsLastStep) {
    const walk::WalkStep ping = hop("s.ping", walk::StepKind::queue_in());
    struct Row {
        const char* marker;
        std::vector<std::string> trail;
        std::vector<walk::WalkStep> events;
        std::vector<std::string> all_trail;   // the trail labels of all steps, in order
        std::vector<std::string> diagnostics; // tails of the lines
    };
    const Row rows[] = {
        // No dispatch: the first clause that acts on the first event's name.
        {"<deadlock>",
         {"s.poll"},
         {hop("s.poll")},
         {"s.poll", "<deadlock>"},
         {"verdicts.tvn:41:34: error: deadlock"}},
        {"<queue-full>",
         {"p.go"},
         {hop("p.go"), ping, ping},
         {"p.go", "s.ping", "s.ping", "<queue-full>"},
         {"verdicts.tvn:27:26: error: queue-full in component s"}},
        // No emission to blame: the defer of the trigger's handler, named by the model.
        {"<queue-full>",
         {"p.later"},
         {hop("p.later")},
         {"p.later", "<queue-full>"},
         {"verdicts.tvn:42:21: error: queue-full in component Panel"}},
        {"<second-reply>",
         {"p.check"},
         {hop("p.check")},
         {"p.check", "<second-reply>"},
         {"verdicts.tvn:41:66: error: second-reply"}},
        // The call is followed by the verdict alone: no reply is drawn.
        {"<missing-reply>",
         {"p.check"},
         {hop("p.check")},
         {"p.check", "<missing-reply>"},
         {": error: missing-reply: bool reply expected"}},
        {"<non-deterministic>", {"p.go"}, {hop("p.go")}, {"p.go", "<non-deterministic>"}, {}},
        // The handler of the dispatched notification. The queued pings end a step each, so the
        // marker's position lies beyond the open step: it goes to its end.
        {"<livelock>",
         {"p.go"},
         {hop("p.go"), ping, ping, hop("s.ping", walk::StepKind::dispatch("s", "ping"))},
         {"p.go", "s.ping", "s.ping", "<loop>", "<livelock>"},
         {"verdicts.tvn:43:5: error: livelock"}},
        // The handler of go calls nothing named go: the behaviour itself, with the next label.
        {"<match>",
         {"p.go", "p.ask"},
         {hop("p.go")},
         {"p.go", "<match>"},
         {"verdicts.tvn:34:3: error: p.ask"}},
        // At the end of the trail the message is empty.
        {"<match>", {"p.go"}, {hop("p.go")}, {"p.go", "<match>"}, {"verdicts.tvn:34:3: error: "}},
        {"<match:flush>went wrong",
         {"p.go"},
         {hop("p.go")},
         {"p.go", "<match>"},
         {": error: went wrong"}},
        {"<invariant>",
         {"p.stop"},
         {hop("p.stop")},
         {"p.stop", "<illegal>"},
         {"verdicts.tvn:15:5: error: illegal"}},
        {"<explicit-illegal>",
         {"p.go"},
         {hop("p.go")},
         {"p.go", "<illegal>"},
         {"verdicts.tvn:37:31: error: illegal"}},
    };
    for (const Row& r : rows) {
        Loaded l = load_fixture("verdicts.tvn", "Panel");
        const engine::ReplayResult result = replay_marked(l, r.trail, r.events, r.marker);
        if (std::string(r.marker) == "<non-deterministic>") {
            // One clause for go: no two arms to blame.
            EXPECT_EQ(failure_text(result), "non-deterministic: offending arms not resolved "
                                            "(spontaneous/requires non-det, §6.2)");
            continue;
        }
        const RenderedTrace& t = trace_of(result);
        if (t.steps.empty()) {
            ADD_FAILURE() << r.marker << ": " << failure_text(result);
            continue;
        }
        std::vector<std::string> trail;
        for (const RenderedStep& step : t.steps)
            trail.insert(trail.end(), step.trail.begin(), step.trail.end());
        EXPECT_EQ(trail, r.all_trail) << r.marker;
        ASSERT_EQ(t.diagnostics.size(), r.diagnostics.size()) << r.marker;
        for (std::size_t k = 0; k < r.diagnostics.size(); ++k)
            EXPECT_TRUE(t.diagnostics[k].ends_with(r.diagnostics[k]))
                << r.marker << ": " << t.diagnostics[k];
        EXPECT_EQ(t.steps.back().note, t.diagnostics.front()) << r.marker;
        EXPECT_TRUE(t.eligible.empty()) << r.marker;
    }
}

TEST(WalkVerdicts, NonDeterministicArmsAreSortedAndJoined) {
    Loaded l = load_fixture("verdicts.tvn", "Picker");
    const engine::ReplayResult result =
        replay_marked(l, {"q.pick"}, {hop("q.pick")}, "<non-deterministic>");
    const RenderedTrace& t = trace_of(result);
    ASSERT_EQ(t.diagnostics.size(), 1u);
    const std::string& joined = t.diagnostics[0];
    const std::size_t newline = joined.find('\n');
    ASSERT_NE(newline, std::string::npos) << joined;
    EXPECT_THAT(joined.substr(0, newline), HasSubstr("verdicts.tvn:81:"));
    EXPECT_THAT(joined.substr(newline + 1), HasSubstr("verdicts.tvn:82:"));
    EXPECT_TRUE(joined.ends_with(": error: component \"Picker\" is non-deterministic")) << joined;
    ASSERT_FALSE(t.steps.empty());
    EXPECT_EQ(t.steps.back().note, joined);
    EXPECT_THAT(t.steps.back().trail, ElementsAre("q.pick", "<non-deterministic>"));
}

TEST(WalkVerdicts, AClaimedDeadlockEverySuccessorRunsIntoTakesOverFromNonDeterminism) {
    Loaded l = load_fixture("verdicts.tvn", "Stopper");
    l.ctx.verdict_mode = model::VerdictMode::Lenient;
    // Unclaimed, the choice stays the verdict (`verify` checks determinism first): Stopper's one
    // clause for go leaves no two arms to blame.
    EXPECT_EQ(failure_text(replay_marked(l, {"p.go"}, {hop("p.go")}, "<non-deterministic>")),
              "non-deterministic: offending arms not resolved (spontaneous/requires non-det, §6.2)");
    const engine::ReplayResult result =
        replay_marked(l, {"p.go", "<deadlock>"}, {hop("p.go")}, "<non-deterministic>");
    const RenderedTrace& t = trace_of(result);
    // The walk step's own lines are dropped: the one step is the deadlock's, in the state before.
    ASSERT_EQ(t.steps.size(), 1u);
    EXPECT_THAT(t.steps[0].trail, ElementsAre("<deadlock>"));
    EXPECT_EQ(shown(t.steps[0].state, "sut", "done"), "false");
    ASSERT_FALSE(t.diagnostics.empty());
    EXPECT_TRUE(t.diagnostics[0].ends_with(": error: deadlock")) << t.diagnostics[0];
    EXPECT_EQ(t.steps[0].note, t.diagnostics[0]);
    EXPECT_EQ(l.ctx.verdict_mode, model::VerdictMode::Lenient);
}

TEST(WalkVerdicts, ADeadlockAfterADispatchPointsAtTheDispatchedHandlersReply) {
    // A real walk: the notification that came with dev's answer is taken from the component's
    // queue, and its handler replies on b, whose call is not open. Nothing acts on the first
    // event's name, so only the dispatch can place the verdict.
    Loaded l = load_fixture("dispatch_reply.tvn");
    engine::ReplaySession rs(l.ctx);
    const std::vector<std::string> trail{"a.go", "dev.poll", "dev.ready", "dev.true"};
    const engine::ReplayResult result = cascade::render_trace_entry(rs, l.model, l.ctx, trail);
    const RenderedTrace& t = trace_of(result);
    ASSERT_EQ(t.steps.size(), 1u);
    EXPECT_THAT(t.steps[0].trail,
                ElementsAre("a.go", "dev.poll", "dev.ready", "dev.true", "<deadlock>"));
    ASSERT_EQ(t.diagnostics.size(), 1u);
    EXPECT_TRUE(t.diagnostics[0].ends_with("dispatch_reply.tvn:29:21: error: deadlock"))
        << t.diagnostics[0];
    EXPECT_EQ(t.steps[0].note, t.diagnostics[0]);
}

TEST(WalkVerdicts, NonComplianceShowsTheStateBeforeTheStep) {
    Loaded l = load_fixture("verdicts.tvn", "Panel");
    // The step armed the panel and sent done, which its interface never sends.
    const engine::ReplayResult result = replay_scripted(l, {"p.go"}, [&] {
        // Nodes the exploration never made: no emit location was recorded for them.
        walk::WalkOutcome o = one_step(l.ctx,
                                       {hop("p.go", walk::StepKind::observable(), 999998),
                                        hop("p.done", walk::StepKind::observable(), 999999)},
                                       1);
        o.state = armed_in(l.ctx, o.state);
        o.marker = "<non-compliance>";
        return o;
    });
    const RenderedTrace& t = trace_of(result);
    ASSERT_FALSE(t.steps.empty());
    EXPECT_EQ(shown(t.steps.back().state, "sut", "armed"), "false");
    EXPECT_THAT(t.steps.back().trail, ElementsAre("p.go", "p.done", "<non-compliance>"));
    // The trigger's clause has no emit either: the clause itself.
    ASSERT_EQ(t.diagnostics.size(), 1u);
    EXPECT_THAT(t.diagnostics[0], HasSubstr("verdicts.tvn:37:"));
    EXPECT_TRUE(t.diagnostics[0].ends_with(": error: non-compliance")) << t.diagnostics[0];
}

TEST(WalkVerdicts, ARangeErrorIsReadWhereTheWalkStopped) {
    // The error is read at the node the walk stopped at; the scripted hop's node holds none (the
    // texts of a recorded error are the table above), so the texts are the empty ones.
    Loaded l = load_fixture("verdicts.tvn", "Panel");
    const engine::ReplayResult result = replay_marked(l, {"p.go"}, {hop("p.go")}, "<range-error>");
    const RenderedTrace& t = trace_of(result);
    ASSERT_FALSE(t.steps.empty());
    EXPECT_THAT(t.steps.back().trail, ElementsAre("p.go", "<range-error>"));
    EXPECT_THAT(t.diagnostics, ElementsAre("error: "));
}

// ---- the lookups of the stuck-walk verdicts ----

TEST(StuckLookups, InterfaceArmsAndTheirCalls) {
    Loaded panel = load_fixture("verdicts.tvn", "Panel");
    const model::ModelCore& core = panel.ctx.model();
    const model::ModelPort& sensor = core.ports.at(core.port_index.find("s")->second);
    const std::vector<std::string> two{"ping", "ping"}, three{"ping", "ping", "ping"}, none{"poll"};
    struct Row {
        const std::vector<std::string>* labels;
        std::optional<std::string> place;
    };
    const Row rows[] = {
        {&two, "verdicts.tvn:27:26"}, {&three, std::nullopt}, {&none, std::nullopt}};
    for (const Row& r : rows) {
        const std::optional<frontend::syntax::SrcLoc> at =
            engine::detail::find_clause_call_loc(sensor.arms, *r.labels, "ping");
        ASSERT_EQ(at.has_value(), r.place.has_value()) << r.labels->size();
        if (at) {
            EXPECT_THAT(model::location_text(*at), HasSubstr(*r.place));
        }
    }
    const std::vector<frontend::syntax::SrcLoc> poll =
        engine::detail::find_event_clause_locs("poll", sensor.arms);
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0].line, 26u);
    EXPECT_TRUE(engine::detail::find_event_clause_locs("ping", sensor.arms).empty());
}

// ---- queue-full after silent steps ----

TEST(StuckVerdicts, TheSensorOverflowsItsQueueByItself) {
    // The sensor may always send two pings; its queue holds one. The trail claims the overflow
    // where it ends: the port is judged in the state the replay stands in.
    struct Row {
        bool one_queued;
        const char* place;
        std::optional<std::string> shown_queue; // the model's queue display
    };
    const Row rows[] = {{false, "verdicts.tvn:27:26", "s.ping"},
                        {true, "verdicts.tvn:27:20", std::nullopt}};
    for (const Row& r : rows) {
        Loaded l = load_fixture("verdicts.tvn", "Panel");
        l.ctx.skip_reachability_trial = true;
        Scripted sc(l.ctx);
        sc.script->answer =
            [&](const engine::detail::WalkCall& call) -> std::optional<walk::WalkOutcome> {
            if (call.cursor == 1)
                return walk::WalkOutcome::fail(stuck_on_event("p.ask"));
            walk::WalkOutcome o = one_step(l.ctx, {hop("p.go")}, 1);
            if (r.one_queued) {
                model::ModelContext queued = l.ctx;
                model::restore_model_state(queued, o.state.view());
                const model::TextId port = queued.model().intern("s");
                for (model::PortQueue& q : queued.queues)
                    if (q.port_name == port)
                        q.entries.push_back({port, queued.model().intern("ping")});
                exec::Session session(exec::compile_exec_program(queued.core));
                session.exact_states = true;
                o.state = session.capture(queued);
            }
            return o;
        };
        const engine::ReplayResult result = cascade::render_trace_entry(
            sc.rs, l.model, l.ctx, std::vector<std::string>{"p.go", "<queue-full>"});
        const RenderedTrace& t = trace_of(result);
        ASSERT_EQ(t.steps.size(), 2u) << r.one_queued;
        EXPECT_THAT(t.steps.back().trail, ElementsAre("<queue-full>"));
        ASSERT_EQ(t.diagnostics.size(), 1u);
        EXPECT_THAT(t.diagnostics[0], HasSubstr(r.place));
        EXPECT_TRUE(t.diagnostics[0].ends_with(": error: queue-full in component s"));
        std::optional<std::string> queued;
        for (const StateEntry& e : t.steps.back().state)
            for (const StateVar& v : e.vars)
                if (const auto* q = std::get_if<StateQueued>(&v))
                    queued = q->port + "." + q->event;
        EXPECT_EQ(queued, r.shown_queue) << r.one_queued;
    }
}

TEST(StuckVerdicts, OnlyTheFirstQueuedPortThatCanNotifyIsJudged) {
    // Every model offers "<queue-full>" in its first exploration, so each is judged in its start
    // state with queues of one. A port whose interface sends nothing unasked is passed over; the
    // first one that can notify is the only one judged, even when a later port would overflow.
    struct Row {
        const char* model;
        std::optional<std::string> place; // none: no verdict
        const char* port;
    };
    const Row rows[] = {{"FirstFull", "two_queues.tvn:17:26", "a"},
                        {"SecondFull", std::nullopt, ""},
                        {"QuietFirst", "two_queues.tvn:17:26", "b"}};
    for (const Row& r : rows) {
        Loaded l = load_fixture("two_queues.tvn", r.model);
        engine::ReplaySession rs(l.ctx);
        const model::StateRecord start = replay_start_state(l.ctx);
        const std::vector<std::string> trail{"p.go"};
        const engine::detail::StuckInputs in{trail, 0, 1, start};
        const std::optional<engine::detail::StuckVerdict> v =
            engine::detail::try_queue_full_verdict(rs.session(), l.ctx, in);
        ASSERT_EQ(v.has_value(), r.place.has_value()) << r.model;
        if (!v)
            continue;
        ASSERT_EQ(v->steps.size(), 1u) << r.model;
        EXPECT_THAT(v->steps[0].trail, ElementsAre("<queue-full>"));
        ASSERT_EQ(v->diagnostics.size(), 1u);
        EXPECT_THAT(v->diagnostics[0], HasSubstr(*r.place)) << r.model;
        EXPECT_TRUE(
            v->diagnostics[0].ends_with(std::string(": error: queue-full in component ") + r.port))
            << v->diagnostics[0];
        // The one tock that fits is shown queued on the judged port.
        std::vector<std::string> queued;
        for (const StateEntry& e : v->steps[0].state)
            for (const StateVar& var : e.vars)
                if (const auto* q = std::get_if<StateQueued>(&var))
                    queued.push_back(q->port + "." + q->event);
        EXPECT_THAT(queued, ElementsAre(std::string(r.port) + ".tock")) << r.model;
    }
}

} // namespace
} // namespace corvane::replay::testing

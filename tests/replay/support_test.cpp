// The replay support over loaded models: enabled labels, input labels, stop-state verdicts and
// their locations, lifelines, searches, shared predicates, end-of-trace lines and the rewrites of
// rendered output.
#include "lts/transition.h"
#include "model/state.h"
#include "replay/enabled.h"
#include "replay/end_verdicts.h"
#include "replay/lifelines.h"
#include "replay/predicates.h"
#include "replay/projection.h"
#include "replay/searches.h"
#include "replay/verdicts.h"
#include "support_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::replay {
namespace {

using testing::case_model;
using testing::literal;
using testing::set_port_var;
using testing::set_slot_var;
using Labels = std::vector<std::string>;

// "{path}:{line}:{col}", the model's path as it was loaded.
std::string at(const std::string& file, int line, int col) {
    // The path goes through the same source_path that load_model uses for options.model_path, so
    // an expected location begins with the same text as the path the model was loaded under.
    return testing::source_path(file) + ":" + std::to_string(line) + ":" + std::to_string(col);
}
// The directory and the file name repeat those in testing::case_model. If the cases move, both
// must change together, or the expected locations name another file than the one loaded.
std::string case_at(const std::string& name, int line, int col) {
    return at("tests/e2e/cases/replay-support/" + name + "/model.tvn", line, col);
}

// Reduces a location to a pair so that the tests can write expectations as literals such as
// std::pair(15u, 3u). The order is line, then column.
std::pair<std::uint32_t, std::uint32_t> line_col(const frontend::syntax::SrcLoc& loc) {
    return {loc.line, loc.col};
}

// A statement to plant in a loaded handler. Its location is a default SrcLoc, so it suits tests
// that look at the kind of statement and not at where it stands.
frontend::syntax::Stmt illegal_stmt() {
    return frontend::syntax::Stmt(frontend::syntax::SrcLoc{}, frontend::syntax::Stmt::Illegal{});
}

// Runs enabled_labels on edited copies of one model, with the flag for provides-side calls on and
// off. With the flag off the panel labels drop out, while the sensor labels and the queued ones
// stay.
TEST(EnabledLabels, ComponentStates) {
    using Edit = std::function<void(model::ModelContext&)>;
    struct Case {
        const char* what;
        Edit edit;
        // The expected lists are in sorted order, as a vector comparison takes order into account;
        // a right set of labels in another order fails.
        Labels with_calls;
        Labels without_calls;
    };
    const std::vector<Case> cases = {
        {"initial: reset is refused by the interface, idle waits for its modal arm",
         [](model::ModelContext&) {}, {"panel.press", "sensor.fired"}, {"sensor.fired"}},
        {"the inevitable arm emits idle first once the mode is Off",
         [](model::ModelContext& ctx) {
             // With the mode Off, sensor.idle takes the place of sensor.fired in both lists.
             // panel.press is still there, since this edit touches the sensor's variable only.
             set_port_var(ctx, "sensor", "mode", literal(ctx, "ISensor.Mode", "Off"));
         },
         {"panel.press", "sensor.idle"}, {"sensor.idle"}},
        {"a port whose interface has no arms restricts nothing",
         [](model::ModelContext& ctx) {
             // Clearing the arms of panel adds panel.reset and changes nothing else, which shows
             // that the refusal in the first case comes from the port's arms and not from the
             // component's handlers.
             testing::edit_core(ctx, [](model::ModelCore& core) {
                 core.ports[core.port_index.at("panel")].arms.clear();
             });
         },
         {"panel.press", "panel.reset", "sensor.fired"}, {"sensor.fired"}},
        {"a handler made of illegal statements enables nothing",
         [](model::ModelContext& ctx) {
             testing::edit_core(ctx, [](model::ModelCore& core) {
                 // Only the event name is compared, so an arm for fired would be changed on
                 // whichever port it is written. Arms for other events keep their bodies, hence
                 // panel.press stays enabled.
                 for (model::HandlerArm& arm : core.slots[0].arms)
                     if (arm.event == "fired") {
                         arm.body = frontend::syntax::StmtList(
                             std::vector<frontend::syntax::Stmt>{illegal_stmt()});
                         // The sites are collected again from the body assigned just above, so
                         // this must come second. Without it the arm would still carry the sites
                         // of its former body.
                         arm.sites = model::collect_stmt_sites(*core.pool, arm.body.get());
                     }
             });
         },
         {"panel.press"}, {}},
        {"a handler with an empty body enables nothing",
         [](model::ModelContext& ctx) {
             testing::edit_core(ctx, [](model::ModelCore& core) {
                 for (model::HandlerArm& arm : core.slots[0].arms)
                     if (arm.event == "press") {
                         arm.body = frontend::syntax::StmtList();
                         // An empty body has no statements to collect, so the sites are emptied
                         // directly instead of going through collect_stmt_sites. Body and sites
                         // have to agree after the edit.
                         arm.sites = {};
                     }
             });
         },
         {"sensor.fired"}, {"sensor.fired"}},
        {"queued events once each, sorted byte-wise with the rest (B before a)",
         [](model::ModelContext& ctx) {
             const model::ModelCore& core = ctx.model();
             auto entry = [&](const char* port, const char* event) {
                 return model::QueueEntry{core.intern(port), core.intern(event)};
             };
             // Five entries over two queues give four labels, as sensor.zap is queued twice. The
             // expected order follows byte values: B is 0x42 and a is 0x61, so q.B comes before
             // q.a. Queued labels appear whether or not calls are asked for.
             ctx.queues = {
                 {core.intern("sensor"),
                  {entry("sensor", "fired"), entry("sensor", "zap"), entry("sensor", "zap")}},
                 {core.intern("q"), {entry("q", "a"), entry("q", "B")}},
             };
         },
         {"panel.press", "q.B", "q.a", "sensor.fired", "sensor.zap"},
         {"q.B", "q.a", "sensor.fired", "sensor.zap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A context is loaded afresh for each case, so an edit made by one case cannot reach the
        // next.
        model::ModelContext ctx = case_model("ports");
        c.edit(ctx);
        // Taken after the edit and before the first call, so the comparison below covers what both
        // calls to enabled_labels do to the port values, not what the edit did.
        const std::vector<model::ModelValue> before = ctx.port_values;
        EXPECT_EQ(enabled_labels(ctx, true), c.with_calls);
        EXPECT_EQ(enabled_labels(ctx, false), c.without_calls);
        // The state after a modal arm is tried on a copy.
        EXPECT_EQ(ctx.port_values, before);
    }
}

// An interface model has no port in front of its labels. The test looks at the same context before
// and after running is set, so the second half depends on the first half leaving the variables as
// loaded.
TEST(EnabledLabels, InterfaceModel) {
    model::ModelContext ctx = case_model("interface");
    EXPECT_EQ(enabled_labels(ctx, true), (Labels{"cancel", "start"}));
    // In the initial state both labels are calls, so turning the flag off leaves nothing.
    EXPECT_EQ(enabled_labels(ctx, false), Labels{});
    EXPECT_EQ(enabled_modal_triggers(ctx), Labels{});
    set_slot_var(ctx, "running", model::ModelValue::boolean(true));
    // start is illegal while running; two optional arms give one label.
    EXPECT_EQ(enabled_labels(ctx, true), (Labels{"cancel", "inevitable", "optional"}));
    EXPECT_EQ(enabled_labels(ctx, false), (Labels{"inevitable", "optional"}));
    // The two functions name the same modal arms differently: enabled_labels gives the words
    // inevitable and optional, while this one gives the trigger, timeout, and gives it once. For
    // the component model below the list is empty.
    EXPECT_EQ(enabled_modal_triggers(ctx), Labels{"timeout"});
    EXPECT_EQ(enabled_modal_triggers(case_model("ports")), Labels{});
}

// Covers the lookups from names to instances in a system, then which labels count as known events.
// The known-event check is not about the current state: it is asked of freshly loaded models by
// name alone.
TEST(EnabledLabels, SystemAndKnownEvents) {
    const model::ModelContext system = case_model("system");
    EXPECT_EQ(enabled_labels(system, true), Labels{"top.go"});
    // The binding path leaves out the leading sut, although the slot it leads to has the path sut,
    // a. The result pairs the index of that slot with the name of the port.
    const auto a_p = instance_by_binding_path(system, std::vector<std::string>{"a", "p"});
    // The lines below dereference a_p, so the test has to end here if the lookup fails.
    ASSERT_TRUE(a_p);
    EXPECT_EQ(system.model().slots[a_p->first].path, (Labels{"sut", "a"}));
    EXPECT_EQ(a_p->second, "p");
    // The system's own port top is bound to port p of instance a, so looking it up gives the same
    // pair as the binding path a, p. An unknown port, or a model that is not a system, gives
    // nullopt.
    EXPECT_EQ(system_port_target(system, "top"), a_p);
    EXPECT_EQ(system_port_target(system, "nowhere"), std::nullopt);
    EXPECT_EQ(system_port_target(case_model("ports"), "panel"), std::nullopt);
    EXPECT_EQ(instance_by_binding_path(system, std::vector<std::string>{"zz", "p"}), std::nullopt);

    const model::ModelContext component = case_model("ports");
    const model::ModelContext interface = case_model("interface");
    struct Case {
        // Points at the contexts declared above, which live to the end of the test and so outlast
        // the table.
        const model::ModelContext* ctx;
        const char* label;
        bool known;
    };
    // A component label needs both parts: press alone is not known, and neither is an event behind
    // a port that does not exist. sensor.enable is a call the component makes, so it is not an
    // input either. An interface label is the bare event name, and a modal trigger such as timeout
    // does not count.
    const Case cases[] = {
        {&component, "panel.press", true}, {&component, "panel.done", false},
        {&component, "sensor.enable", false}, {&component, "nowhere.press", false},
        {&component, "press", false},      {&interface, "start", true},
        {&interface, "timeout", false},    {&interface, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(label_is_known_event(*c.ctx, c.label), c.known) << c.label;
}

// These labels do not depend on the state: panel.reset is listed although enabled_labels leaves it
// out in the initial state. They are not sorted either, as start comes before cancel; the order
// belongs to the expectation.
TEST(PortEventLabels, ByPortDirectionAndModalArms) {
    EXPECT_EQ(port_event_labels(case_model("ports")),
              (Labels{"panel.press", "panel.reset", "sensor.fired", "sensor.idle"}));
    EXPECT_EQ(port_event_labels(case_model("interface")),
              (Labels{"start", "cancel", "inevitable", "optional"}));
    EXPECT_EQ(port_event_labels(case_model("system")), Labels{"top.go"});
    model::ModelContext missing = case_model("ports");
    // The port is taken out of both maps, since either could still lead to it. Its record remains
    // in core.ports, and yet its labels disappear while those of panel stay.
    testing::edit_core(missing, [](model::ModelCore& core) {
        core.port_index.erase("sensor");
        core.outer_port_index.erase("sensor");
    });
    EXPECT_EQ(port_event_labels(missing), (Labels{"panel.press", "panel.reset"}));
}

TEST(VerdictErrorLine, StopStates) {
    struct Case {
        const char* what;
        const char* model;
        // Of the values tried here only 0 lets a verdict through. With 1 the deadlock model gives
        // none, and with 2 the invariant model gives none, though both are judged at 0.
        std::uint8_t extend_mode;
        // Holds the error line together with the marker for the trail. For the deadlock model
        // these are the location 15:3 followed by ": error: deadlock", and the marker <deadlock>.
        std::optional<EndStateVerdict> want;
    };
    const Case cases[] = {
        {"a state with enabled labels", "ports", 0, std::nullopt},
        {"an invariant wins over the deadlock", "invariant", 0,
         EndStateVerdict{case_at("invariant", 17, 5) + ": error: invariant", {"<invariant>"}}},
        {"a deadlock cites the behaviour", "deadlock", 0,
         EndStateVerdict{case_at("deadlock", 15, 3) + ": error: deadlock", {"<deadlock>"}}},
        {"an open session does not judge its state", "deadlock", 1, std::nullopt},
        {"nor does a check turn", "invariant", 2, std::nullopt},
        {"a system never", "system", 0, std::nullopt},
        {"an interface with events to take", "interface", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model::ModelContext ctx = case_model(c.model);
        ctx.extend_mode = c.extend_mode;
        EXPECT_EQ(verdict_error_line(ctx), c.want);
    }
}

TEST(VerdictLocations, DeadlockAndPortLocations) {
    model::ModelContext deadlock = case_model("deadlock");
    // The optional is checked once before the next line dereferences the result of an equal call.
    ASSERT_TRUE(deadlock_location(deadlock, false));
    EXPECT_EQ(line_col(*deadlock_location(deadlock, false)), std::pair(15u, 3u));
    EXPECT_EQ(deadlock_location(case_model("ports"), true), std::nullopt);
    // Without a behaviour location: the first enabled handler made only of illegal statements.
    testing::edit_core(deadlock, [](model::ModelCore& core) {
        // Once the behaviour has no location, 15:3 can no longer be the answer and the search
        // falls back to a handler, at 21:7. std::get throws if the declaration's body is not a
        // behaviour, so this edit suits component models of that kind only.
        std::get<frontend::syntax::Behavior>(core.model_decl.body.kind).loc.reset();
    });
    ASSERT_TRUE(deadlock_location(deadlock, true));
    EXPECT_EQ(line_col(*deadlock_location(deadlock, true)), std::pair(21u, 7u));

    const model::ModelContext ports = case_model("ports");
    struct Case {
        const model::ModelContext* ctx;
        // nullopt stands for a verdict that names no port; this differs from a name the model does
        // not have, though for the lamp model both end at 3:1.
        std::optional<std::string_view> port;
        std::pair<std::uint32_t, std::uint32_t> want;
    };
    const model::ModelContext lamp = case_model("deadlock");
    // The order of preference shows in the rows: an illegal transition of the interface comes
    // first, then the component's declaration for a provides port, then the first interface
    // declaration.
    const Case cases[] = {
        // The interface's illegal transition, whatever the port.
        {&ports, "sensor", {12, 5}},
        {&ports, std::nullopt, {12, 5}},
        // A provides port of a component with a location: the component's declaration.
        {&lamp, "s", {12, 1}},
        // No port: the first interface declaration.
        {&lamp, std::nullopt, {3, 1}},
        {&lamp, "nowhere", {3, 1}},
    };
    for (const Case& c : cases) {
        std::optional<frontend::syntax::SrcLoc> loc = port_verdict_location(*c.ctx, c.port);
        // ASSERT rather than EXPECT, because loc is dereferenced next. A case without a location
        // therefore ends the whole loop, and the text after it names the port that failed.
        ASSERT_TRUE(loc) << c.port.value_or("(none)");
        EXPECT_EQ(line_col(*loc), c.want) << c.port.value_or("(none)");
    }
}

Lifeline life(std::vector<std::string> path, const char* name, LifelineRole role) {
    return {std::move(path), name, role};
}

TEST(TraceLifelines, Models) {
    using R = LifelineRole;
    struct Case {
        const char* model;
        // Passed on to case_model; the cyclic model is the one loaded with the checks skipped.
        bool skip_checks;
        std::vector<Lifeline> want;
    };
    // The rows fix the order as well as the roles: provides ports, then the model itself, then
    // requires ports. In a system the instances follow the system. The foreign instance c also
    // gets a lifeline for its port p, one path segment deeper.
    const std::vector<Case> cases = {
        {"ports",
         false,
         {life({"panel"}, "IPanel", R::Provides), life({"sut"}, "Console", R::Component),
          life({"sensor"}, "ISensor", R::Requires)}},
        {"interface",
         false,
         {life({"client"}, "ITimer", R::Provides), life({"sut"}, "ITimer", R::Interface)}},
        {"system",
         false,
         {life({"top"}, "IWork", R::Provides), life({"sut"}, "Chain", R::System),
          life({"sut", "a"}, "Front", R::Component), life({"sut", "b"}, "Middle", R::Component),
          life({"sut", "c"}, "Back", R::Foreign), life({"sut", "c", "p"}, "IWork", R::Requires)}},
        // A cycle ends after as many passes as there are instances.
        {"cyclic_unchecked",
         true,
         {life({"sut"}, "Ring", R::System), life({"sut", "y"}, "Node", R::Component),
          life({"sut", "x"}, "Node", R::Component)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trace_lifelines(case_model(c.model, c.skip_checks)), c.want) << c.model;

    // A port in neither map shows its interface as declared.
    model::ModelContext ctx = case_model("ports");
    testing::edit_core(ctx, [](model::ModelCore& core) {
        // While the map still leads to the port, the name is read from the port's record, so a
        // changed record shows at once.
        core.ports[core.port_index.at("panel")].interface_name = "Renamed";
    });
    EXPECT_EQ(trace_lifelines(ctx).front().name, "Renamed");
    // This edit builds on the one before: the record still says Renamed, but nothing leads to it
    // any more, so the name comes from the declaration, IPanel.
    testing::edit_core(ctx, [](model::ModelCore& core) {
        core.port_index.erase("panel");
        core.outer_port_index.erase("panel");
    });
    EXPECT_EQ(trace_lifelines(ctx).front().name, "IPanel");
    // So does a port whose map entry points past the ports.
    testing::edit_core(ctx, [](model::ModelCore& core) {
        // ports.size() is one past the last valid index. port_index lost panel in the previous
        // edit, so the outer map is the only entry left, and the lookup has to check its range
        // before using it.
        core.outer_port_index["panel"] = static_cast<model::PortIndex>(core.ports.size());
    });
    EXPECT_EQ(trace_lifelines(ctx).front().name, "IPanel");
}

TEST(Searches, DeclarationsAndStatements) {
    model::ModelContext ctx = case_model("ports");
    struct Case {
        const char* what;
        // The searches run while the table is being built, so a row holds the result already and
        // the loop only compares.
        std::optional<frontend::syntax::SrcLoc> got;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> want;
    };
    // Keeps a missing location missing and turns a present one into a pair. The explicit
    // std::optional gives both branches of the conditional a common type with std::nullopt.
    auto lc = [](const std::optional<frontend::syntax::SrcLoc>& loc)
        -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
        return loc ? std::optional(line_col(*loc)) : std::nullopt;
    };
    const Case cases[] = {
        {"the clause of enable", find_named_decl_entry(ctx, "ISensor", "enable"),
         std::pair(31u, 5u)},
        {"no clause of an out event", find_named_decl_entry(ctx, "ISensor", "fired"),
         std::nullopt},
        {"no such interface", find_named_decl_entry(ctx, "Nowhere", "enable"), std::nullopt},
        {"a call inside a guarded clause", find_handler_stmt(ctx, "ISensor", "optional", "fired"),
         std::pair(26u, 22u)},
        {"the inevitable clause", find_handler_stmt(ctx, "ISensor", "inevitable", "idle"),
         std::pair(29u, 22u)},
        {"not called there", find_handler_stmt(ctx, "ISensor", "optional", "idle"),
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lc(c.got), c.want) << c.what;

    // Taken from the context as loaded, so the first actions below are those of the initial state.
    const model::StateRecord state = model::snapshot_model_state(ctx);
    const std::vector<ActionSite> sites = state_handler_first_actions(ctx, "panel", "press", state);
    // One site is expected, and sites[0] is read right after, so a wrong count has to stop the
    // test.
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(line_col(sites[0].site_loc), std::pair(41u, 23u));
    EXPECT_EQ(sites[0].first_action, "sensor.enable");
    // The clause has no guarded alternatives; a trigger written with another port matches nothing.
    EXPECT_TRUE(handler_first_actions(ctx, "panel", "press", state).empty());
    EXPECT_TRUE(state_handler_first_actions(ctx, "sensor", "press", state).empty());
}

// Loads the file without select_model, because the search works on the parsed declarations and
// needs no context.
TEST(Searches, RangeViolations) {
    const std::string path = testing::source_path("tests/replay/fixtures/ranges.tvn");
    load::LoadOptions options;
    options.model_path = path;
    options.skip_checks = true;
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    model::TextPool pool;
    std::vector<RangeViolation> found;
    // Two violations of the type Small are expected: over starts at 4 and under at -1, so both
    // ends of the range are covered. var_loc is where the variable stands, type_loc where its type
    // does.
    collect_range_violations(pool, loaded->file.decls, "Ranges", {"IR"}, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].var_name, "over");
    EXPECT_EQ(found[0].init_value, 4);
    EXPECT_EQ(found[0].type_name, "Small");
    EXPECT_EQ(line_col(found[0].var_loc), std::pair(16u, 5u));
    EXPECT_EQ(line_col(found[0].type_loc), std::pair(15u, 5u));
    EXPECT_EQ(found[1].var_name, "under");
    EXPECT_EQ(found[1].init_value, -1);
    // Emptied so that whatever is in the list afterwards comes from the second call. That call
    // reads the same declarations under another model name and has to find nothing.
    found.clear();
    collect_range_violations(pool, loaded->file.decls, "Other", {}, found);
    EXPECT_TRUE(found.empty());
}

TEST(SharedPredicates, Lists) {
    const Labels labels = {"p.a", "<deadlock>", "<invariant>"};
    // pos is both where the search starts and where it stopped. The first hit is at index 1 and
    // leaves 2; the next search starts there, hits index 2 and leaves 3. A miss also leaves 3, the
    // size of the list, so only the return value tells a hit at the end from a miss.
    std::size_t pos = 0;
    EXPECT_TRUE(find_equal_string(labels, "<deadlock>", pos));
    EXPECT_EQ(pos, 2u); // just past the hit
    EXPECT_TRUE(find_equal_string(labels, "<invariant>", pos));
    EXPECT_EQ(pos, 3u);
    pos = 0;
    EXPECT_FALSE(find_equal_string(labels, "<queue-full>", pos));
    EXPECT_EQ(pos, 3u);
    // Whole texts only.
    pos = 0;
    // One text is longer than the target and one is shorter, so neither a prefix match nor a
    // substring match would pass.
    EXPECT_FALSE(find_equal_string(Labels{"<deadlock>x", "<deadlock"}, "<deadlock>", pos));
}

TEST(SharedPredicates, ContextRecords) {
    model::ModelContext ctx = case_model("ports");
    const model::ModelCore& core = ctx.model();
    // A reference into the context's core, not a copy, so the address returned by the search can
    // be compared with &arms[2].
    const auto& arms = core.slots[0].arms;
    std::size_t pos = 0;
    EXPECT_EQ(find_handler_for_event(arms, "sensor", ctx, "fired", pos), &arms[2]);
    // Set back so that the next search begins at the first arm again, independent of where the
    // previous one ended.
    pos = 0;
    EXPECT_EQ(find_handler_for_event(arms, "other", ctx, "fired", pos), nullptr);

    // The default port of an interface model stands for any port.
    const model::ModelContext timer = case_model("interface");
    const auto& timer_arms = timer.model().slots[0].arms;
    pos = 0;
    // The port name other finds nothing in the component above but finds the handler here.
    ASSERT_NE(find_handler_for_event(timer_arms, "other", timer, "cancel", pos), nullptr);
}

// Fills only the trail and the note. The first two members stay empty, as the end-of-trace tests
// do not set them.
RenderedStep step(Labels trail, std::optional<std::string> note) {
    return RenderedStep{{}, {}, std::move(trail), std::move(note)};
}

TEST(EndOfTraceVerdict, LastStep) {
    const model::ModelContext ports = case_model("ports");
    model::ModelContext matched = case_model("ports");
    // The only difference from ports. It adds the part "at ... panel.press" to the no-match line,
    // so the two contexts tell apart a match end with and without a preceding event.
    matched.match_label = "panel.press";
    const model::ModelContext controller = testing::load_model("examples/alarm/controller.tvn");
    const std::string note = "L: error: M";
    struct Case {
        const char* what;
        const model::ModelContext* ctx;
        std::vector<RenderedStep> steps;
        Labels want;
    };
    // A match note is cut at its first ": error: ". From "L: error: M" come the prefix L and the
    // input M, and a second line is built of them; from "L: error: M: error: N" the input is all
    // of "M: error: N". A note without the marker stands alone. The note "a\nb\n" ends in a
    // newline, which is why its lines end with an empty one.
    const std::vector<Case> cases = {
        {"no steps", &ports, {}, {}},
        {"no note", &ports, {step({"<illegal>"}, std::nullopt)}, {}},
        {"no trail", &ports, {step({}, note)}, {}},
        {"a match end", &ports, {step({"panel.press", "<match>"}, note)},
         {note, "L: error: no match; got input `\"M\"'"}},
        {"a match end after an event", &matched, {step({"panel.press", "<match>"}, note)},
         {note, "L: error: no match; at `\"panel.press\"', got input `\"M\"'"}},
        {"the first error marker splits", &ports, {step({"<match>"}, "L: error: M: error: N")},
         {"L: error: M: error: N", "L: error: no match; got input `\"M: error: N\"'"}},
        {"a match note without a location", &ports, {step({"<match>"}, "plain")}, {"plain"}},
        {"a second reply points at the first", &controller,
         {step({"alarm.arm", "<second-reply>"}, note)},
         {note, at("examples/alarm/controller.tvn", 15, 56) + ": info: reply previously set here"}},
        {"a second reply without an event", &controller, {step({"<second-reply>"}, note)},
         {note}},
        {"a handler without reply", &ports, {step({"panel.press", "<second-reply>"}, note)},
         {note}},
        {"non-determinism splits its lines", &ports, {step({"<non-deterministic>"}, "a\nb\n")},
         {"a", "b", ""}},
        {"only the last step counts", &ports,
         {step({"<illegal>"}, note), step({"panel.press"}, note)}, {}},
        {"a deadlock", &ports, {step({"<deadlock>"}, note)}, {note}},
        {"a range error has its own lines", &ports, {step({"<range-error>"}, note)}, {}},
        {"so has a non-compliance", &ports, {step({"<non-compliance>"}, note)}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(end_of_trace_verdict(*c.ctx, c.steps), c.want) << c.what;
}

// Returns a StateVar and not a StateBinding, so that bindings and StateQueued entries can stand in
// one list.
StateVar b(const char* name, const char* value) {
    return StateBinding{name, value};
}

TEST(Projection, LeafStates) {
    // One entry for each situation: p can fold into the leaf, sut is the leaf, sut.inner has two
    // segments and never folds here, and r has no variables to give.
    const std::vector<StateEntry> state = {
        {{"p"}, {b("x", "1"), StateQueued{"p2", "e"}}},
        {{"sut"}, {b("y", "2")}},
        {{"sut", "inner"}, {b("z", "3")}},
        {{"r"}, {}},
    };
    struct Case {
        const char* what;
        NameMap renames;
        NameSet kept;
        std::vector<StateEntry> want;
    };
    // In the first row x of p becomes p.x and its queued port p2 becomes p.p2, both placed before
    // the leaf's own y, while the entry p itself stays. The leaf's path gains the name b. In the
    // last row the mapped name top.q is split at the dot into two segments, and the renaming of
    // inner does not touch the two-segment path.
    const std::vector<Case> cases = {
        {"every other one-segment entry folds into the leaf",
         {},
         {},
         {{{"p"}, {b("x", "1"), StateQueued{"p2", "e"}}},
          {{"sut", "b"}, {b("p.x", "1"), StateQueued{"p.p2", "e"}, b("y", "2")}},
          {{"sut", "inner"}, {b("z", "3")}},
          {{"r"}, {}}}},
        {"a kept entry does not fold",
         {},
         {"p"},
         {{{"p"}, {b("x", "1"), StateQueued{"p2", "e"}}},
          {{"sut", "b"}, {b("y", "2")}},
          {{"sut", "inner"}, {b("z", "3")}},
          {{"r"}, {}}}},
        {"a renamed entry takes the mapped path",
         {{"p", "top.q"}, {"inner", "x"}},
         {"p"},
         {{{"top", "q"}, {b("x", "1"), StateQueued{"p2", "e"}}},
          {{"sut", "b"}, {b("y", "2")}},
          {{"sut", "inner"}, {b("z", "3")}},
          {{"r"}, {}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(project_leaf_state(state, "b", c.renames, c.kept), c.want) << c.what;

    // Only the text before the first dot is looked up, so p.e.x becomes sys.e.x. A label without a
    // dot, or with a name not in the map, comes back as it was.
    const NameMap names = {{"p", "sys"}};
    EXPECT_EQ(lookup_label_instance("p.e.x", names), "sys.e.x");
    EXPECT_EQ(lookup_label_instance("tau", names), "tau");
    EXPECT_EQ(lookup_label_instance("q.e", names), "q.e");
    EXPECT_EQ(lookup_label_instance("p.e", {}), "p.e");
}

TEST(Projection, StripsEnumQualifiersOfStatesOnly) {
    // The same text stands in a binding and in both parts of a queued entry. Only the binding's
    // value is expected to lose the leading I. when the trace is stripped.
    const std::vector<StateEntry> qualified = {
        {{"sut"}, {b("door", "I.Door:NoDoor"), StateQueued{"I.Door:NoDoor", "I.Door:NoDoor"}}}};
    const std::vector<StateEntry> shortened = {
        {{"sut"}, {b("door", "Door:NoDoor"), StateQueued{"I.Door:NoDoor", "I.Door:NoDoor"}}}};
    RenderedTrace trace;
    trace.start_state = qualified;
    trace.labels = {"I.Door:NoDoor"};
    trace.diagnostics = {"I.Door:NoDoor"};
    // The text is also put into the trail, the note, a text line, the labels and the diagnostics,
    // so that stripping anything but a state would show.
    RenderedStep s = step({"I.Door:NoDoor"}, "I.Door:NoDoor");
    s.state = qualified;
    s.lines = {StepLine::state_line(qualified), StepLine::line(StepLineKind::Text, "I.Door:NoDoor")};
    trace.steps = {s};
    strip_rendered_enum_qualifiers(trace);
    EXPECT_EQ(trace.start_state, shortened);
    EXPECT_EQ(trace.steps[0].state, shortened);
    EXPECT_EQ(trace.steps[0].lines[0].state, shortened);
    EXPECT_EQ(trace.steps[0].lines[1].text, "I.Door:NoDoor");
    EXPECT_EQ(trace.steps[0].trail, Labels{"I.Door:NoDoor"});
    EXPECT_EQ(trace.steps[0].note, "I.Door:NoDoor");
    EXPECT_EQ(trace.labels, Labels{"I.Door:NoDoor"});
    EXPECT_EQ(trace.diagnostics, Labels{"I.Door:NoDoor"});

    // A state shared by several lines, and by a holder outside the trace: every line is
    // stripped, the outside holder keeps its value.
    const SharedState held = qualified;
    RenderedStep shared_step = step({}, std::nullopt);
    shared_step.state = held;
    // The third line holds a state that is short already. It must come through unchanged, and it
    // stands between lines that share held, so a change of state in the middle is covered too.
    shared_step.lines = {StepLine::state_line(held), StepLine::state_line(held),
                         StepLine::state_line(SharedState(shortened)), StepLine::state_line(held)};
    RenderedTrace shared_trace;
    // The same step twice, so the state is held across steps as well as across the lines of one
    // step.
    shared_trace.steps = {shared_step, shared_step};
    strip_rendered_enum_qualifiers(shared_trace);
    for (const RenderedStep& done : shared_trace.steps) {
        EXPECT_EQ(done.state, shortened);
        for (const StepLine& line : done.lines)
            EXPECT_EQ(line.state, shortened);
    }
    EXPECT_EQ(held, qualified);

    // From a step on: the steps before it are left as they are (a caller that stripped them
    // already), the start state and the later steps are stripped.
    RenderedTrace from_second = trace;
    // trace was stripped above, so its start state has to be set back to the qualified form. s was
    // only copied into trace and still has its qualified state.
    from_second.start_state = qualified;
    from_second.steps = {s, s};
    // The second argument is the index of the first step to strip. Step 0 keeps I.Door:NoDoor,
    // step 1 loses the qualifier, and the start state is stripped whatever the index.
    strip_rendered_enum_qualifiers(from_second, 1);
    EXPECT_EQ(from_second.start_state, shortened);
    EXPECT_EQ(from_second.steps[0].state, qualified);
    EXPECT_EQ(from_second.steps[1].state, shortened);
    EXPECT_EQ(from_second.steps[1].lines[0].state, shortened);
}

} // namespace
} // namespace corvane::replay

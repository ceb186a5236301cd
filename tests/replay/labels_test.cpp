// Trace labels read against a model: splitting, recognition, hop kinds and half-arrow lines,
// the label lists, and the failure records.
#include "replay/labels.h"
#include "replay/records.h"
#include "replay/searches.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"
#include "support_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay {
namespace {

using testing::case_model;
using Parts = std::optional<std::pair<std::string, std::string>>;

// Copies both halves into strings so that the result compares directly with the expected Parts. A
// label that cannot be split stays an empty optional, distinct from a pair with empty halves.
Parts split(const model::ModelContext& ctx, std::string_view label) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return std::nullopt;
    return std::pair{std::string(parts->first), std::string(parts->second)};
}

// The cut is made at the first dot, so "p.ev.x" gives "p" and "ev.x". Without a dot, a component's
// label has no split, while an interface's label is given the port "client". Empty halves are
// accepted here; whether the names exist in the model is a separate question, which the
// recognition test asks.
TEST(TraceLabels, Splitting) {
    const model::ModelContext component = case_model("ports");
    const model::ModelContext interface = case_model("interface");
    struct Case {
        const model::ModelContext* ctx;
        const char* label;
        Parts want;
    };
    const Case cases[] = {
        {&component, "panel.press", std::pair{"panel", "press"}},
        {&component, "p.ev.x", std::pair{"p", "ev.x"}}, // the event keeps its dots
        {&component, "p.", std::pair{"p", ""}},
        {&component, ".e", std::pair{"", "e"}},
        {&component, "press", std::nullopt}, // a component's label needs its port
        {&component, "", std::nullopt},
        {&interface, "start", std::pair{"client", "start"}},
        {&interface, "", std::pair{"client", ""}},
        {&interface, "client.start", std::pair{"client", "start"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(*c.ctx, c.label), c.want) << c.label;
}

TEST(TraceLabels, Recognition) {
    model::ModelContext component = case_model("ports");
    // Adds one literal to the model's enum table and another to the table of the first slot, so
    // "panel.Known" and "panel.Slotted" exercise the two tables separately.
    testing::edit_core(component, [](model::ModelCore& core) {
        core.enum_types["Extra"] = {"Known"};
        core.slots[0].enum_types["Local"] = {"Slotted"};
    });
    const model::ModelContext interface = case_model("interface");
    struct Case {
        const model::ModelContext* ctx;
        const char* label;
        bool refused;
    };
    // Numbers are held to the signed 64-bit range, which is not symmetric: -9223372036854775808 is
    // the lowest value and passes, while 9223372036854775808 is one above the highest and is
    // refused. A sign needs at least one digit after it. The port is checked too, so "optional"
    // passes on panel but not on nowhere.
    const Case cases[] = {
        {&component, "panel.press", false},
        {&component, "panel.done", false}, // an out event of the port
        {&component, "panel.return", false},
        {&component, "panel.true", false},
        {&component, "panel.false", false},
        {&component, "panel.42", false},
        {&component, "panel.+42", false},
        {&component, "panel.-42", false},
        {&component, "panel.-9223372036854775808", false},
        {&component, "panel.9223372036854775808", true}, // beyond 64 bits
        {&component, "panel.+", true},
        {&component, "panel.-", true},
        {&component, "panel.Mode:On", false},
        {&component, "panel.<flush>", false},
        {&component, "panel.Known", false},   // a literal of the model's enum table
        {&component, "panel.Slotted", false}, // a name of an instance's table
        {&component, "panel.optional", false},   // a port's modal steps, which its LTS shows
        {&component, "panel.inevitable", false},
        {&component, "nowhere.optional", true},
        {&component, "panel.nothing", true},
        {&component, "panel.", true},
        {&component, "nowhere.press", true},
        {&component, "press", true},
        {&interface, "start", false},
        {&interface, "optional", false},
        {&interface, "inevitable", false},
        {&interface, "client.start", true}, // an interface's labels carry no port
        {&interface, "nothing", true},
    };
    // A true result means the label is refused, so a caller must not read it as success. Splitting
    // alone does not decide this: "client.start" splits on an interface and is still refused.
    for (const Case& c : cases)
        EXPECT_EQ(classify_label_event(*c.ctx, c.label), c.refused) << c.label;
}

// The hop kind and the five yes-or-no questions are checked on the same label, so that they cannot
// drift apart. The questions overlap: "panel.done" answers yes to three of them, "panel.press" to
// none.
TEST(TraceLabels, HopKinds) {
    model::ModelContext ctx = case_model("ports");
    struct Case {
        const char* label;
        HopKind kind;
        bool requires_in, requires_return, provides_out, provides_reply_or_out, port_events;
    };
    // The kind depends on the side of the port as well as on the event: "return" is a reply on the
    // provided panel but a return on the required sensor, where "<flush>" counts as a return as
    // well. A label whose port is unknown, or which has no port, falls to Other and answers no
    // throughout.
    const Case cases[] = {
        {"panel.press", HopKind::ProvidesIn, false, false, false, false, false},
        {"panel.done", HopKind::ProvidesOut, false, false, true, true, true},
        {"panel.return", HopKind::ProvidesReply, false, false, false, true, true},
        {"sensor.enable", HopKind::RequiresCallOut, true, false, false, false, true},
        {"sensor.fired", HopKind::RequiresOut, false, false, false, false, true},
        {"sensor.return", HopKind::RequiresReturn, false, true, false, false, false},
        {"sensor.<flush>", HopKind::RequiresReturn, false, true, false, false, false},
        {"__x.done", HopKind::Other, false, false, false, false, false},
        {"nowhere.done", HopKind::Other, false, false, false, false, false},
        {"done", HopKind::Other, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Names the label in the message of each check below, as they would otherwise not show
        // which case failed.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(label_hop_kind(ctx, c.label), c.kind);
        EXPECT_EQ(label_is_requires_in(ctx, c.label), c.requires_in);
        EXPECT_EQ(label_is_requires_return(ctx, c.label), c.requires_return);
        EXPECT_EQ(label_is_provides_out(ctx, c.label), c.provides_out);
        EXPECT_EQ(label_is_provides_reply_or_out(ctx, c.label), c.provides_reply_or_out);
        EXPECT_EQ(label_matches_port_events(ctx, c.label), c.port_events);
    }
    // Parts come back only for an out event of a required port. "sensor.enable" is on the same
    // port but goes in, so it yields nothing.
    EXPECT_EQ(requires_out_label_parts(ctx, "sensor.fired"),
              (std::optional<std::pair<std::string, std::string>>{{"sensor", "fired"}}));
    EXPECT_EQ(requires_out_label_parts(ctx, "sensor.enable"), std::nullopt);

    // A name declared both in and out is an in event.
    testing::edit_core(ctx, [](model::ModelCore& core) {
        // The port already has "press" as an in event, so this appended out event makes the name
        // ambiguous. Looking the port up with at() throws if the model has no panel, instead of
        // adding an entry.
        frontend::syntax::Event out;
        out.name = "press";
        out.direction = frontend::syntax::EventDirection::Out;
        core.ports[core.port_index.at("panel")].events.push_back(out);
    });
    EXPECT_EQ(label_hop_kind(ctx, "panel.press"), HopKind::ProvidesIn);
    // The out question must follow the same precedence as the hop kind, or one label would count
    // as both a call in and an out event.
    EXPECT_FALSE(label_is_provides_out(ctx, "panel.press"));
}

StepLine line(StepLineKind kind, const char* text) {
    return StepLine::line(kind, text);
}

// A label yields two half-arrows, first where it leaves and then where it arrives. Calls are drawn
// forward, replies and out events back, and "<external>" marks the end outside the model.
TEST(TraceLabels, HalfArrowLines) {
    const model::ModelContext component = case_model("ports");
    const model::ModelContext interface = case_model("interface");
    const model::ModelContext system = case_model("system");
    using K = StepLineKind;
    struct Case {
        const model::ModelContext* ctx;
        const char* label;
        std::vector<StepLine> lines;
    };
    // The side of the port decides which end is external: "panel.press" comes from outside,
    // whereas "sensor.enable" leaves the component. "sensor.fired" does not arrive at a port but
    // ends in the queue of "sut", so its second line names the instance alone.
    const Case cases[] = {
        {&component,
         "panel.press",
         {line(K::ForwardFrom, "<external>.panel.press"), line(K::ForwardTo, "sut.panel.press")}},
        {&component,
         "sensor.enable",
         {line(K::ForwardFrom, "sut.sensor.enable"),
          line(K::ForwardTo, "<external>.sensor.enable")}},
        {&component,
         "panel.done",
         {line(K::BackFrom, "sut.panel.done"), line(K::BackTo, "<external>.panel.done")}},
        {&component,
         "panel.return",
         {line(K::BackFrom, "sut.panel.return"), line(K::BackTo, "<external>.panel.return")}},
        {&component,
         "sensor.return",
         {line(K::BackFrom, "<external>.sensor.return"), line(K::BackTo, "sut.sensor.return")}},
        {&component,
         "sensor.fired",
         {line(K::BackFrom, "<external>.sensor.fired"), line(K::IntoQueue, "sut")}},
        {&interface,
         "start",
         {line(K::ForwardFrom, "<external>.start"), line(K::ForwardTo, "sut.start")}},
        // A system's outer port is drawn at the inner port it is bound to.
        {&system,
         "top.go",
         {line(K::ForwardFrom, "<external>.top.go"), line(K::ForwardTo, "sut.a.p.go")}},
    };
    for (const Case& c : cases) {
        // The line put in beforehand shows that the function appends to the caller's list. It is
        // erased before the comparison, which would fail if the list had been cleared or written
        // from the front.
        std::vector<StepLine> lines{line(K::Text, "before")};
        // An empty optional is the successful outcome, since the returned value is a failure.
        EXPECT_EQ(label_instance_path(*c.ctx, c.label, lines).has_value(), false) << c.label;
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.lines) << c.label;
    }

    struct Refused {
        const char* label;
        const char* message;
    };
    // There are two ways to be refused: the label has no port to split off, or it splits but names
    // a port the component lacks. The messages differ accordingly.
    for (const Refused& r : {Refused{"press", "unparseable label press"},
                             Refused{"nowhere.x", "unknown port nowhere in label nowhere.x"}}) {
        std::vector<StepLine> lines;
        std::optional<RenderFailure> failure = label_instance_path(component, r.label, lines);
        // Has to stop the test on a missing failure, because the checks below dereference it.
        ASSERT_TRUE(failure) << r.label;
        EXPECT_EQ(failure->message, r.message);
        EXPECT_EQ(failure->detail, FailureDetail(std::string(r.message)));
        EXPECT_TRUE(failure->alternatives.empty());
        EXPECT_FALSE(failure->mid_rtc);
        // A refused label leaves the list untouched, so a caller has no half-drawn arrow to
        // remove.
        EXPECT_TRUE(lines.empty()) << r.label;
    }

    // The second half of the journey of "sensor.fired": the label's own lines end in the queue of
    // "sut", and dispatch starts from that queue and arrives at the port.
    std::vector<StepLine> lines;
    queue_dispatch_lines(component, "sensor", "fired", lines);
    EXPECT_EQ(lines, (std::vector<StepLine>{line(K::FromQueue, "sut"),
                                            line(K::BackTo, "sut.sensor.fired")}));
}

TEST(TraceLabels, SutInstanceName) {
    EXPECT_EQ(lookup_system_instances(case_model("ports")), "sut");
    EXPECT_EQ(lookup_system_instances(case_model("interface")), "sut");
    // The first instance with a behaviour, whatever the lifelines' order.
    EXPECT_EQ(lookup_system_instances(case_model("system")), "sut.b");
}

// The transition errors are a subset of the verdicts. The four stop verdicts end a trace without
// being errors of a transition, so code that asks only the narrower question misses them.
TEST(TraceLabels, VerdictAndErrorLabels) {
    const std::vector<std::string> errors = {
        "<illegal>",        "<queue-full>",     "<range-error>",       "<second-reply>",
        "<missing-reply>",  "<non-compliance>", "<explicit-illegal>", "<declarative-illegal>"};
    const std::vector<std::string> stop_verdicts = {"<deadlock>", "<livelock>", "<invariant>",
                                                    "<non-deterministic>"};
    for (const std::string& l : errors) {
        EXPECT_TRUE(is_transition_error_label(l)) << l;
        EXPECT_TRUE(is_verdict_label(l)) << l;
    }
    for (const std::string& l : stop_verdicts) {
        EXPECT_FALSE(is_transition_error_label(l)) << l;
        EXPECT_TRUE(is_verdict_label(l)) << l;
    }
    // Labels are matched whole and with their case: a blank at either end, a capital, a missing
    // bracket or a longer name is enough to fail. Angle brackets alone do not make a verdict, as
    // "<match>" and "<loop>" show.
    for (const char* l : {"<non-compliance-crossport>", "<deadlock> ", " <illegal>",
                          "<Deadlock>", "deadlock", "<illegal>x", "<match>", "<loop>", ""}) {
        EXPECT_FALSE(is_transition_error_label(l)) << l;
        EXPECT_FALSE(is_verdict_label(l)) << l;
    }
}

// Position in the list decides, not the kind of label: whichever of an error or "<loop>" comes
// first is returned. "<loop>" counts here although it is no verdict, while "<flush>" is passed
// over.
TEST(TraceLabels, FirstIllegalOrLoop) {
    struct Case {
        std::vector<std::string_view> labels;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{"p.a", "<loop>", "<illegal>"}, "<loop>"},
        {{"p.a", "<range-error>", "<loop>"}, "<range-error>"},
        {{"tau", "p.a", "<flush>"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_illegal_or_loop_label(c.labels), c.want);
}

TEST(TraceLabels, SlotNamePairsAreTheInstanceQueue) {
    model::ModelContext ctx = case_model("ports");
    const std::vector<std::pair<std::string, std::string>> pairs = {{"sensor", "fired"},
                                                                    {"sensor", "idle"}};
    // The pairs become queue entries in the order given, and they are shown after the instance's
    // variables.
    set_slot_name_pairs(ctx, pairs);
    const std::vector<StateEntry> shown = visible_state(ctx);
    // Stops the test before the second entry is indexed if the state has another shape.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].vars, (std::vector<StateVar>{StateBinding{"seen", "false"},
                                                    StateQueued{"sensor", "fired"},
                                                    StateQueued{"sensor", "idle"}}));
    // An empty list clears the queue, so the call replaces what was queued and does not add to it.
    // The variable "seen" is left as it was.
    set_slot_name_pairs(ctx, {});
    EXPECT_EQ(visible_state(ctx)[1].vars, (std::vector<StateVar>{StateBinding{"seen", "false"}}));
}

// The three builders fill message and detail with the same text and leave the alternatives empty;
// only the mid_rtc builder sets the flag.
TEST(Records, FailureBuildersAndRoleWords) {
    struct Case {
        RenderFailure failure;
        bool mid_rtc;
    };
    const Case cases[] = {
        {render_failure_from_str("a"), false},
        {render_failure_from_string("a"), false},
        {render_failure_mid_rtc("a"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure.message, "a");
        EXPECT_EQ(c.failure.detail, FailureDetail(std::string("a")));
        EXPECT_TRUE(c.failure.alternatives.empty());
        EXPECT_EQ(c.failure.mid_rtc, c.mid_rtc);
    }
    const std::pair<LifelineRole, const char*> words[] = {
        {LifelineRole::Provides, "provides"},   {LifelineRole::Requires, "requires"},
        {LifelineRole::Component, "component"}, {LifelineRole::System, "system"},
        {LifelineRole::Interface, "interface"}, {LifelineRole::Foreign, "foreign"},
    };
    for (const auto& [role, word] : words)
        EXPECT_EQ(lifeline_role_word(role), word);
    // Pins the number behind the role, so a change to the enum that shifts it fails here.
    EXPECT_EQ(static_cast<int>(LifelineRole::Foreign), 5);
    // The half-arrow kinds are the model's.
    EXPECT_EQ(StepLine::from_half_arrow(model::HalfArrowLine{3, "x"}),
              StepLine::line(StepLineKind::BackTo, "x"));
}

} // namespace
} // namespace corvane::replay

/*
 * Checks which instance states visible_state lists for a context, in what order, and how names and
 * values are written. The tests load a model, in some cases edit the context or its core, and
 * compare the whole list of entries, so a changed order fails as well as a changed value. The
 * value texts, the hidden names and the entry of a single port are also tested on their own,
 * through format_state_value, is_hidden_name and port_instance_state. Components come first, then
 * systems, where the variables of bound ports show under the instance that uses them.
 */
#include "replay/visible_state.h"

#include "model/core.h"
#include "support_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

model::ModelContext controller(const std::string& name = "Controller") {
    return testing::load_model("examples/alarm/controller.tvn", name);
}

// The return type is StateVar, so the result can share a vector with StateQueued entries.
StateVar bound(const char* name, const char* value) {
    return StateBinding{name, value};
}

// Provides ports first, then the component, then the requires ports; an interface's own enum
// shows without the interface's name.
TEST(VisibleState, ComponentOrderAndPortEnums) {
    const model::ModelContext ctx = controller();
    const std::vector<StateEntry> want = {
        {{"alarm"}, {StateBinding{"state", "State:Idle"}}},
        {{"sut"}, {StateBinding{"armed", "false"}}},
        {{"sensor"}, {StateBinding{"active", "false"}}},
        {{"siren"}, {StateBinding{"loud", "false"}}},
    };
    EXPECT_EQ(visible_state(ctx), want);
}

TEST(VisibleState, AMissingPortHasNoVariables) {
    const model::ModelContext ctx = controller();
    // An unknown port still gives an entry with its path; it is neither an error nor left out.
    EXPECT_EQ(port_instance_state(ctx, "nope"), (StateEntry{{"nope"}, {}}));
}

TEST(VisibleState, ValueTexts) {
    const model::ModelContext ctx = controller();
    const model::ModelCore& core = ctx.model();
    // The names are interned directly and need not be declared by the model, so a row can try a
    // type the file does not have. The literal is red throughout; only the type varies.
    auto literal = [&](const char* type) {
        return model::ModelValue::enumeration(core.intern(type), core.intern("red"));
    };
    struct Case {
        const char* what;
        model::ModelValue value;
        const char* want;
    };
    // The loaded model is Controller. Its name is dropped from the type wherever it stands as a
    // segment in these rows: Controller.Sub.Color becomes Sub.Color, and Other.Controller.Color
    // becomes Other.Color.
    const std::vector<Case> cases = {
        {"the model's own scope is dropped", literal("Controller.Sub.Color"), "Sub.Color:red"},
        {"a one-segment type", literal("Color"), "Color:red"},
        {"a model declaration's name is dropped", literal("Other.Controller.Color"),
         "Other.Color:red"},
        {"an integer", model::ModelValue::integer(42), "42"},
        {"a bool", model::ModelValue::boolean(true), "true"},
        {"void", model::ModelValue(), "void"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_state_value(ctx, c.value), c.want) << c.what;
}

TEST(VisibleState, HiddenNames) {
    // The hidden names begin with __, tvn_tmp or $. The names in the second loop miss by little:
    // one underscore, tvn_tm one letter short, a $ at the end, and the empty name.
    for (const char* name : {"__t", "tvn_tmp2", "tvn_tmp", "$v"})
        EXPECT_TRUE(is_hidden_name(name)) << name;
    for (const char* name : {"_t", "tvn_tm", "v$", ""})
        EXPECT_FALSE(is_hidden_name(name)) << name;
}

// The cases that change a visible state, one row each, over a component with hidden and shown
// names, enums of a port and of its own, and local names its behaviour declares.
TEST(VisibleState, TheCasesThatChangeTheResult) {
    using Edit = std::function<void(model::ModelContext&)>;
    struct Row {
        const char* what;
        Edit edit;
        // The outer scope comes first and the inner one last. In the row with two scopes the
        // second list is therefore written first, as third, second, seen, and then the first list,
        // as first, zz.
        std::vector<LocalScope> locals;
        std::vector<StateEntry> want;
    };
    const StateEntry panel{{"panel"}, {bound("mode", "Mode:Off")}};
    const StateEntry lamp{{"lamp"}, {bound("mode", "Mode:Off")}};
    // What the component shows when nothing is edited. _t and tvn_tm come close to the hidden
    // prefixes and still have to appear.
    const std::vector<StateVar> own = {bound("_t", "true"), bound("tvn_tm", "false"),
                                       bound("color", "Color:Green")};
    // front is taken by value and extended, so own itself stays unchanged for the other rows. The
    // rows use it to put variables either before or after own.
    auto with = [](std::vector<StateVar> front, const std::vector<StateVar>& back) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    // Only names change, values stay in place: index 0 was _t and becomes ghost, which is not
    // declared and disappears; index 1 was tvn_tm, so a.b shows its false.
    auto rename_slot_vars = [](model::ModelContext& ctx) {
        testing::edit_core(ctx, [](model::ModelCore& core) {
            core.slots[0].var_names[0] = core.intern("ghost");
            core.slots[0].var_names[1] = core.intern("a.b");
        });
    };
    auto text = [](model::ModelContext& ctx, const char* t) { return ctx.model().intern(t); };
    const std::vector<Row> rows = {
        {"names beginning __ or tvn_tmp hide; the port's enum drops its interface",
         [](model::ModelContext&) {},
         {},
         {panel, {{"sut"}, own}, lamp}},
        {"an undeclared variable is left out, a dotted one shown",
         rename_slot_vars,
         {},
         {panel, {{"sut"}, {bound("a.b", "false"), bound("color", "Color:Green")}}, lamp}},
        {"the instance's queue shows after its variables; an external port's queue does not",
         [&](model::ModelContext& ctx) {
             // The pending call of instance 0 is the one expected to show, as lamp, lit. The queue
             // added next, with lamp, press, must leave no trace in the result.
             ctx.pending[0].push_back(
                 model::PendingCall{text(ctx, "lamp"), text(ctx, "lit"), std::nullopt});
             ctx.queues.push_back(model::PortQueue{
                 text(ctx, "lamp"), {model::QueueEntry{text(ctx, "lamp"), text(ctx, "press")}}});
         },
         {},
         {panel, {{"sut"}, with(own, {StateQueued{"lamp", "lit"}})}, lamp}},
        {"a port's enum of a type that only begins with the interface's name keeps it",
         [](model::ModelContext& ctx) {
             // IPanelX.Mode begins with the letters of IPanel but not with IPanel and a dot, so
             // the qualifier has to stay. A bare prefix comparison would cut it wrongly.
             testing::set_port_var(ctx, "panel", "mode",
                                   testing::literal(ctx, "IPanelX.Mode", "On"));
         },
         {},
         {{{"panel"}, {bound("mode", "IPanelX.Mode:On")}}, {{"sut"}, own}, lamp}},
        {"a port missing from the map shows without variables",
         [](model::ModelContext& ctx) {
             testing::edit_core(ctx, [](model::ModelCore& core) { core.port_index.erase("lamp"); });
         },
         {},
         {panel, {{"sut"}, own}, {{"lamp"}, {}}}},
        {"an empty port map leaves every port without variables",
         [](model::ModelContext& ctx) {
             testing::edit_core(ctx, [](model::ModelCore& core) { core.port_index.clear(); });
         },
         {},
         {{{"panel"}, {}}, {{"sut"}, own}, {{"lamp"}, {}}}},
        // The inner scope first; in a scope the later declared first, then the undeclared in
        // the scope's order; hidden names, void and data values left out.
        {"local scopes go before the variables",
         [](model::ModelContext&) {},
         {{{"first", model::ModelValue::boolean(true)},
           {"zz", model::ModelValue::integer(5)},
           {"__h", model::ModelValue::boolean(true)},
           {"v", model::ModelValue()}},
          {{"seen", model::ModelValue::boolean(true)},
           {"second", model::ModelValue::boolean(false)},
           {"data", model::ModelValue::external(0)},
           {"third", model::ModelValue::boolean(true)}}},
         {panel,
          {{"sut"},
           with({bound("third", "true"), bound("second", "false"), bound("seen", "true"),
                 bound("first", "true"), bound("zz", "5")},
                own)},
          lamp}},
        {"local scopes go after the dotted variables",
         rename_slot_vars,
         {{{"first", model::ModelValue::boolean(true)}}},
         {panel,
          {{"sut"}, {bound("a.b", "false"), bound("first", "true"), bound("color", "Color:Green")}},
          lamp}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Loaded again for each row, since the edits replace the core, push to queues or set
        // variables of the context they are given.
        model::ModelContext ctx = testing::load_model("tests/replay/fixtures/panel.tvn", "Panel");
        row.edit(ctx);
        EXPECT_EQ(visible_state(ctx, row.locals), row.want);
    }
}

// A system: its provides ports, then the instances whose declarations have a behaviour, each
// with the variables of the ports its own ports are bound to.
TEST(VisibleState, SystemInstances) {
    const StateEntry alarm{{"alarm"}, {bound("state", "State:Idle")}};
    {
        SCOPED_TRACE("instances without behaviour are skipped");
        const model::ModelContext ctx = testing::load_model("examples/alarm/house.tvn", "House");
        // Under an instance a bound port's enum keeps its interface, IAlarm.State:Idle, while the
        // entry of the port itself shows State:Idle.
        EXPECT_EQ(visible_state(ctx),
                  (std::vector<StateEntry>{
                      alarm,
                      {{"sut", "controller"},
                       {bound("alarm.state", "IAlarm.State:Idle"), bound("sensor.active", "false"),
                        bound("siren.loud", "false"), bound("armed", "false")}}}));
    }
    {
        SCOPED_TRACE("an instance of an unknown declaration is shown, and binds nothing");
        model::ModelContext ctx = testing::load_model("examples/alarm/house.tvn", "House");
        // Slot 1 is the hall instance. With an unknown declaration it is no longer skipped and
        // shows without variables, and sensor.active, which came through the binding to it, is
        // gone from the controller's entry.
        testing::edit_core(ctx, [](model::ModelCore& core) { core.slots[1].component_name = "Nowhere"; });
        EXPECT_EQ(visible_state(ctx), (std::vector<StateEntry>{
                                          alarm,
                                          {{"sut", "controller"},
                                           {bound("alarm.state", "IAlarm.State:Idle"),
                                            bound("siren.loud", "false"), bound("armed", "false")}},
                                          {{"sut", "hall"}, {}}}));
    }
}

} // namespace
} // namespace corvane::replay

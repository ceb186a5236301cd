// The values a leading state entry imposes on the leaves of the relay system.
#include "replay/cascade/detail/assertions.h"

#include "relay_fixture.h"
#include "model/core.h"
#include "model/state.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace corvane::replay::cascade {
namespace {

using testing::relay_state;

// The text of the first present variable `name` of the leaf's start record.
std::string slot_value(CascadeState& state, const std::string& leaf, const std::string& name) {
    model::ModelContext ctx = state.leaf_contexts.at(leaf);
    model::restore_model_state(ctx, state.leaf_states.at(leaf).view());
    const model::ModelCore& core = ctx.model();
    const auto index = core.slot_var_index(0, core.intern(name));
    return model::value_text(*core.pool, ctx.slot_vars(0)[*index]);
}

// The text of the phase of the leaf port's node in the start record.
std::string port_phase(CascadeState& state, const std::string& leaf, const std::string& port) {
    const model::ModelContext& ctx = state.leaf_contexts.at(leaf);
    const model::PortIndex p = replay::testing::port_of(ctx, port);
    const auto& lts = *ctx.model().ports[p].automaton;
    return std::string(
        ctx.model().text(lts.vars(state.leaf_states.at(leaf).words[p])[0].enum_literal()));
}

bool shows(const std::vector<StateEntry>& visible, const std::string& name,
           const std::string& value) {
    for (const StateEntry& e : visible)
        for (const StateVar& v : e.vars)
            if (const auto* b = std::get_if<StateBinding>(&v);
                b && b->name == name && b->value == value)
                return true;
    return false;
}

TEST(StateAssertions, ComponentVariablesTakeTheAssertedValues) {
    CascadeState state = relay_state({{"sut", "front"}});
    auto failure = detail::state_assertions(
        state, {{"front", {{"count", "+5"}, {"mode", "Mode:Eager"}, {"count", "6"}}}}, nullptr);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(slot_value(state, "front", "count"), "6");
    EXPECT_EQ(slot_value(state, "front", "mode"), "Mode:Eager");
    EXPECT_TRUE(shows(state.leaf_visible["front"], "count", "6"));
    ASSERT_EQ(state.records.size(), 2u);
    EXPECT_EQ(state.records[0], state.records[1]);
    EXPECT_EQ(state.records[0].kind, StepLineKind::State);
}

TEST(StateAssertions, ProvidesInterfaceVariablesChooseANodeAndCrossTheBinding) {
    CascadeState state = relay_state();
    ASSERT_FALSE(detail::state_assertions(state, {{"back", {{"phase", "Phase:Busy"}}}}, nullptr));
    EXPECT_EQ(port_phase(state, "back", "work"), "Busy");
    // The front's requires port bound to it follows.
    EXPECT_EQ(port_phase(state, "front", "back"), "Busy");
    EXPECT_EQ(port_phase(state, "front", "work"), "Idle");
}

TEST(StateAssertions, OuterPortGroups) {
    CascadeState state = relay_state();
    ASSERT_FALSE(
        detail::state_assertions(state, {{"@port:work", {{"phase", "Phase:Busy"}}}}, nullptr));
    EXPECT_EQ(port_phase(state, "front", "work"), "Busy");
}

TEST(StateAssertions, Failures) {
    const std::string work_index =
        std::to_string(replay::testing::port_of(relay_state().leaf_contexts.at("front"), "work"));
    const std::vector<std::pair<detail::StateGroup, std::string>> cases = {
        {{"@port:nowhere", {{"x", "1"}}}, "state assertion: outer port nowhere unbound"},
        {{"@port:work", {{"phase", "Phase:Gone"}}},
         R"(state assertion: no iface node of work matches [("phase", "Phase:Gone")])"},
        {{"front", {{"phase", "Phase:Gone"}}},
         "state assertion: no iface node of leaf front port " + work_index +
             R"( matches [("phase", "Phase:Gone")])"},
        {{"front", {{"count", "x"}}}, "state assertion: unsupported value x for count"},
        {{"front", {{"seen", "1"}}}, "state assertion: unsupported value 1 for seen"},
    };
    for (const auto& [group, message] : cases) {
        CascadeState state = relay_state();
        auto failure = detail::state_assertions(state, {group}, nullptr);
        ASSERT_TRUE(failure) << message;
        EXPECT_EQ(failure->message, message);
        EXPECT_TRUE(state.records.empty());
    }
}

TEST(StateAssertions, UnknownNamesAreSkippedAndWarnedOnlyWhenAsked) {
    CascadeState state = relay_state();
    ASSERT_FALSE(detail::state_assertions(
        state, {{"front", {{"ghost", "1"}}}, {"nobody", {{"x", "1"}}}}, nullptr));
    std::FILE* warn = std::tmpfile();
    ASSERT_TRUE(warn);
    ASSERT_FALSE(detail::state_assertions(state, {{"front", {{"ghost", "1"}}}}, warn));
    std::rewind(warn);
    char buf[512] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, warn);
    std::fclose(warn);
    EXPECT_EQ(std::string(buf, n),
              "render::engine: state assertion: skipping ghost (= 1) in leaf front: matches no "
              "comp var or provides-iface var\n");
}

} // namespace
} // namespace corvane::replay::cascade

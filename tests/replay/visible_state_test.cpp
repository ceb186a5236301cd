#include "replay/visible_state.h"

#include "load/loader.h"
#include "model/build.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::replay {
namespace {

model::ModelContext controller(const std::string& name = "Controller") {
    load::LoadOptions options;
    options.model_path =
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/alarm/controller.tvn").string();
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    EXPECT_TRUE(loaded.ok());
    lib::Result<model::ModelContext> ctx =
        model::select_model(*loaded, name, options.model_path, {});
    EXPECT_TRUE(ctx.ok());
    return std::move(*ctx);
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
    EXPECT_EQ(port_instance_state(ctx, "nope"), (StateEntry{{"nope"}, {}}));
}

TEST(VisibleState, ValueTexts) {
    const model::ModelContext ctx = controller();
    const model::ModelCore& core = ctx.model();
    auto literal = [&](const char* type) {
        return model::ModelValue::enumeration(core.intern(type), core.intern("red"));
    };
    struct Case {
        const char* what;
        model::ModelValue value;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"the model's own scope is dropped", literal("Controller.Sub.Color"), "Sub.Color:red"},
        {"a one-segment type", literal("Color"), "Color:red"},
        {"a model declaration's name is dropped", literal("Other.Controller.Color"),
         "Other.Color:red"},
        {"an integer", model::ModelValue::integer(42), "42"},
        {"a bool", model::ModelValue::boolean(true), "true"},
        {"void", model::ModelValue::void_value(), "void"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_state_value(ctx, c.value), c.want) << c.what;
}

TEST(VisibleState, HiddenNames) {
    for (const char* name : {"__t", "tvn_tmp2", "tvn_tmp", "$v"})
        EXPECT_TRUE(is_hidden_name(name)) << name;
    for (const char* name : {"_t", "tvn_tm", "v$", ""})
        EXPECT_FALSE(is_hidden_name(name)) << name;
}

} // namespace
} // namespace corvane::replay

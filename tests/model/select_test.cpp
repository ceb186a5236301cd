// Model selection: names against the component and interface tables, the settings a command
// hands over, and the refusals.
#include "model_fixture.h"

#include <gtest/gtest.h>

namespace corvane::model::testing {
namespace {

// The names of the fixture clash on purpose (a component and an interface named B), which the
// declaration checks refuse; selection works on the names alone, so the checks are skipped.
load::LoadedModel load_select_fixture() {
    return load_file(fixture("select.tvn"), true);
}

struct Selection : ::testing::Test {
    load::LoadedModel model = load_select_fixture();

    std::string select(const std::string& name) {
        auto built = build_model_context(model.file, name, BuildOptions{});
        if (!built)
            return built.error().message;
        const ModelCore& core = *built->core;
        return core.model_decl.name + (core.is_interface ? " (interface)" : "");
    }
};

TEST_F(Selection, NamesChooseComponentsBeforeInterfaces) {
    const std::string all = "available models: AB, B, Solo, ns.B, other.B, other.Lone, other.Only";
    struct Row {
        const char* name;
        std::string want;
    };
    const Row rows[] = {
        // An exact component key wins; a suffix needs the ".".
        {"ns.B", "ns.B"},
        {"AB", "AB"},
        // Two components end in ".B": ambiguous, although an interface is named exactly B.
        {"B", "error: ambiguous model name: \"B\"\n" + all},
        {"Lone", "other.Lone"},
        // One interface matches: it becomes the client component.
        {"Only", "other.Only (interface)"},
        {"Solo", "Solo (interface)"},
        {"Nope", "error: no such model: \"Nope\"\n" + all},
        {"", "other.Lone"}, // the last component in depth-first order
    };
    for (const Row& r : rows)
        EXPECT_EQ(select(r.name), r.want) << r.name;
}

TEST(SelectionSettings, CommandSettingsReachTheContext) {
    load::LoadedModel m = load_select_fixture();
    load::ContextSettings settings;
    settings.queue_size = 7;
    settings.early_stop = true;
    settings.compress_leaves = false;
    auto ctx = select_model(m, "ns.B", "m.tvn", settings);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->model_path, "m.tvn");
    EXPECT_EQ(ctx->queue_size, 7u);
    EXPECT_EQ(ctx->queue_size_defer, 2u);
    EXPECT_EQ(ctx->queue_size_external, 1u);
    EXPECT_EQ(ctx->threads, 1u);
    EXPECT_TRUE(ctx->early_stop);
    EXPECT_FALSE(ctx->compress_leaves);
    settings.threads = 4;
    EXPECT_EQ(select_model(m, "ns.B", "m.tvn", settings)->threads, 4u);
    // A file without models names nothing to choose from.
    load::LoadedModel empty = load_file(fixture("no_models.tvn"));
    auto none = build_model_context(empty.file, "X", BuildOptions{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (lib::Error{"error: no such model: \"X\"", 1}));
    // Nor is there a default to take: the file is named.
    auto no_default = select_model(empty, "", "dir/empty.tvn", settings);
    ASSERT_FALSE(no_default);
    EXPECT_EQ(no_default.error(),
              (lib::Error{"error: no component or interface found in \"dir/empty.tvn\"", 1}));
}

} // namespace
} // namespace corvane::model::testing

#include "compose/dump.h"
#include "compose/flatten.h"
#include "compose_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane::compose {
namespace {

using corvane::test::source_path;

// The developer's switch, read once from the process's environment.
using corvane::test::update_goldens;

// The text of `model_name` built below the model selection, with the checks skipped: the
// selection stops a system whose bindings the checks refuse (a port bound twice or to nothing),
// which leaves the composer's own routing of such bindings to be tested here.
lib::Result<std::string> dump_unselected(const load::LoadOptions& options,
                                         const std::string& model_name) {
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    if (!loaded)
        return loaded.error();
    model::BuildResult built = model::build_model_context(loaded->file, model_name, {});
    if (!built)
        return built.error();
    built->model_path = options.model_path;
    lib::Result<std::optional<FlatSystem>> flat =
        flatten_system(*built, loaded->file, model::BuildOptions{});
    if (!flat)
        return flat.error();
    if (!*flat)
        return std::string("flat system: none\n");
    lib::Result<LeafCache> cache = build_leaf_cache(**flat, LeafCacheOptions{});
    return describe_flat_system(**flat, cache ? &*cache : nullptr);
}

// Every fixture of flatten/ through compose_dump's text: its first line holds the tool's options
// ("// compose_dump: [-p] -m MODEL"), or says that the model is built with the checks skipped
// below the selection ("// unselected: -m MODEL"); its .txt file holds the expected output.
TEST(FlattenGolden, EveryFixture) {
    const std::filesystem::path dir = source_path("tests/compose/flatten");
    const std::vector<std::string> cases = corvane::test::model_fixtures(dir);
    ASSERT_FALSE(cases.empty());
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        const std::filesystem::path model = dir / (name + ".tvn");
        std::istringstream first(corvane::test::read_text(model));
        std::string header;
        std::getline(first, header);
        std::istringstream args(header);
        std::string word;
        args >> word >> word;
        const bool unselected = word == "unselected:";
        ASSERT_TRUE(unselected || word == "compose_dump:") << word;
        load::LoadOptions options;
        options.skip_checks = unselected;
        options.model_path = model.string();
        std::string model_name;
        while (args >> word) {
            if (word == "-p")
                options.skip_checks = true;
            else if (word == "-m")
                args >> model_name;
            else
                FAIL() << "unknown option " << word;
        }
        lib::Result<std::string> text =
            unselected ? dump_unselected(options, model_name)
                       : dump_model(options, model_name, model::BuildOptions{});
        ASSERT_TRUE(text.ok()) << text.error().message;
        corvane::test::expect_golden(dir / (name + ".txt"), *text, update_goldens);
    }
}

// The fixtures built below the selection are stopped there on the commands' road, at the first
// binding fault the checks find in what the model is built of, in their words.
TEST(Flatten, UnselectedFixturesStopAtTheSelection) {
    struct Row {
        const char* fixture;
        const char* model;
        const char* fault; // after the file name
    };
    const Row rows[] = {
        {"routes", "Routes", ":43:5: error: port `next' is bound more than once"},
        // The nested system's faults come first, as it is declared first.
        {"junctions", "Junctions", ":25:5: error: port `two' is bound more than once"},
        {"unreached", "Attic", ":18:3: error: port `free' of type `IWire' not bound"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fixture);
        load::LoadOptions options;
        options.model_path = source_path(fmt::format("tests/compose/flatten/{}.tvn", r.fixture));
        options.skip_checks = true;
        lib::Result<std::string> text = dump_model(options, r.model, model::BuildOptions{});
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().message, options.model_path + r.fault);
        EXPECT_EQ(text.error().exit_code, 1);
    }
}

// Leaf contexts run with the system's model path and queue bounds; the rest of their switches
// are those of a fresh context.
TEST(Flatten, LeavesTakeTheSystemsPathAndQueueBounds) {
    load::ContextSettings settings;
    settings.queue_size = 5;
    settings.queue_size_defer = 4;
    settings.queue_size_external = 2;
    auto f = testing::flatten_file(source_path("tests/compose/flatten/nested.tvn"), "House",
                                   settings);
    ASSERT_TRUE(f->flat.has_value());
    ASSERT_EQ(f->flat->leaves.size(), 2u);
    for (const auto& [path, leaf] : f->flat->leaves) {
        SCOPED_TRACE(path);
        EXPECT_EQ(leaf.context.model_path, f->system->model_path);
        EXPECT_EQ(leaf.context.queue_size, 5u);
        EXPECT_EQ(leaf.context.queue_size_defer, 4u);
        EXPECT_EQ(leaf.context.queue_size_external, 2u);
        EXPECT_FALSE(leaf.context.model().is_system);
        EXPECT_EQ(leaf.initial_state, model::capture_model_state(leaf.context));
        EXPECT_TRUE(leaf.event_queue.empty());
    }
    EXPECT_EQ(f->flat->system, &*f->system);
    EXPECT_EQ(f->flat->file, &f->loaded.file);
}

// Two instances of one component are two leaves, each with a context of its own.
TEST(Flatten, InstancesOfOneComponentAreSeparateLeaves) {
    corvane::test::TempDir dir;
    auto f = testing::flatten_text(dir, testing::counter_system("Pair", {{"a", 3}, {"b", 3}}),
                                   "Pair");
    ASSERT_TRUE(f->flat.has_value());
    ASSERT_EQ(f->flat->leaf_paths(), (std::vector<std::string>{"a", "b"}));
    LeafContext& a = f->flat->leaves.at("a");
    const LeafContext& b = f->flat->leaves.at("b");
    model::restore_model_state(a.context, b.initial_state.view());
    a.context.slot_vars(0)[0] = model::ModelValue::integer(2);
    EXPECT_NE(model::capture_model_state(a.context), model::capture_model_state(b.context));
    EXPECT_EQ(b.initial_state, model::capture_model_state(b.context));
}

TEST(Flatten, LeafPaths) {
    EXPECT_EQ(leaf_path_of({"sut", "a"}), "a");
    EXPECT_EQ(leaf_path_of({"sut", "room", "lamp"}), "room.lamp");
    EXPECT_EQ(leaf_path_of({"sut"}), "sut");
    EXPECT_EQ(leaf_path_of({}), "");
}

} // namespace
} // namespace corvane::compose

// Every model of every valid model file in examples/ and tests/ builds its context, and
// contexts built at the same time on several threads come out the same.
#include "context_dump.h"
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::model::testing {
namespace {

TEST(AllModels, EveryModelOfEveryValidFileBuilds) {
    std::size_t files = 0, models = 0;
    for (const std::string& path : all_model_files()) {
        load::LoadOptions options;
        options.model_path = path;
        auto loaded = load::load_model(options);
        if (!loaded)
            continue; // fixtures of refused models
        ++files;
        for (const std::string& name : model_names(*loaded)) {
            BuildOptions small;
            small.max_protocol_states = 20'000; // the runaway fixture stops early
            auto built = build_model_context(loaded->file, name, small);
            // A name some other model's name ends with cannot select its model alone.
            if (!built && built.error().message.starts_with("error: ambiguous model name"))
                continue;
            // Refused on purpose: a protocol that runs away, a global function calling nothing,
            // global functions naming what their callers do not declare (all but the controls),
            // global functions writing a port's variable or naming one its interface lacks.
            const bool refused =
                (path.ends_with("runaway.tvn") && name == "User") ||
                (path.ends_with("undefined_call_in_global_function/model.tvn") && name == "C") ||
                (path.ends_with("global_function_names/shapes.tvn") && name != "Own" &&
                 name != "Local" && name != "IUser") ||
                (path.ends_with("global_function_port_variables/model.tvn") &&
                 (name == "Force" || name == "Stray"));
            EXPECT_EQ(bool(built), !refused) << path << " " << name;
            ++models;
        }
    }
    EXPECT_GT(files, 20u);
    EXPECT_GT(models, 50u);
}

TEST(AllModels, ContextsBuildAlikeOnConcurrentThreads) {
    load::LoadedModel m = load_file(source_path("tests/model/goldens/systems.tvn"), true);
    std::vector<std::string> dumps(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < dumps.size(); ++t)
        threads.emplace_back([&, t] {
            auto built = build_model_context(m.file, "ns.Top", BuildOptions{});
            dumps[t] = built ? dump_context(*built) : built.error().message;
        });
    for (auto& t : threads)
        t.join();
    for (const std::string& d : dumps)
        EXPECT_EQ(d, dumps[0]);
}

TEST(AllModels, ProvidesPortsCanStayUnminimised) {
    load::LoadedModel m = load_file(source_path("tests/model/goldens/alarm.tvn"));
    BuildOptions options;
    options.minimise_provides = false;
    auto ctx = build_model_context(m.file, "Controller", options);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->core->port_minimisation[0]); // provides alarm
    EXPECT_TRUE(ctx->core->port_minimisation[1]);  // requires sensor
}

} // namespace
} // namespace corvane::model::testing

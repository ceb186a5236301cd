#include "random_systems.h"

#include "compose/leaf_cache.h"
#include "compose_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace corvane::compose {
namespace {

using testing::random_system;
using testing::RandomSystem;
using testing::RandomSystemShape;

// Every generated model passes the front end without a diagnostic, its default model is the
// system, and the flattened system has the leaves the generator made, every leaf port routed as
// bound: a child port to a leaf or to a component without behaviour, the environment port to an
// outer port of the system, whatever nesting lies between, an injected port to the service. Every
// leaf explores within the bound.
TEST(RandomSystems, LoadFlattenAndExplore) {
    struct Shape {
        const char* name;
        RandomSystemShape shape;
        std::uint64_t seeds;
    };
    const Shape shapes[] = {
        {"default", {}, 40},
        {"chains of six, flat", {.min_leaves = 6, .trees = false, .nesting = false}, 8},
        {"leaves only", {.foreign = false, .environment = false}, 8},
        {"injected users", {.injected_users = 3}, 8},
        {"promised notes", {.promises = true}, 8},
    };
    corvane::test::TempDir dir;
    std::size_t nested = 0, foreign = 0, environment = 0, injected = 0;
    for (const Shape& s : shapes) {
        for (std::uint64_t seed = 0; seed < s.seeds; ++seed) {
            SCOPED_TRACE(std::string(s.name) + " seed " + std::to_string(seed));
            const RandomSystem r = random_system(seed, s.shape);
            ASSERT_GE(r.leaves, s.shape.min_leaves);
            ASSERT_LE(r.leaves, s.shape.max_leaves + (r.injected_users > 0 ? 1 : 0));
            ASSERT_LE(r.injected_users, s.shape.injected_users);
            EXPECT_EQ(random_system(seed, s.shape).text, r.text);
            nested += r.nested;
            foreign += r.foreign;
            environment += r.environment;

            const std::string path = dir.file("random_" + std::to_string(seed) + ".tvn");
            std::ofstream(path) << r.text;
            load::LoadOptions options;
            options.model_path = path;
            lib::Result<load::LoadedModel> loaded = load::load_model(options);
            ASSERT_TRUE(loaded.ok()) << loaded.error().message << "\n" << r.text;
            EXPECT_EQ(loaded->warnings, "") << r.text;

            // The empty name selects the default model.
            auto f = testing::flatten_file(path, "");
            ASSERT_TRUE(f->flat.has_value()) << r.text;
            EXPECT_EQ(f->system->model().model_decl.name, r.model);
            ASSERT_EQ(f->flat->leaves.size(), r.leaves) << r.text;
            std::size_t outer_environment = 0;
            const std::size_t injected_before = injected;
            for (const auto& [leaf_port, target] : f->flat->routes) {
                SCOPED_TRACE(leaf_port.first + "." + leaf_port.second);
                if (leaf_port.second == "env") {
                    ASSERT_NE(target.external(), nullptr);
                    EXPECT_FALSE(target.external()->is_foreign);
                    ++outer_environment;
                } else if (leaf_port.second == "log") {
                    // An injected port, at any depth: to the service on the wildcard.
                    ASSERT_NE(target.leaf(), nullptr);
                    EXPECT_EQ(target.leaf()->inst, "svc");
                    EXPECT_EQ(target.leaf()->inner_port, "q");
                    ++injected;
                } else if (leaf_port.second != "up") {
                    const RouteTarget::External* out = target.external();
                    EXPECT_TRUE(target.leaf() != nullptr ||
                                (out && out->is_foreign && out->outer_port.ends_with(".up") &&
                                 !out->outer_port.starts_with(leaf_port.first + ".")))
                        << "an unbound child port";
                }
            }
            EXPECT_EQ(outer_environment, r.environment);
            EXPECT_EQ(injected - injected_before, r.injected_users);
            lib::Result<LeafCache> cache = build_leaf_cache(*f->flat, {});
            EXPECT_TRUE(cache.ok()) << cache.error().message;
        }
    }
    // The default shape makes every kind of part somewhere.
    EXPECT_GT(nested, 0u);
    EXPECT_GT(foreign, 0u);
    EXPECT_GT(environment, 0u);
    EXPECT_GT(injected, 0u);
}

} // namespace
} // namespace corvane::compose

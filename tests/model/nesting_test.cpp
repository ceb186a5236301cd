// The nesting of systems: the bound of 1000 levels of subsystems below the selected system,
// checked before the instance tree is walked, a system that contains itself refused with the
// same message (the checks skipped), and the flattening of a chain at the bound.
#include "lib/test_support.h"
#include "model_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::model::testing {
namespace {

constexpr const char* user = "interface IUser { in void go(); behaviour { on go: {} } }\n"
                             "component C { provides IUser p; behaviour { on p.go(): {} } }\n";

// S0 holds the leaf c, S_k holds S_(k-1) as s, each binding its port p one level down: S_n nests
// n levels of subsystems.
std::string chain(std::size_t n) {
    std::string text = "component S0 { provides IUser p; system { C c; p <=> c.p; } }\n";
    for (std::size_t k = 1; k <= n; ++k)
        text += fmt::format(
            "component S{} {{ provides IUser p; system {{ S{} s; p <=> s.p; }} }}\n", k, k - 1);
    return text;
}

// The model `name` of `text` (the checks skipped, as with `--skip-wfc`), or its error.
BuildResult build_text(const std::string& text, const std::string& name) {
    const test::TempDir dir;
    const std::string file = dir.file("m.tvn");
    test::write_file(file, std::string(user) + text);
    load::LoadedModel loaded = load_file(file, true);
    return build_model_context(loaded.file, name, BuildOptions{});
}

std::string nesting_error(const std::string& system) {
    return fmt::format("error: system `{}' nests subsystems deeper than 1000", system);
}

TEST(Nesting, TheBoundHoldsForTheLongestChainOfSystems) {
    struct Case {
        const char* what;
        std::string text;
        std::string model;
        bool refused;
    };
    const Case cases[] = {
        {"1000 levels of subsystems", chain(1000), "S1000", false},
        {"1001 levels of subsystems", chain(1001), "S1001", true},
        {"a system that contains itself",
         "component R { provides IUser p; system { R r; p <=> r.p; } }\n", "R", true},
        {"two systems that contain each other",
         "component A { provides IUser p; system { B b; p <=> b.p; } }\n"
         "component B { provides IUser p; system { A a; p <=> a.p; } }\n",
         "A", true},
        // S999 is met first right below T (1000 levels), then again below X, one deeper.
        {"a chain met again deeper",
         chain(999) + "component X { provides IUser p; system { S999 s; p <=> s.p; } }\n"
                      "component T { provides IUser p; requires IUser r; system { S999 a; X b; "
                      "p <=> a.p; r <=> b.p; } }\n",
         "T", true},
        {"a chain met twice at the same depth",
         chain(999) + "component T { provides IUser p; requires IUser r; system { S999 a; S999 b; "
                      "p <=> a.p; r <=> b.p; } }\n",
         "T", false},
        {"a system that contains itself beside the selected one",
         chain(2) + "component R { provides IUser p; system { R r; p <=> r.p; } }\n", "S2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BuildResult built = build_text(c.text, c.model);
        if (c.refused) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().message, nesting_error(c.model));
            EXPECT_EQ(built.error().exit_code, 1);
        } else {
            EXPECT_TRUE(built) << built.error().message;
        }
    }
}

TEST(Nesting, AChainAtTheBoundIsFlattenedToItsLeaf) {
    const BuildResult built = build_text(chain(1000), "S1000");
    ASSERT_TRUE(built) << built.error().message;
    const ModelCore& core = *built->core;
    std::string inner; // s.s. ... .s, 1000 times
    for (std::size_t k = 0; k < 1000; ++k)
        inner += k ? ".s" : "s";
    ASSERT_EQ(core.slots.size(), 1u);
    EXPECT_EQ(core.slots[0].path.size(), 1002u); // sut, 1000 times s, c
    EXPECT_EQ(core.paths.text(core.slots[0].instance_path), inner + ".c");
    // One binding per level, the selected system's first, then each level below in turn; every
    // one leads to the leaf's port, through the ports of the levels below its own.
    ASSERT_EQ(core.bindings.size(), 1001u);
    const PathTable& paths = core.paths;
    std::string scope;
    for (std::size_t level = 0; level <= 1000; ++level) {
        SCOPED_TRACE(level);
        const PortBinding& b = core.bindings[level];
        EXPECT_EQ(paths.text(b.scope), scope);
        EXPECT_EQ(paths.text(b.left), scope.empty() ? "p" : scope + ".p");
        EXPECT_EQ(paths.text(b.right), inner + ".c.p");
        std::size_t passed = 0;
        for (std::uint32_t k = core.binding_boundaries[level].right; k != kNoBoundary;
             k = core.boundary_links[k].next)
            ++passed;
        EXPECT_EQ(passed, 1000 - level);
        EXPECT_EQ(core.binding_boundaries[level].left, kNoBoundary);
        scope += scope.empty() ? "s" : ".s";
    }
    EXPECT_TRUE(core.connections.empty()); // a provides port of the system only
}

} // namespace
} // namespace corvane::model::testing

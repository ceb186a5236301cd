// Function calls nested as deep as the bound allows run (each call one "tau" into a fresh state,
// whatever the depth); one call more, like every bound of the engine a model exceeds, stops the
// generation and comes back as its error, on every road of the search.
#include "exec/interpreter.h"
#include "lts/aut.h"
#include "search/generate.h"

#include "lib/failure.h"
#include "lib/test_support.h"
#include "model/build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::search {
namespace {

// A component whose handler calls f, which calls itself while n < `top` (n counts the calls):
// `top` + 1 calls nested.
std::string recursion_model(std::size_t top) {
    return fmt::format(R"(interface IUser {{
  in void go();
  behaviour {{
    on go: {{}}
  }}
}}

component C {{
  provides IUser p;
  behaviour {{
    subint Count {{0..{0}}};
    Count n = 0;
    void f() {{ if (n < {0}) {{ n = n + 1; f(); }} }}
    on p.go(): f();
  }}
}}
)",
                       top);
}

lib::Result<SearchLts> generate_text(const std::string& path, const std::string& text,
                                     const GenerateOptions& generate = {},
                                     bool skip_checks = false) {
    test::write_file(path, text);
    load::LoadOptions options;
    options.model_path = path;
    options.skip_checks = skip_checks;
    lib::Result<load::LoadedModel> model = load::load_model(options);
    if (!model)
        return model.error();
    lib::Result<model::ModelContext> ctx =
        model::select_model(*model, "", path, load::ContextSettings{});
    if (!ctx)
        return ctx.error();
    return select_lts_generator(*model, *ctx, generate);
}

lib::Result<SearchLts> generate(const test::TempDir& dir, std::size_t top) {
    return generate_text(dir.file("m.tvn"), recursion_model(top));
}

TEST(RecursionDepth, CallsNestedAsDeepAsTheBoundRun) {
    constexpr std::size_t depth = exec::kMaxCallDepth;
    test::TempDir dir;
    lib::Result<SearchLts> lts = generate(dir, depth - 1);
    ASSERT_TRUE(lts.ok()) << lts.error().message;
    // From n = 0: the event, one "tau" per call entered, the reply into n = top (state 1); the
    // chain's states are numbered after the new stable state. From n = top: one call only.
    std::string want = fmt::format("des (0,{},{})\n", depth + 5, depth + 5);
    want += "(0,\"p.go\",2)\n";
    for (std::size_t i = 0; i < depth; ++i)
        want += fmt::format("({},\"tau\",{})\n", 2 + i, 3 + i);
    want += fmt::format("({},\"p.return\",1)\n", depth + 2);
    want += fmt::format("(1,\"p.go\",{})\n", depth + 3);
    want += fmt::format("({},\"tau\",{})\n", depth + 3, depth + 4);
    want += fmt::format("({},\"p.return\",1)\n", depth + 4);
    EXPECT_EQ(aut_text(*lts, lts::AutLabels::as_generated), want);
}

// A model that calls itself through an expression: only the checks refuse it, so they are
// skipped.
const char* const expression_recursion = R"(interface IUser {
  in void go();
  behaviour {
    on go: {}
  }
}
component C {
  provides IUser p;
  behaviour {
    int h(int k) = h(k);
    int n = 0;
    on p.go(): n = h(1);
  }
}
)";

// Each bound the model exceeds comes back as the generation's error (`ends_run`, exit code 1,
// the message as the one-shot command prints it), on the breadth-first search with one and four
// workers, the sharded search and the vector generator alike; nothing ends the process.
TEST(RecursionDepth, EveryBoundTheModelExceedsComesBackAsTheError) {
    test::TempDir dir;
    const std::string path = dir.file("m.tvn");
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t step_budget;
        bool skip_checks;
        std::string message;
    };
    const std::vector<Case> cases{
        // `f();' of f's body, the call one past the bound (line 13, column 44).
        {"statement calls", recursion_model(exec::kMaxCallDepth), 500'000, false,
         path + ":13:44: error: calls of model function `f' nest deeper than 10000"},
        // The first level of the handler's runs, one run, is over a budget of none: the prefix
        // is where the handler's body starts, which its trigger `p.go' marks (line 14, column
        // 8), as in the state-explosion goldens.
        {"state explosion", recursion_model(3), 0, false,
         path + ":14:8: error: state explosion in handler (exploration exceeded 0 states)"},
        // An expression has no statement to point at.
        {"expression calls", expression_recursion, 500'000, true,
         "error: calls of model function `h' nest deeper than 2000"},
    };
    struct Road {
        const char* name;
        std::uint64_t workers;
        bool sharded;
        bool vector;
    };
    const std::vector<Road> roads{{"bfs 1", 1, false, false},
                                  {"bfs 4", 4, false, false},
                                  {"sharded 4", 4, true, false},
                                  {"vector", 1, false, true}};
    for (const Case& c : cases)
        for (const Road& road : roads) {
            // The vector generator keeps runs as checkpoints and has no level budget.
            if (road.vector && c.step_budget == 0)
                continue;
            GenerateOptions options;
            options.workers = road.workers;
            options.search.sharded = road.sharded;
            options.vector_generator = road.vector;
            options.exec.step_budget = c.step_budget;
            const lib::Result<SearchLts> lts = generate_text(path, c.text, options, c.skip_checks);
            ASSERT_FALSE(lts.ok()) << c.name << " on " << road.name;
            EXPECT_EQ(lts.error().message, c.message) << c.name << " on " << road.name;
            EXPECT_EQ(lts.error().exit_code, 1) << c.name << " on " << road.name;
            EXPECT_TRUE(lts.error().ends_run) << c.name << " on " << road.name;
        }
}

} // namespace
} // namespace corvane::search

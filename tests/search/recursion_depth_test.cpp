// Function calls nested as deep as the bound allows run (each call one "tau" into a fresh state,
// whatever the depth); one call more ends the command with the bound's message.
#include "exec/interpreter.h"
#include "lts/aut.h"
#include "search/generate.h"

#include "lib/failure.h"
#include "lib/test_support.h"
#include "model/build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace corvane::lts {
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

lib::Result<SearchLts> generate(const test::TempDir& dir, std::size_t top) {
    const std::string path = dir.file("m.tvn");
    test::write_file(path, recursion_model(top));
    load::LoadOptions options;
    options.model_path = path;
    lib::Result<load::LoadedModel> model = load::load_model(options);
    if (!model)
        return model.error();
    load::ContextSettings settings;
    settings.early_stop = false;
    lib::Result<model::ModelContext> ctx = model::select_model(*model, "", path, settings);
    if (!ctx)
        return ctx.error();
    return select_lts_generator(*model, *ctx);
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
    EXPECT_EQ(aut_text(*lts, AutLabels::as_generated), want);
}

TEST(RecursionDepth, OneCallMoreEndsTheCommand) {
    test::TempDir dir;
    EXPECT_EXIT(
        {
            lib::install_panic_hook(false);
            (void)generate(dir, exec::kMaxCallDepth);
        },
        ::testing::ExitedWithCode(1),
        "^[^\n]*m\\.tvn:13:44: error: calls of model function `f' nest deeper than 10000\n$");
}

} // namespace
} // namespace corvane::lts

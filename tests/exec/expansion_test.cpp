// Expansion goldens: every fixture under cases/ runs its script through the harness; the dump
// (transitions in append order, outcomes, completions, then what the run wrote to standard
// error) must equal the fixture's .txt (UPDATE_GOLDEN=1 rewrites it).
#include "lib/result.h"
#include "lib/golden.h"
#include "exec/support/harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::exec::testing {
namespace {

using corvane::test::expect_golden;
using corvane::test::read_text;

namespace fs = std::filesystem;

// The developer's switch, read once from the process's environment.
using corvane::test::update_goldens;

std::string cases_dir() {
    return corvane::test::source_path("tests/exec/cases");
}

class Expansion : public ::testing::TestWithParam<std::string> {};

TEST_P(Expansion, MatchesGolden) {
    const fs::path model = fs::path(cases_dir()) / (GetParam() + ".tvn");
    const fs::path golden = fs::path(model).replace_extension(".txt");
    ExpansionHarness h(model.string());
    ::testing::internal::CaptureStderr();
    std::string dump = h.run();
    std::string err = ::testing::internal::GetCapturedStderr();
    if (!err.empty())
        dump += "-- stderr\n" + err;
    expect_golden(golden, dump, update_goldens);
}

INSTANTIATE_TEST_SUITE_P(Cases, Expansion,
                         ::testing::ValuesIn(corvane::test::model_fixtures(cases_dir())),
                         [](const auto& param) {
                             std::string n = param.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// A level of runs larger than the step budget stops the run with the user-facing message naming
// the handler's first statement, for the caller's library to hand back as its error; budget 0
// refuses the first level already.
TEST(Expansion, StateExplosionStopsTheRun) {
    ExpansionHarness h(cases_dir() + "/replies.tvn", exec_option("step-budget=0"));
    try {
        h.step("provides p.once");
        ADD_FAILURE() << "the run went on";
    } catch (const lib::RunStopped& stopped) {
        EXPECT_THAT(stopped.error.message,
                    ::testing::EndsWith("replies.tvn:23:8: error: state explosion in handler "
                                        "(exploration exceeded 0 states)"));
        EXPECT_TRUE(stopped.error.ends_run);
        EXPECT_EQ(stopped.error.exit_code, 1);
    }
}

} // namespace
} // namespace corvane::exec::testing

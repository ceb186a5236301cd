// `corvane lts` on the example models, the executor's fixture models and the search's own (shapes
// of numbering): what it prints (the `.aut`, any message, the exit code) equals a golden file,
// and the same bytes come at 1, 2 and 8 threads, for the default (early-stop) and the full LTS.
// The models that once ended `lts` in an internal error must end it with exit 0, the same bytes
// at every thread count.
#include "lib/golden.h"
#include "lib/test_support.h"

#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace corvane::search {
namespace {

namespace fs = std::filesystem;

// The developer's switch, read once from the process's environment.
using corvane::test::update_goldens;

struct Model {
    std::string dir;  // under the source root
    std::string file; // the model file in it
    std::string golden;
    std::string name = {};    // -m, when the file's default model is not the one
    bool skip_checks = false; // -p: a model the checks refuse, run to the fault its run meets
};

std::vector<Model> models() {
    std::vector<Model> out{
        {"examples/alarm", "controller.tvn", "alarm-controller"},
        {"examples/alarm/interfaces", "alarm.tvn", "alarm-iface"},
        {"examples/alarm/interfaces", "sensor.tvn", "sensor-iface"},
        {"examples/alarm/interfaces", "siren.tvn", "siren-iface"},
    };
    for (const char* dir : {"tests/exec/cases", "tests/exec/explore_cases", "tests/search/models"})
        for (const std::string& name : test::model_fixtures(test::source_path(dir)))
            out.push_back({dir,
                           name + ".tvn",
                           fs::path(dir).filename().string() + "-" + name,
                           {},
                           name == "first-fault"});
    return out;
}

// Standard output, then standard error and the exit code, of one run in the model's folder (so
// that no absolute path reaches the text).
std::string run(const Model& m, int threads, bool full) {
    test::TempDir tmp;
    const std::string err = tmp.file("stderr");
    std::string cmd =
        test::without_crv_variables() + "cd " + test::shell_quote(test::source_path(m.dir)) +
        " && CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 " + test::shell_quote(CORVANE_BINARY) +
        (m.skip_checks ? " -p" : "") + " --threads " + std::to_string(threads) + " lts " +
        (m.name.empty() ? "" : "-m " + test::shell_quote(m.name) + " ") +
        test::shell_quote(m.file) + (full ? " --full-lts" : "") + " 2>" + test::shell_quote(err) +
        "; echo \"[exit $?]\"";
    std::string out = test::shell_output(cmd);
    const std::size_t tail = out.rfind("[exit ");
    return out.substr(0, tail) + "[stderr]\n" + test::read_text(err) + out.substr(tail);
}

class AutAtEveryThreadCount : public ::testing::TestWithParam<Model> {};

TEST_P(AutAtEveryThreadCount, MatchesTheGoldenAndOneThread) {
    const Model& m = GetParam();
    for (bool full : {false, true}) {
        const std::string one = run(m, 1, full);
        test::expect_golden(
            test::source_path("tests/search/aut/" + m.golden + (full ? ".full" : "") + ".txt"), one,
            update_goldens);
        for (int threads : {2, 8})
            EXPECT_EQ(run(m, threads, full), one) << m.golden << " at " << threads << " threads";
    }
}

std::string test_name(const ::testing::TestParamInfo<Model>& param) {
    return corvane::test::test_name_of(param.param.golden);
}

INSTANTIATE_TEST_SUITE_P(Models, AutAtEveryThreadCount, ::testing::ValuesIn(models()), test_name);

// Models that pass every check but once ended `lts` in an internal error (exit 101): what they do
// is a property of the model, a verdict or a step of the LTS, never an error of the tool. Their
// `.aut` is pinned by the e2e case of the same name; here each must end with exit 0 at 1, 2 and 8
// threads, with the same bytes at each, for the default and the full LTS.
std::vector<Model> once_bailed() {
    const std::string cases = "tests/e2e/cases/lts/";
    return {
        // An out event on a second provides port that its protocol does not allow now.
        {cases + "provides_out_event_on_other_port", "model.tvn", "crossport_out_event"},
        // An external port whose spontaneous step sends nothing fires before a call.
        {cases + "external_fire_silent_move", "model.tvn", "external_silent_fire"},
        // ... or ends in a range error of its interface.
        {cases + "external_modal_range_error", "model.tvn", "external_range_error"},
        // A required port whose spontaneous step sends nothing.
        {cases + "requires_silent_port_move", "model.tvn", "requires_silent_step"},
        // ... or ends in a range error before its event, or after it.
        {cases + "requires_modal_range_error", "model.tvn", "requires_range_error", "Bounded"},
        {cases + "requires_modal_range_error", "model.tvn", "requires_range_error_late", "Late"},
    };
}

class OnceBailed : public ::testing::TestWithParam<Model> {};

TEST_P(OnceBailed, EndsWithExitZeroAtEveryThreadCount) {
    const Model& m = GetParam();
    for (bool full : {false, true}) {
        const std::string one = run(m, 1, full);
        EXPECT_TRUE(one.ends_with("[stderr]\n[exit 0]\n")) << one;
        for (int threads : {2, 8})
            EXPECT_EQ(run(m, threads, full), one) << m.golden << " at " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, OnceBailed, ::testing::ValuesIn(once_bailed()), test_name);

// The counters example needs some 400 MB at one thread: under a limit of 200 MB the search runs
// out of memory part way and says how far it got; nothing of the `.aut` is written.
TEST(LtsCommand, RunningOutOfMemoryEndsWithTheStatesNumbered) {
    if (CORVANE_SANITIZED)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit under the limit";
    for (int threads : {1, 8}) {
        const std::string out = test::shell_output(
            test::without_crv_variables() + "ulimit -v 100000 && cd " +
            test::shell_quote(test::source_path("examples/counters")) +
            " && CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 " + test::shell_quote(CORVANE_BINARY) +
            " --threads " + std::to_string(threads) +
            " lts --full-lts counters.tvn 2>&1; echo \"[exit $?]\"");
        EXPECT_TRUE(std::regex_match(out, std::regex("corvane lts: out of memory \\([0-9]+ states "
                                                     "numbered so far\\)\n\\[exit 1\\]\n")))
            << threads << " threads: " << out.substr(0, 400);
    }
}

} // namespace
} // namespace corvane::search

// What the executor prints while `corvane lts` expands states names each state by its id in the
// `.aut`: the "[prof]" lines of CRV_PROFILE (their times with two decimals) and the state that
// CRV_DBG_STATE traces. The search's own fixtures: spontaneous-fork has states 0, 1 and 2, each
// with one spontaneous try; defer-fork has one provides try, in state 0.
#include "lib/golden.h"
#include "lib/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::search {
namespace {

// The lines `corvane --threads N lts --full-lts MODEL` writes to standard error with `env` set,
// sorted when `sorted` (workers interleave whole lines), the profile times masked as "#".
std::vector<std::string> stderr_lines(const std::string& model, const std::string& env,
                                      int threads, bool sorted) {
    test::TempDir tmp;
    const std::string err = tmp.file("stderr");
    test::shell_output(test::without_crv_variables() + "cd " +
                       test::shell_quote(test::source_path("tests/search/models")) +
                       " && CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 " + env + " " +
                       test::shell_quote(CORVANE_BINARY) + " --threads " + std::to_string(threads) +
                       " lts --full-lts " + model + " >/dev/null 2>" + test::shell_quote(err));
    std::istringstream in(std::regex_replace(
        test::read_text(err), std::regex("STEP_FRONTIER [0-9]+\\.[0-9]{2}ms"),
        "STEP_FRONTIER #ms"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (sorted)
        std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ExecutorLines, ProfileLinesNameTheExpandedState) {
    const std::vector<std::string> spontaneous{
        "[prof] >>> state 0 spont dev.Optional [\"tick\"]",
        "[prof] state 0 spont dev.Optional [\"tick\"] STEP_FRONTIER #ms +9 trans",
        "[prof] >>> state 1 spont dev.Optional [\"tick\"]",
        "[prof] state 1 spont dev.Optional [\"tick\"] STEP_FRONTIER #ms +10 trans",
        "[prof] >>> state 2 spont dev.Optional [\"tick\"]",
        "[prof] state 2 spont dev.Optional [\"tick\"] STEP_FRONTIER #ms +9 trans",
    };
    EXPECT_EQ(stderr_lines("spontaneous-fork.tvn", "CRV_PROFILE=1", 1, false), spontaneous);
    std::vector<std::string> sorted = spontaneous;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(stderr_lines("spontaneous-fork.tvn", "CRV_PROFILE=1", 8, true), sorted);
    EXPECT_EQ(stderr_lines("defer-fork.tvn", "CRV_PROFILE=1", 2, false),
              (std::vector<std::string>{
                  "[prof] >>> state 0 provides p.go",
                  "[prof] state 0 provides p.go STEP_FRONTIER #ms +2 trans",
              }));
}

TEST(ExecutorLines, TheTracedStateIsTheExpandedOne) {
    for (int threads : {1, 8}) {
        std::vector<std::string> starts;
        for (const std::string& line :
             stderr_lines("spontaneous-fork.tvn", "CRV_DBG_STATE=1", threads, false))
            if (line.starts_with("[dbg] === "))
                starts.push_back(line);
        EXPECT_EQ(starts, std::vector<std::string>{
                              "[dbg] === enumerate start: state 1 handler trigger=None ==="})
            << threads << " threads";
    }
}

} // namespace
} // namespace corvane::search

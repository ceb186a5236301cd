// A run leaves nothing behind in the process: two runs of a command in one process (as a REPL, a
// test or a library user makes them) write the same bytes as the program run in a process of its
// own. What a run counts (declaration and statement ids among them) lives in the run's objects.
#include "in_process.h"
#include "lib/env.h"
#include "lib/golden.h"
#include "lib/subprocess.h"
#include "lib/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvane::cli {
namespace {

using testing::run_in_process;
using TwoRunsOutput = testing::InProcessOutput;

// The environment both kinds of run see: no tool on the search path, no logs written.
const std::vector<std::pair<std::string, std::string>> kTwoRunsEnv = {
    {"PATH", "/nonexistent-corvane-path"}, {"CRV_NO_RUN_LOG", "1"}, {"CRV_NO_PANIC_LOG", "1"}};

// The program in a process of its own, in the same environment and on the same input.
TwoRunsOutput run_as_process(const std::vector<std::string>& args, const std::string& input,
                             const std::filesystem::path& dir) {
    test::write_file(dir / "in", input);
    std::string line = "exec env -i";
    for (const auto& [name, value] : kTwoRunsEnv)
        line += " " + test::shell_quote(name + "=" + value);
    line += " " + test::shell_quote(CORVANE_BINARY);
    for (const std::string& a : args)
        line += " " + test::shell_quote(a);
    line += " < " + test::shell_quote((dir / "in").string());
    const lib::ProgramRun run =
        lib::run_program("/bin/sh", {"-c", line}, std::chrono::milliseconds(120'000));
    EXPECT_EQ(run.status, lib::ProgramRun::Status::Exited) << line;
    return {run.exit_code, run.out, run.err};
}

TEST(TwoRunsInOneProcess, WriteWhatTheProgramWritesInAProcessOfItsOwn) {
    const std::string examples = test::source_path("examples");
    const std::string models = test::source_path("tests/e2e/cases/simulate/_models");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {"lts of a component", {"lts", examples + "/alarm/controller.tvn"}, ""},
        {"lts on eight workers", {"--threads", "8", "lts", examples + "/alarm/house.tvn"}, ""},
        {"verify, a check failing", {"verify", examples + "/alarm/controller.tvn"}, ""},
        {"verify, every check passing", {"verify", examples + "/lamp/lamp.tvn"}, ""},
        {"text REPL session",
         {"simulate", "--repl", models + "/guarded_lamp.tvn"},
         "sw.turn_on\nsw.turn_on\n"},
        {"JSON REPL session",
         {"--output", "json", "simulate", "--repl", models + "/lamp.tvn"},
         "{\"op\":\"event\",\"event\":\"s.flip\"}\n{\"op\":\"back\"}\n"
         "{\"op\":\"event\",\"event\":\"s.flip\"}\n"},
    };
    const test::TempDir tmp;
    const std::filesystem::path& dir = tmp.path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TwoRunsOutput alone = run_as_process(c.args, c.input, dir);
        EXPECT_FALSE(alone.out.empty() && alone.err.empty());
        const lib::EnvRecord env(kTwoRunsEnv);
        const TwoRunsOutput first = run_in_process(c.args, c.input, dir, env);
        const TwoRunsOutput second = run_in_process(c.args, c.input, dir, env);
        EXPECT_EQ(first, alone);
        EXPECT_EQ(second, alone);
    }
}

} // namespace
} // namespace corvane::cli

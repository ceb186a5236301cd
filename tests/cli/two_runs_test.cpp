// A run leaves nothing behind in the process: two runs of a command in one process (as a REPL, a
// test or a library user makes them) write the same bytes as the program run in a process of its
// own. What a run counts (declaration and statement ids among them) lives in the run's objects.
#include "cli/commands/commands.h"
#include "cli/config.h"
#include "cli/parse_command_line.h"
#include "lib/env.h"
#include "lib/golden.h"
#include "lib/subprocess.h"
#include "lib/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::cli {
namespace {

struct TwoRunsOutput {
    int exit_code = -1;
    std::string out, err;
    friend bool operator==(const TwoRunsOutput&, const TwoRunsOutput&) = default;
};

std::ostream& operator<<(std::ostream& os, const TwoRunsOutput& o) {
    return os << "exit " << o.exit_code << "\n--- stdout\n" << o.out << "--- stderr\n" << o.err;
}

std::string two_runs_read(const std::filesystem::path& path) {
    return test::read_file(path).value_or("");
}

// The environment both kinds of run see: no tool on the search path, no logs written.
const std::vector<std::pair<std::string, std::string>> kTwoRunsEnv = {
    {"PATH", "/nonexistent-corvane-path"}, {"CRV_NO_RUN_LOG", "1"}, {"CRV_NO_PANIC_LOG", "1"}};

// Standard input, output and error of this process pointed at files for the length of a run.
class TwoRunsStreams {
  public:
    TwoRunsStreams(const std::filesystem::path& dir, const std::string& input) : dir_(dir) {
        test::write_file(dir_ / "in", input);
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd = 0; fd < 3; ++fd) {
            saved_[fd] = ::dup(fd);
            const std::filesystem::path file = dir_ / (fd == 0 ? "in" : fd == 1 ? "out" : "err");
            const int opened = fd == 0 ? ::open(file.c_str(), O_RDONLY)
                                       : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(opened, fd);
            ::close(opened);
        }
        std::clearerr(stdin);
    }
    TwoRunsOutput finish(int exit_code) {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(saved_[fd], fd);
            ::close(saved_[fd]);
        }
        std::clearerr(stdin);
        return {exit_code, two_runs_read(dir_ / "out"), two_runs_read(dir_ / "err")};
    }

  private:
    std::filesystem::path dir_;
    int saved_[3] = {-1, -1, -1};
};

// The command run by its handler, as `main` dispatches it (only the commands tested here).
TwoRunsOutput run_in_process(const std::vector<std::string>& args, const std::string& input,
                             const std::filesystem::path& dir) {
    std::vector<std::string> argv{"corvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    ParseOutcome parsed = parse_command_line(argv);
    if (!std::holds_alternative<Cli>(parsed)) {
        ADD_FAILURE() << "not a command line: " << std::get<UsageOutcome>(parsed).text;
        return {};
    }
    Cli options = std::get<Cli>(std::move(parsed));
    const Config config = read_config(options, lib::EnvRecord(kTwoRunsEnv));
    std::optional<CliCommand> command = std::move(options.command);
    options.command.reset();
    TwoRunsStreams streams(dir, input);
    const int code = std::visit(
        [&](auto&& a) -> int {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, LtsArgs>)
                return run_lts(std::move(a), options, config);
            else if constexpr (std::is_same_v<T, VerifyArgs>)
                return run_verify(std::move(a), options, config);
            else if constexpr (std::is_same_v<T, SimulateArgs>)
                return run_simulate(std::move(a), options, config);
            else
                return -2;
        },
        std::move(*command));
    return streams.finish(code);
}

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
        const TwoRunsOutput first = run_in_process(c.args, c.input, dir);
        const TwoRunsOutput second = run_in_process(c.args, c.input, dir);
        EXPECT_EQ(first, alone);
        EXPECT_EQ(second, alone);
    }
}

} // namespace
} // namespace corvane::cli

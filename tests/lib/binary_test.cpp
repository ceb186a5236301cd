// Runs the corvane executable: what start-up, the checkpoints and the failure handler do to the
// standard streams, the exit code and the log files of a whole run.
#include "lib/run_log.h"
#include "lib/version.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace corvane::lib {
namespace {

using test::read_file;
using test::shell_quote;
using test::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using Vars = std::vector<std::pair<std::string, std::string>>;

struct RunResult {
    int exit = -1;
    std::string out, err;
    bool operator==(const RunResult&) const = default;
};

void PrintTo(const RunResult& run, std::ostream* os) {
    *os << "exit " << run.exit << "\n--- stdout:\n" << run.out << "--- stderr:\n" << run.err;
}

// Runs corvane in `dir` with `vars` on top of a cleaned environment (no log is written unless a
// test names its file); standard output goes to `stdout_to` when given.
RunResult run_corvane(const TempDir& dir, const std::vector<std::string>& args, const Vars& vars,
                      const std::string& stdout_to = "") {
    std::string cmd = "cd " + shell_quote(dir.path().string()) +
                      " && env -u CRV_BACKTRACE -u CRV_LOG -u CRV_PANIC_AT -u CRV_PANIC_LOG"
                      " -u CRV_RUN_LOG -u CRV_NO_RUN_LOG -u CRV_NO_PANIC_LOG";
    bool run_log = false, panic_log = false;
    for (const auto& [name, value] : vars) {
        run_log = run_log || name == "CRV_RUN_LOG";
        panic_log = panic_log || name == "CRV_PANIC_LOG";
    }
    cmd += run_log ? "" : " CRV_NO_RUN_LOG=1";
    cmd += panic_log ? "" : " CRV_NO_PANIC_LOG=1";
    for (const auto& [name, value] : vars) {
        cmd += " " + shell_quote(name + "=" + value);
    }
    cmd += " " + shell_quote(CORVANE_BINARY);
    for (const auto& arg : args) {
        cmd += " " + shell_quote(arg);
    }
    const std::string out = dir.file("run.out"), err = dir.file("run.err");
    cmd += " </dev/null >" + shell_quote(stdout_to.empty() ? out : stdout_to) + " 2>" +
           shell_quote(err);
    std::filesystem::remove(out);
    const int status = std::system(cmd.c_str());
    RunResult run;
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out).value_or("");
    run.err = read_file(err).value_or("");
    return run;
}

// Every checkpoint case in one table: where a checkpoint fires, which report it gives, and that
// a name that differs in any byte (or another command's checkpoint) changes nothing.
TEST(Checkpoints, FireOnlyWhereNamed) {
    enum Report { None, Standard, Short };
    struct Case {
        std::vector<std::string> args;
        std::string panic_at;
        Report report;
    };
    const Case cases[] = {
        // "main" comes before everything: no handler is installed yet, -d or not.
        {{"--help"}, "main", Standard},
        {{"-d", "--help"}, "main", Standard},
        {{"--version"}, "main", Standard},
        {{"--no-such-option"}, "main", Standard},
        {{}, "main", Standard},
        // The handlers' entry checkpoints give the short report (no -d).
        {{"lts", "m.tvn"}, "lts-entry", Short},
        {{"traces", "m.tvn"}, "traces-entry", Short},
        {{"verify", "m.tvn"}, "verify-entry", Short},
        {{"parse", "m.tvn"}, "parse-entry", Short},
        {{"inspect-ports", "m.tvn"}, "inspect-ports-entry", Short},
        // Exact names only.
        {{"--version"}, "Main", None},
        {{"--version"}, "main ", None},
        {{"--version"}, "", None},
        {{"lts", "m.tvn"}, "lts-entry ", None},
        // Another command's checkpoint.
        {{"parse", "m.tvn"}, "lts-entry", None},
        {{"trace"}, "lts-entry", None},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string where = (c.args.empty() ? std::string("(none)") : c.args.front()) +
                                  " with CRV_PANIC_AT='" + c.panic_at + "'";
        const std::string panic_log = dir.file("logs/last-panic.log");
        const std::string run_log = dir.file("logs/last-run.log");
        const RunResult run = run_corvane(
            dir, c.args,
            {{"CRV_PANIC_AT", c.panic_at}, {"CRV_PANIC_LOG", panic_log}, {"CRV_RUN_LOG", run_log}});
        if (c.report == None) {
            std::filesystem::remove_all(dir.file("logs"));
            EXPECT_EQ(run, run_corvane(dir, c.args,
                                       {{"CRV_PANIC_LOG", panic_log}, {"CRV_RUN_LOG", run_log}}))
                << where;
        } else {
            EXPECT_EQ(run.exit, 101) << where;
            EXPECT_EQ(run.out, "") << where;
            const std::string message =
                "CRV_PANIC_AT=" + c.panic_at + ": intentional test-fixture panic\n";
            if (c.report == Standard)
                EXPECT_THAT(run.err, MatchesRegex("thread 'main' panicked at src/main\\.cpp:[0-9]+:"
                                                  "[0-9]+:\n" +
                                                  message +
                                                  "note: run with `CRV_BACKTRACE=full` for a stack "
                                                  "backtrace\n"))
                    << where;
            else
                EXPECT_THAT(run.err, MatchesRegex("corvane: internal error: " + message +
                                                  "  at src/[^\n]+:[0-9]+:[0-9]+\n"
                                                  "rerun with -d for a diagnostic backtrace\\.\n"))
                    << where;
            // Neither log is written by a checkpoint's failure without -d.
            EXPECT_FALSE(std::filesystem::exists(panic_log)) << where;
            EXPECT_FALSE(std::filesystem::exists(run_log)) << where;
        }
        std::filesystem::remove_all(dir.file("logs"));
    }
}

TEST(FailureReportTest, DiagnosticReportWithBacktraceAndPanicLog) {
    TempDir dir;
    const std::string log_path = dir.file("new/folders/last-panic.log");
    const RunResult run = run_corvane(dir, {"-d", "lts", "m.tvn"},
                                      {{"CRV_PANIC_AT", "lts-entry"}, {"CRV_PANIC_LOG", log_path}});
    EXPECT_EQ(run.exit, 101);
    EXPECT_EQ(run.out, "");
    const std::string message = "CRV_PANIC_AT=lts-entry: intentional test-fixture panic";
    EXPECT_THAT(run.err, MatchesRegex("thread 'main' panicked at src/[^\n]+:[0-9]+:[0-9]+:\n" +
                                      message + "\nstack backtrace:\n.*"));
    // Frames are named by their functions.
    EXPECT_THAT(run.err, HasSubstr(": corvane::lib::panic_checkpoint("));
    EXPECT_THAT(run.err, MatchesRegex(".*\n +[0-9]+: main\n.*"));

    const auto block_at = run.err.find("\n\n=== corvane diagnostic context ===\n");
    ASSERT_NE(block_at, std::string::npos) << run.err;
    const std::string context = run.err.substr(block_at + 1);
    EXPECT_THAT(context, HasSubstr("\nversion : " + std::string(lib::version_text) +
                                   "\ntarget  : linux/x86_64\n"
                                   "cwd     : " +
                                   std::filesystem::canonical(dir.path()).string() + "\n"));
    EXPECT_THAT(context, HasSubstr("\nargv    : " + quote_arg(CORVANE_BINARY) + " -d lts m.tvn\n"));
    EXPECT_THAT(context, HasSubstr("\nenv     :\n"));
    EXPECT_THAT(context, HasSubstr("\n  CRV_BACKTRACE = full\n"));
    EXPECT_THAT(context, HasSubstr("\n  CRV_PANIC_AT = lts-entry\n"));
    EXPECT_THAT(context, EndsWith("=== end diagnostic context ===\n"));

    const auto log = read_file(log_path);
    ASSERT_TRUE(log) << "no panic log at " << log_path;
    EXPECT_THAT(*log, MatchesRegex("panicked at src/[^\n]+:[0-9]+:[0-9]+:\n" + message +
                                   "\nstack backtrace:\n.*"));
    EXPECT_THAT(*log, HasSubstr(": corvane::lib::panic_checkpoint("));
    EXPECT_THAT(*log, EndsWith(context));
}

TEST(ExitTest, HelpIntoAFullDeviceFails) {
    TempDir dir;
    const RunResult run = run_corvane(dir, {"--help"}, {}, "/dev/full");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "corvane: error writing standard output: No space left on device\n");
}

// A command that reports its own failed write of standard output is not followed by the exit
// check's report of the same failure (which, its errno gone by then, named the wrong cause); it
// says it in the exit check's words.
TEST(ExitTest, CommandsIntoAFullDeviceReportOnce) {
    TempDir dir;
    test::write_file(dir.file("m.tvn"), "interface I { in void e(); behaviour { on e: {} } }\n");
    test::write_file(dir.file("t.trail"), "e\nreturn\n");
    const std::vector<std::vector<std::string>> commands = {
        {"lts", "m.tvn"},
        {"traces", "-o", "-", "m.tvn"},
        {"lts-diagnose", "--state", "0", "m.tvn"},
        {"simulate", "--trail", "t.trail", "m.tvn"},
    };
    const std::string said = "corvane: error writing standard output: No space left on device\n";
    for (const std::vector<std::string>& args : commands) {
        const RunResult run = run_corvane(dir, args, {}, "/dev/full");
        EXPECT_EQ(run.exit, 1) << args[0];
        // After lts-diagnose's own lines on standard error, once.
        EXPECT_THAT(run.err, EndsWith(said)) << args[0];
        EXPECT_EQ(run.err.find(said), run.err.size() - said.size()) << args[0];
    }
}

// The test runs of the program start it without a shell where its arguments hold only words,
// quotes and backslashes: they split as the shell splits them (each word shown in brackets by
// the shell's own printf), and anything else is left to the shell.
TEST(TestProgramRuns, WordsSplitAsTheShellSplitsThem) {
    for (const std::string& args : std::vector<std::string>{
             "simulate -m Lamp 'a file.tvn'", "  lts\t-m  'it'\\''s'  x ",
             "a\\ b \"c \\\" d\\\\\" 'e\"f'", "x'y'\"z\" '' \"\"", "--output json simulate --repl",
             "-p lts " + shell_quote("/tmp/a b/m.tvn"), "a\\\nb"}) {
        const std::optional<std::vector<std::string>> words = test::plain_shell_words(args);
        ASSERT_TRUE(words) << args;
        std::string bracketed;
        for (const std::string& w : *words)
            bracketed += "[" + w + "]";
        EXPECT_EQ(bracketed, test::shell_output("printf '[%s]' " + args)) << args;
    }
    for (const char* args :
         {"x >out", "a | b", "$HOME", "\"$HOME\"", "`x`", "a; b", "a*", "a\nb", "'open", "\"open"})
        EXPECT_FALSE(test::plain_shell_words(args)) << args;
}

// A run without the shell and one through it (a redirection sends it there) end alike.
TEST(TestProgramRuns, AsThroughTheShell) {
    const TempDir dir;
    for (const std::string args : {"--version", "parse /nonexistent.tvn", "no-such-command"}) {
        const test::ProgramRun direct = test::run_program(args, "", dir.path());
        const test::ProgramRun shell = test::run_program(args + " 3>/dev/null", "", dir.path());
        EXPECT_EQ(direct.exit, shell.exit) << args;
        EXPECT_EQ(direct.out, shell.out) << args;
        EXPECT_EQ(direct.err, shell.err) << args;
    }
}

} // namespace
} // namespace corvane::lib

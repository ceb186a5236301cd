// Running an external program: captured streams, exit status, a program that cannot start, and
// the time and output bounds that also end what the program started.
#include "lib/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace corvane::lib {
namespace {

using namespace std::chrono_literals;
using Status = ProgramRun::Status;

TEST(SubprocessTest, CapturesBothStreamsAndTheExitCode) {
    const ProgramRun run = run_program(
        "sh", {"-c", "echo out; echo err >&2; cat; echo \"$0 $1\"; exit 4", "x", "y"}, 10s);
    EXPECT_EQ(run.status, Status::Exited);
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.out, "out\nx y\n"); // standard input is empty
    EXPECT_EQ(run.err, "err\n");
    EXPECT_TRUE(run_program("true", {}, 10s).succeeded());
}

TEST(SubprocessTest, LargeOutputOnBothStreams) {
    const ProgramRun run =
        run_program("sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}, 10s);
    EXPECT_TRUE(run.succeeded());
    EXPECT_EQ(run.out.size(), 300000u);
    EXPECT_EQ(run.err.size(), 200000u);
}

TEST(SubprocessTest, NotStartedOrSignalled) {
    EXPECT_EQ(run_program("corvane-no-such-program", {}, 10s).status, Status::NotStarted);
    EXPECT_EQ(run_program("/nonexistent/prog", {}, 10s).status, Status::NotStarted);
    EXPECT_EQ(run_program("sh", {"-c", "kill -TERM $$"}, 10s).status, Status::Signalled);
}

TEST(SubprocessTest, TimeBoundEndsTheProgramAndItsChildren) {
    for (const char* script : {"echo started; sleep 30", "sleep 30 & wait"}) {
        const ProgramRun run = run_program("sh", {"-c", script}, 200ms);
        EXPECT_EQ(run.status, Status::TimedOut) << script;
        EXPECT_FALSE(run.succeeded());
    }
}

// Whether the process `pid` is gone (a zombie counts as gone); one just killed may take a moment
// to be reaped by whoever adopted it.
bool gone(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string field, name, state;
        if (!(stat >> field >> name >> state) || state == "Z")
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A program that ends and leaves a child holding its output (or not): the run ends with the
// program, its status and what it wrote are taken, and the child is ended with its group, long
// before the time bound.
TEST(SubprocessTest, ARunEndsWithTheProgramAndEndsWhatItLeft) {
    for (const char* script : {"sleep 30 & echo \"$!\"; echo verdict; exit 3",
                               "sleep 30 >/dev/null 2>&1 & echo \"$!\"; echo verdict; exit 3"}) {
        const ProgramRun run = run_program("sh", {"-c", script}, 600s);
        EXPECT_EQ(run.status, Status::Exited) << script;
        EXPECT_EQ(run.exit_code, 3) << script;
        const std::size_t eol = run.out.find('\n');
        ASSERT_NE(eol, std::string::npos) << script;
        EXPECT_EQ(run.out.substr(eol + 1), "verdict\n") << script;
        EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(run.out.substr(0, eol))))) << script;
    }
}

TEST(SubprocessTest, OutputBoundEndsAFloodOnEitherStream) {
    // Up to the bound the output is the program's; past it on either stream the program and what
    // it started are ended, however long they would have run.
    const ProgramRun exact = run_program("sh", {"-c", "head -c 1000 /dev/zero"}, 10s, {}, 1000);
    EXPECT_TRUE(exact.succeeded());
    EXPECT_EQ(exact.out.size(), 1000u);
    for (const char* script : {"yes", "yes >&2", "yes & sleep 30", "head -c 1001 /dev/zero"}) {
        const ProgramRun run = run_program("sh", {"-c", script}, 30s, {}, 1000);
        EXPECT_EQ(run.status, Status::Flooded) << script;
        EXPECT_LE(run.out.size(), 1000u);
        EXPECT_LE(run.err.size(), 1000u);
    }
}

} // namespace
} // namespace corvane::lib

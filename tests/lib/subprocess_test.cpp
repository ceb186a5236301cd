// Running an external program: captured streams, exit status, a program that cannot start, and
// the time and output bounds that also end what the program started.
#include "lib/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>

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
    // A grandchild keeps the output open after its parent ended: still bounded.
    for (const char* script : {"echo started; sleep 30", "sleep 30 & echo bg; exit 0"}) {
        const ProgramRun run = run_program("sh", {"-c", script}, 200ms);
        EXPECT_EQ(run.status, Status::TimedOut) << script;
        EXPECT_FALSE(run.succeeded());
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

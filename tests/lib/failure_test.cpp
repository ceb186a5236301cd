#include "lib/failure.h"
#include "lib/out_of_memory.h"
#include "lib/process.h"
#include "lib/run_log.h"
#include "lib/thread_start.h"

#include "test_support.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

namespace corvane::lib {
namespace {

using test::count;
using test::read_file;
using test::redirect_fd;
using test::ReportEnvironment;
using test::TempDir;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Death tests fork without exec: the parent never starts a thread, so the child may.

std::string where(const std::source_location& loc) {
    return fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column());
}

TEST(FailureTest, ShortReportIsThreeLinesAtTheRaisingPlace) {
    TempDir dir;
    const auto loc = std::source_location::current();
    EXPECT_EQ(std::string(loc.file_name()), "tests/lib/failure_test.cpp");
    EXPECT_EXIT(
        {
            redirect_fd(1, dir.file("out"));
            redirect_fd(2, dir.file("err"));
            install_panic_hook(false);
            internal_error("missing map entry `x'\nsecond line", loc);
        },
        ExitedWithCode(101), "");
    EXPECT_EQ(read_file(dir.file("err")),
              fmt::format("corvane: internal error: missing map entry `x'\nsecond line\n"
                          "  at {}\nrerun with -d for a diagnostic backtrace.\n",
                          where(loc)));
    EXPECT_EQ(read_file(dir.file("out")), "");
}

TEST(FailureTest, FormattedMessagesAndAssertions) {
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            internal_error("Unexpected statement rule: {} ({})", "Frob", 7);
        },
        ExitedWithCode(101),
        "^corvane: internal error: Unexpected statement rule: Frob \\(7\\)\n"
        "  at tests/lib/failure_test.cpp:[0-9]+:[0-9]+\n"
        "rerun with -d for a diagnostic backtrace\\.\n$");
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            const int states = 2;
            CRV_ASSERT(states == 2, "never");
            CRV_ASSERT(states > 2, "only {} states", states);
        },
        ExitedWithCode(101),
        "^corvane: internal error: assertion `states > 2' failed: only 2 states\n"
        "  at tests/lib/failure_test.cpp:[0-9]+:[0-9]+\n");
}

// A stack overflow that no bound caught is reported like an internal error, from a stack of
// its own, instead of ending the process by the bare signal.
[[gnu::noinline]] int overflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) // never: the stack ends first
        return frame[0];
    return overflow(depth + 1) + frame[0];
}

TEST(FailureTest, StackOverflowGoesThroughTheHandler) {
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            (void)overflow(0);
        },
        ExitedWithCode(101),
        "^corvane: internal error: fatal signal 11 \\(SIGSEGV\\): stack overflow or invalid "
        "memory access\n");
}

TEST(FailureTest, StandardReportServesBeforeTheHookIsInstalled) {
    ReportEnvironment env;
    env.unset(std::string(backtrace_var));
    const auto loc = std::source_location::current();
    EXPECT_EXIT(internal_error("too early", loc), ExitedWithCode(101),
                "^thread 'main' panicked at " + where(loc) +
                    ":\ntoo early\nnote: run with `CRV_BACKTRACE=full` for a stack backtrace\n$");

    env.set(std::string(backtrace_var), "full");
    EXPECT_EXIT(internal_error("too early", loc), ExitedWithCode(101),
                "^thread 'main' panicked at " + where(loc) +
                    ":\ntoo early\nstack backtrace:\n.*corvane::lib::internal_error.*");
}

TEST(FailureTest, CheckpointFiresOnlyOnTheExactName) {
    ReportEnvironment env;
    env.unset("CRV_PANIC_AT");
    panic_checkpoint("lts-entry");
    for (const char* value : {"", "Lts-entry", "lts-entry ", " lts-entry", "verify-entry"}) {
        env.set("CRV_PANIC_AT", value);
        panic_checkpoint("lts-entry"); // returns
    }
    // Read afresh at each call, never cached.
    env.set("CRV_PANIC_AT", "lts-entry");
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            panic_checkpoint("lts-entry");
        },
        ExitedWithCode(101),
        "^corvane: internal error: CRV_PANIC_AT=lts-entry: intentional test-fixture panic\n"
        "  at tests/lib/failure_test.cpp:[0-9]+:[0-9]+\n");
}

TEST(FailureTest, NoMessagePayload) {
    Failure failure{std::monostate{}, std::source_location::current()};
    const auto [message, location] = panic_message_and_location(failure);
    EXPECT_EQ(message, "<no message>");
    EXPECT_EQ(location, where(failure.location));
}

// A FatalMessage from a worker: its text alone, exit code 1, stdout flushed, no report, no log.
class FatalMessageTest : public ::testing::TestWithParam<bool> {};

TEST_P(FatalMessageTest, FromAParallelLoopPrintsItsTextAlone) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_PANIC_LOG");
    env.set("CRV_PANIC_LOG", dir.file("last-panic.log"));
    const bool diagnostic = GetParam();
    EXPECT_EXIT(
        {
            redirect_fd(1, dir.file("out"));
            redirect_fd(2, dir.file("err"));
            install_panic_hook(diagnostic);
            std::fputs("partial output\n", stdout);
            tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 4);
            tbb::parallel_for(0, 10000, [](int i) {
                if (i == 7777) {
                    panic_with_message("state space exceeds 10000 states");
                }
            });
        },
        ExitedWithCode(1), "");
    EXPECT_EQ(read_file(dir.file("err")), "state space exceeds 10000 states\n");
    EXPECT_EQ(read_file(dir.file("out")), "partial output\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("last-panic.log")));
}

INSTANTIATE_TEST_SUITE_P(ShortAndDiagnostic, FatalMessageTest, ::testing::Bool(),
                         ::testing::PrintToStringParamName());

TEST(FailureTest, FailuresOnManyWorkersAreReportedOnce) {
    TempDir dir;
    EXPECT_EXIT(
        {
            redirect_fd(2, dir.file("err"));
            install_panic_hook(false);
            tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 8);
            tbb::parallel_for(0, 1000, [](int i) { internal_error("broken invariant {}", i); });
        },
        ExitedWithCode(101), "");
    EXPECT_THAT(*read_file(dir.file("err")),
                MatchesRegex("corvane: internal error: broken invariant [0-9]+\n"
                             "  at tests/lib/failure_test.cpp:[0-9]+:[0-9]+\n"
                             "rerun with -d for a diagnostic backtrace\\.\n"));
}

TEST(FailureTest, FirstReporterWinsOthersWait) {
    // A slow handler holds the window open; a second report would show as a second "begin".
    EXPECT_EXIT(
        {
            set_failure_handler([](const Failure& failure) {
                std::fputs("begin\n", stderr);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::fprintf(stderr, "%s\n", std::get<std::string>(failure.payload).c_str());
            });
            std::latch start(4);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&start] {
                    start.arrive_and_wait();
                    internal_error("failed");
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        },
        ExitedWithCode(101), "^begin\nfailed\n$");
}

TEST(FailureTest, SimultaneousDiagnosticReportsDoNotInterleave) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_PANIC_LOG");
    env.set("CRV_PANIC_LOG", dir.file("last-panic.log"));
    EXPECT_EXIT(
        {
            redirect_fd(2, dir.file("err"));
            install_panic_hook(true);
            std::latch start(6);
            std::vector<std::thread> threads;
            for (int t = 0; t < 6; ++t) {
                threads.emplace_back([&start, t] {
                    start.arrive_and_wait();
                    internal_error("thread {} failed", t);
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        },
        ExitedWithCode(101), "");
    const std::string err = *read_file(dir.file("err"));
    EXPECT_EQ(count(err, "panicked at"), 1u) << err;
    EXPECT_EQ(count(err, "=== corvane diagnostic context ==="), 1u) << err;
    EXPECT_THAT(err, StartsWith("thread '<unnamed>' panicked at tests/lib/failure_test.cpp:"));
    const std::string log = *read_file(dir.file("last-panic.log"));
    EXPECT_EQ(count(log, "panicked at"), 1u);
    EXPECT_THAT(log, StartsWith("panicked at tests/lib/failure_test.cpp:"));
}

TEST(FailureTest, DiagnosticReportAndPanicLog) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_PANIC_LOG");
    const std::string log_path = dir.file("a/b/last-panic.log"); // folders do not exist yet
    env.set("CRV_PANIC_LOG", log_path);
    const auto loc = std::source_location::current();
    EXPECT_EXIT(
        {
            redirect_fd(2, dir.file("err"));
            install_panic_hook(true);
            internal_error("a long first message", loc);
        },
        ExitedWithCode(101), "");

    env.set(std::string(backtrace_var), "full"); // as -d makes the child read it
    const std::string context = diagnostic_context();
    EXPECT_THAT(context, HasSubstr("\nenv     :\n"));
    EXPECT_THAT(context, HasSubstr("\n  CRV_BACKTRACE = full\n"));

    const std::string err = *read_file(dir.file("err"));
    EXPECT_THAT(err, StartsWith("thread 'main' panicked at " + where(loc) +
                                ":\na long first message\nstack backtrace:\n"));
    EXPECT_THAT(err, HasSubstr(": corvane::lib::internal_error("));
    EXPECT_THAT(err, HasSubstr("at src/lib/failure.cpp:"));
    EXPECT_THAT(err, MatchesRegex(".*\n\n" + std::string("=== corvane diagnostic context ===.*")));
    EXPECT_TRUE(err.ends_with(context)) << err;

    const std::string log = *read_file(log_path);
    EXPECT_THAT(log, StartsWith("panicked at " + where(loc) +
                                ":\na long first message\nstack backtrace:\n"));
    EXPECT_THAT(log, HasSubstr(": corvane::lib::debug_panic_hook("));
    EXPECT_TRUE(log.ends_with(context)) << log;

    // The next run replaces the log whole.
    EXPECT_EXIT(
        {
            redirect_fd(2, dir.file("err"));
            install_panic_hook(true);
            internal_error("short", loc);
        },
        ExitedWithCode(101), "");
    const std::string second = *read_file(log_path);
    EXPECT_THAT(second, StartsWith("panicked at " + where(loc) + ":\nshort\nstack backtrace:\n"));
    EXPECT_EQ(count(second, "panicked at"), 1u);
    EXPECT_EQ(count(second, "long first message"), 0u);
}

TEST(FailureTest, NoPanicLogSwitchKeepsStderrAndWritesNothing) {
    TempDir dir;
    ReportEnvironment env;
    env.set("CRV_NO_PANIC_LOG", "");
    env.set("CRV_PANIC_LOG", dir.file("last-panic.log"));
    EXPECT_EXIT(
        {
            redirect_fd(2, dir.file("err"));
            install_panic_hook(true);
            internal_error("no log");
        },
        ExitedWithCode(101), "");
    env.set(std::string(backtrace_var), "full");
    EXPECT_THAT(*read_file(dir.file("err")), StartsWith("thread 'main' panicked at "));
    EXPECT_TRUE(read_file(dir.file("err"))->ends_with(diagnostic_context()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("last-panic.log")));
}

TEST(FailureTest, ReportsSurviveABrokenStderr) {
    TempDir dir;
    ReportEnvironment env;
    env.unset("CRV_NO_PANIC_LOG");
    env.set("CRV_PANIC_LOG", dir.file("last-panic.log"));
    // Standard error closed: what can be written is written, the exit code stands.
    EXPECT_EXIT(
        {
            ::close(2);
            install_panic_hook(true);
            internal_error("stderr is gone");
        },
        ExitedWithCode(101), "");
    EXPECT_THAT(*read_file(dir.file("last-panic.log")),
                StartsWith("panicked at tests/lib/failure_test.cpp:"));
    // Standard error a pipe nobody reads: no SIGPIPE death.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            int fds[2];
            if (::pipe(fds) != 0) {
                std::_Exit(7);
            }
            ::close(fds[0]);
            ::dup2(fds[1], 2);
            install_panic_hook(false);
            internal_error("reader is gone");
        },
        ExitedWithCode(101), "");
}

TEST(FailureTest, FailureInsideTheHandlerDoesNotRecurse) {
    EXPECT_EXIT(
        {
            set_failure_handler([](const Failure&) {
                std::fputs("handler started\n", stderr);
                internal_error("while reporting");
            });
            internal_error("first");
        },
        ExitedWithCode(101),
        "^handler started\ncorvane: internal error while reporting an internal error\n$");
}

TEST(FailureTest, UncaughtExceptionIsAnInternalError) {
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            // Thrown on a thread of its own: the death test cannot catch it on the way.
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        ExitedWithCode(101), "^corvane: internal error: uncaught exception: boom\n  at ");
}

// A thread that could not be started, raised where nobody catches it (as the pool's runtime
// raises it on a worker of its own): the line naming the command and the cause, exit code 1,
// once however many threads meet it; any other exception keeps its internal error.
TEST(FailureTest, ThreadThatCannotStartIsOneLineAndExitOne) {
    const std::string runtime_text = "pthread_create has failed: Resource temporarily unavailable";
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            reserve_out_of_memory_line("lts");
            std::latch start(4);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    throw std::runtime_error(runtime_text);
                });
            for (std::thread& t : threads)
                t.join();
        },
        ExitedWithCode(1), "^corvane lts: cannot start a worker thread: Resource temporarily "
                           "unavailable\n$");
    // Raised by code of our own; before a command is known.
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            std::thread([] { throw ThreadStartFailure("Cannot allocate memory"); }).join();
        },
        ExitedWithCode(1), "^corvane: cannot start a worker thread: Cannot allocate memory\n$");
}

// The line that ends a run is said once: once the main thread has claimed the end (it is about to
// say that memory ran out), a thread that cannot be started on a worker says nothing, and the
// main thread's line is the one. A claim inherited from the parent of a forked process is not
// the child's: its own failure is still said.
TEST(FailureTest, TheThreadThatClaimsTheEndSaysTheOneLine) {
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            reserve_out_of_memory_line("lts");
            claim_run_end();
            std::thread([] {
                throw std::runtime_error("pthread_create has failed: Resource temporarily "
                                         "unavailable");
            }).detach();
            // The worker waits for the end: never said, whenever it meets the failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            write_out_of_memory_line();
            std::_Exit(1);
        },
        ExitedWithCode(1), "^corvane lts: out of memory\n$");
    // Nor a second line of the thread that said it (the main thread on its way out, where the
    // pool's runtime fails to start a thread).
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            reserve_out_of_memory_line("lts");
            claim_run_end();
            write_out_of_memory_line();
            try {
                throw std::runtime_error("pthread_create has failed: Resource temporarily "
                                         "unavailable");
            } catch (...) {
                std::terminate();
            }
        },
        ExitedWithCode(1), "^corvane lts: out of memory\n$");
    claim_run_end();
    EXPECT_EXIT(
        {
            install_panic_hook(false);
            std::thread([] { throw ThreadStartFailure("Cannot allocate memory"); }).join();
        },
        ExitedWithCode(1), "^corvane: cannot start a worker thread: Cannot allocate memory\n$");
}

// Once the run's code is judged and the process ends, what a thread meets there (the pool's
// runtime failing to start a thread, an object destroyed under it) changes nothing: the code
// stands, nothing is said.
TEST(FailureTest, AFailureWhileTheProcessEndsKeepsTheRunsCode) {
    for (const char* what :
         {"boom", "pthread_create has failed: Resource temporarily unavailable"}) {
        static const char* raised;
        raised = what;
        EXPECT_EXIT(
            {
                install_panic_hook(false);
                std::atexit([] { std::thread([] { throw std::runtime_error(raised); }).join(); });
                exit_process(0);
            },
            ExitedWithCode(0), "^$")
            << what;
    }
}

TEST(FailureTest, ThreadStartFailureIsTold) {
    EXPECT_EQ(thread_start_failure_cause(ThreadStartFailure("Resource temporarily unavailable")),
              "Resource temporarily unavailable");
    EXPECT_EQ(thread_start_failure_cause(std::runtime_error("pthread_create has failed: No such "
                                                            "process")),
              "No such process");
    EXPECT_EQ(thread_start_failure_cause(std::runtime_error("pthread_create has failed")),
              "unknown error");
    EXPECT_EQ(thread_start_failure_cause(std::runtime_error("pthread_attr_init has failed")),
              std::nullopt);
    EXPECT_EQ(thread_start_failure_cause(std::logic_error("pthread_create has failed: x")),
              std::nullopt);
    EXPECT_EQ(thread_start_failure_cause(std::bad_alloc()), std::nullopt);
}

} // namespace
} // namespace corvane::lib

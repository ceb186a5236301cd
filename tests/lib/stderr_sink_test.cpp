#include "lib/process.h"
#include "lib/stderr_sink.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace corvane::lib {
namespace {

using test::read_file;
using test::redirect_fd;
using test::TempDir;
using ::testing::ExitedWithCode;

TEST(StderrSinkTest, WritesEachTextWholeToItsStream) {
    TempDir dir;
    std::FILE* stream = std::fopen(dir.file("err").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(write_stderr(stream, "warning: first\n"));
    EXPECT_TRUE(print_stderr(stream, "{}: {}\n", "note", 2));
    // Written through at once: nothing waits in the stream's buffer.
    EXPECT_EQ(read_file(dir.file("err")), "warning: first\nnote: 2\n");
    std::fclose(stream);
    EXPECT_EQ(stderr_error(), 0);
}

// Lines from several threads at once: each comes out whole.
TEST(StderrSinkTest, LinesOfThreadsDoNotInterleave) {
    TempDir dir;
    std::FILE* stream = std::fopen(dir.file("err").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    constexpr int threads = 8, lines = 500;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([stream, t] {
                const std::string line = std::string(200, static_cast<char>('a' + t)) + '\n';
                for (int i = 0; i < lines; ++i)
                    write_stderr(stream, line);
            });
    }
    std::fclose(stream);
    const std::string text = *read_file(dir.file("err"));
    ASSERT_EQ(text.size(), std::size_t{threads * lines * 201});
    for (std::size_t at = 0; at < text.size(); at += 201)
        ASSERT_EQ(text.substr(at, 201), std::string(200, text[at]) + '\n') << "at byte " << at;
}

// Each way of ending a run after a write to standard error failed: a run that would have
// succeeded ends with 1, one that failed keeps its code. Nothing can be said about it (standard
// error is what failed), and the run went on after the failed write.
TEST(StderrSinkTest, FailedWriteEndsTheRunWithOne) {
    auto fail_a_write = [] {
        redirect_fd(2, "/dev/full");
        if (write_stderr("warning: lost\n") || stderr_error() != ENOSPC)
            std::_Exit(7);
    };
    EXPECT_EXIT(
        {
            fail_a_write();
            exit_process(0);
        },
        ExitedWithCode(1), "^$");
    EXPECT_EXIT(
        {
            fail_a_write();
            exit_process(2);
        },
        ExitedWithCode(2), "^$");
    // Ending by exit() (as a return from main does) is judged too.
    EXPECT_EXIT(
        {
            fail_a_write();
            std::exit(0);
        },
        ExitedWithCode(1), "^$");
    // Written without allocating (the out-of-memory line): the same.
    EXPECT_EXIT(
        {
            redirect_fd(2, "/dev/full");
            if (write_stderr_raw("x\n", 2))
                std::_Exit(7);
            exit_process(0);
        },
        ExitedWithCode(1), "^$");
    // A stream passed in place of standard error counts as standard error.
    EXPECT_EXIT(
        {
            std::FILE* full = std::fopen("/dev/full", "w");
            if (full == nullptr || write_stderr(full, "lost\n"))
                std::_Exit(7);
            exit_process(0);
        },
        ExitedWithCode(1), "^$");
}

// Standard error a pipe whose reader has gone, with SIGPIPE at its default action (which ends a
// writer to a closed pipe): each way of writing fails as a write to a full disk does, the run
// goes on, and no SIGPIPE is left to end it later (the next one unblocked here would).
TEST(StderrSinkTest, AClosedPipeIsAFailedWriteNotAnEnd) {
    auto close_the_reader = [] {
        std::signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (::pipe(fds) != 0)
            std::_Exit(7);
        ::close(fds[0]);
        ::dup2(fds[1], 2);
    };
    auto no_pipe_signal_pending = [] {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 0;
    };
    EXPECT_EXIT(
        {
            close_the_reader();
            if (write_stderr("warning: lost\n") || stderr_error() != EPIPE ||
                write_stderr_raw("x\n", 2) || !no_pipe_signal_pending())
                std::_Exit(7);
            exit_process(0);
        },
        ExitedWithCode(1), "^$");
    // A thread that blocked SIGPIPE itself keeps it blocked.
    EXPECT_EXIT(
        {
            close_the_reader();
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            write_stderr("lost\n");
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if (sigismember(&mask, SIGPIPE) != 1)
                std::_Exit(7);
            exit_process(3);
        },
        ExitedWithCode(3), "^$");
}

// The first failure is kept: standard error that works again later (its descriptor pointed
// elsewhere) gets the later lines, and the run still ends with 1.
TEST(StderrSinkTest, FirstFailureIsKept) {
    TempDir dir;
    EXPECT_EXIT(
        {
            redirect_fd(2, "/dev/full");
            write_stderr("lost\n");
            redirect_fd(2, dir.file("err"));
            if (!write_stderr("kept\n") || stderr_error() != ENOSPC)
                std::_Exit(7);
            exit_process(0);
        },
        ExitedWithCode(1), "");
    EXPECT_EQ(read_file(dir.file("err")), "kept\n");
}

} // namespace
} // namespace corvane::lib

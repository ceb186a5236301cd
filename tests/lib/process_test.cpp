#include "lib/process.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace corvane::lib {
namespace {

using test::read_file;
using test::redirect_fd;
using test::TempDir;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

const char* const full_device_message =
    "^corvane: error writing standard output: No space left on device\n$";

// Each way the program writes to standard output, into a device that refuses every write.
enum class Writer { CStdio, CoutSynced, CoutUnsynced };

class FullDeviceTest : public ::testing::TestWithParam<Writer> {};

void write_hello(Writer writer) {
    redirect_fd(1, "/dev/full");
    switch (writer) {
    case Writer::CStdio:
        std::printf("hello\n");
        break;
    case Writer::CoutSynced:
        std::cout << "hello\n";
        break;
    case Writer::CoutUnsynced:
        std::ios::sync_with_stdio(false);
        std::cout << "hello\n";
        break;
    }
}

TEST_P(FullDeviceTest, FailedWriteIsNotSuccess) {
    EXPECT_EXIT(
        {
            write_hello(GetParam());
            exit_process(0);
        },
        ExitedWithCode(1), full_device_message);
    // A run that already failed keeps its own code, and the user still learns about the output.
    EXPECT_EXIT(
        {
            write_hello(GetParam());
            exit_process(2);
        },
        ExitedWithCode(2), full_device_message);
    // Ending by exit() (as a return from main does) is checked too.
    EXPECT_EXIT(
        {
            write_hello(GetParam());
            std::exit(0);
        },
        ExitedWithCode(1), full_device_message);
}

std::string writer_name(const ::testing::TestParamInfo<Writer>& param) {
    constexpr const char* kNames[] = {"CStdio", "CoutSynced", "CoutUnsynced"};
    return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Writers, FullDeviceTest,
                         ::testing::Values(Writer::CStdio, Writer::CoutSynced,
                                           Writer::CoutUnsynced),
                         writer_name);

TEST(ExitProcessTest, OutputThatFailedEarlyIsStillReported) {
    // More than a buffer's worth: the failure happens while writing, long before the exit.
    EXPECT_EXIT(
        {
            redirect_fd(1, "/dev/full");
            const std::string line(1000, 'x');
            for (int i = 0; i < 200; ++i) {
                std::printf("%s\n", line.c_str());
            }
            exit_process(0);
        },
        ExitedWithCode(1), "^corvane: error writing standard output: [^\n]+\n$");
}

TEST(ExitProcessTest, FlushesOutputAndKeepsTheCode) {
    TempDir dir;
    EXPECT_EXIT(
        {
            redirect_fd(1, dir.file("out"));
            std::printf("c stdio\n");
            std::cout << "c++ stream\n";
            exit_process(3);
        },
        ExitedWithCode(3), "^$");
    EXPECT_EQ(read_file(dir.file("out")), "c stdio\nc++ stream\n");
}

TEST(ExitProcessTest, ClosedPipeEndsQuietly) {
    auto write_to_closed_pipe = [] {
        int fds[2];
        if (::pipe(fds) != 0) {
            std::_Exit(7);
        }
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        std::printf("nobody reads this\n");
        exit_process(0);
    };
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            write_to_closed_pipe();
        },
        KilledBySignal(SIGPIPE), "^$");
    // Started with SIGPIPE ignored: the write fails instead; still quiet, still not success.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);
            write_to_closed_pipe();
        },
        ExitedWithCode(1), "^$");
    // Unless the process takes SIGPIPE's default back, as `main` does: started with it ignored or
    // blocked, one outcome.
    for (bool blocked : {false, true}) {
        EXPECT_EXIT(
            {
                std::signal(SIGPIPE, SIG_IGN);
                if (blocked) {
                    sigset_t pipe_signal;
                    sigemptyset(&pipe_signal);
                    sigaddset(&pipe_signal, SIGPIPE);
                    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
                }
                take_default_pipe_signal();
                write_to_closed_pipe();
            },
            KilledBySignal(SIGPIPE), "^$")
            << "blocked: " << blocked;
    }
}

} // namespace
} // namespace corvane::lib

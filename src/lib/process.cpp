#include "lib/process.h"

#include "lib/stderr_sink.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace corvane::lib {
namespace {

// Set once standard output has been checked (or its failure reported by a command), so that a
// failed write is reported once.
std::atomic<bool> stdout_checked{false};

// The error number of the first failed write that a writer noted, for the report at the end.
std::atomic<int> noted_stdout_error{0};

// Set by exit_process, which has judged the run's code already; the code.
std::atomic<bool> exit_judged{false};
std::atomic<int> judged_code{0};

// Flushes std::cout and C stdio's stdout; returns 0 when everything written so far reached the
// file, else the error number of the failed write.
int flush_stdout() {
    int err = 0;
    errno = 0;
    std::cout.flush();
    if (std::cout.bad()) {
        err = errno;
    }
    errno = 0;
    if (std::fflush(stdout) != 0 && err == 0) {
        err = errno;
    }
    // The error flag also remembers writes that failed earlier, whose errno is gone.
    if ((std::cout.bad() || std::ferror(stdout)) && err == 0) {
        const int noted = noted_stdout_error.load();
        err = noted != 0 ? noted : EIO;
    }
    return err;
}

// Returns true when standard output is sound; otherwise tells the user (a closed pipe quietly,
// as a reader that stopped early is no news) and returns false.
bool check_stdout() {
    if (stdout_checked.exchange(true)) {
        return true;
    }
    const int err = flush_stdout();
    if (err == 0) {
        return true;
    }
    if (err != EPIPE) {
        print_stderr("{}\n", stdout_write_error(err));
    }
    return false;
}

// A run that ends by returning from main or by a library's exit() still gets its output checked.
void check_stdout_at_exit() {
    if (exit_judged.load()) {
        return;
    }
    if (!check_stdout() || stderr_error() != 0) {
        std::_Exit(1);
    }
}

const bool at_exit_registered = std::atexit(check_stdout_at_exit) == 0;

} // namespace

std::string stdout_write_error(int error) {
    return std::string("corvane: error writing standard output: ") + std::strerror(error);
}

void take_default_pipe_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
}

void exit_process(int code) {
    (void)at_exit_registered;
    if (!check_stdout() && code == 0) {
        code = 1;
    }
    // Standard error that could not be written: nothing more can be said there, only the code.
    if (stderr_error() != 0 && code == 0) {
        code = 1;
    }
    judged_code.store(code);
    exit_judged.store(true);
    std::fflush(stderr);
    std::exit(code);
}

std::optional<int> ending_code() {
    if (!exit_judged.load())
        return std::nullopt;
    return judged_code.load();
}

void note_stdout_error(int error) {
    int none = 0;
    if (error != 0)
        noted_stdout_error.compare_exchange_strong(none, error);
}

void stdout_failure_reported() {
    stdout_checked.store(true);
}

void keep_until_exit_erased(std::shared_ptr<void> value) {
    // Never destroyed: static destructors run before the process ends.
    static auto* const kept = new std::vector<std::shared_ptr<void>>;
    kept->push_back(std::move(value));
}

void exit_process_now(int code) {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace corvane::lib

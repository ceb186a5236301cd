#include "lib/stderr_sink.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace corvane::lib {
namespace {

// The error number of the first failed write; 0 while none has failed.
std::atomic<int> first_error{0};

bool failed(int error) noexcept {
    int none = 0;
    first_error.compare_exchange_strong(none, error != 0 ? error : EIO);
    return false;
}

// Standard error that is a pipe nobody reads any more is a standard error that cannot be written,
// not the end of the run (standard output keeps the usual SIGPIPE): `write` (true when it wrote
// everything) runs with SIGPIPE blocked on this thread, and the signal its failed write raised is
// taken back before the mask is restored.
template <class Write> bool without_pipe_signal(Write write) noexcept {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    const bool blocked = ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before) == 0;
    errno = 0;
    const bool wrote = write();
    const int error = errno;
    if (blocked && sigismember(&before, SIGPIPE) == 0) {
        if (!wrote && error == EPIPE) {
            const timespec no_wait{};
            while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    return wrote || failed(error);
}

} // namespace

bool write_stderr(std::string_view text) {
    return write_stderr(stderr, text);
}

bool write_stderr(std::FILE* stream, std::string_view text) {
    // Standard error is unbuffered: the one fwrite is one write under the stream's lock.
    return without_pipe_signal([&] {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
               std::fflush(stream) == 0;
    });
}

bool write_stderr_raw(const char* data, std::size_t size) noexcept {
    return without_pipe_signal([&] {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                errno = n < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    });
}

int stderr_error() noexcept {
    return first_error.load();
}

} // namespace corvane::lib

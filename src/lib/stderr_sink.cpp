#include "lib/stderr_sink.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace corvane::lib {
namespace {

// The error number of the first failed write; 0 while none has failed.
std::atomic<int> first_error{0};

bool failed(int error) noexcept {
    int none = 0;
    first_error.compare_exchange_strong(none, error != 0 ? error : EIO);
    return false;
}

} // namespace

bool write_stderr(std::string_view text) {
    return write_stderr(stderr, text);
}

bool write_stderr(std::FILE* stream, std::string_view text) {
    errno = 0;
    // Standard error is unbuffered: the one fwrite is one write under the stream's lock.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0)
        return failed(errno);
    return true;
}

bool write_stderr_raw(const char* data, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int stderr_error() noexcept {
    return first_error.load();
}

} // namespace corvane::lib

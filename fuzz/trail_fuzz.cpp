// libFuzzer target over the trail reader, fed as standard input: any bytes give either the
// entries (each non-empty, without a line break, valid UTF-8, neither a comment nor padded with
// blanks) or the "corvane: --trail: " message with exit code 1. Never a crash or an internal
// error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "lib/utf8.h"
#include "load/trail.h"

namespace {

bool padded(const std::string& entry) {
    return corvane::lib::trim_white_space(entry).size() != entry.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("trail", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    auto trail = corvane::load::read_trail(std::nullopt, fd);
    ::close(fd);
    if (!trail) {
        if (trail.error().exit_code != 1 || !trail.error().message.starts_with("corvane: --trail: "))
            std::abort();
        return 0;
    }
    for (const std::string& entry : *trail) {
        if (entry.empty() || entry.find('\n') != std::string::npos ||
            !corvane::lib::is_valid_utf8(entry) || entry.starts_with("//") ||
            entry.starts_with("#") || padded(entry))
            std::abort();
    }
    return 0;
}

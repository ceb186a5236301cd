#include "load/trail.h"

#include "frontend/syntax/files.h"
#include "lib/utf8.h"

#include "lib/os_error.h"

#include <fmt/core.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::load {

namespace {

lib::Error trail_error(std::string_view source, std::string_view reason) {
    return lib::Error{fmt::format("corvane: --trail: {}: {}", source, reason), 1};
}

std::vector<std::string> read_trail_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = lib::trim_white_space(line);
        if (!line.empty() && !line.starts_with("//") && !line.starts_with("#"))
            out.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// The most a character device may give before it counts as one that never ends (/dev/zero);
// /dev/null, or a terminal ended by Ctrl-D, stays far below.
constexpr std::size_t kDeviceTrailBound = std::size_t{1} << 20;

bool is_character_device(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The text of a character device, read until it ends or passes the bound.
std::variant<std::string, lib::Error> read_device(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return trail_error(path, lib::os_error_text(errno));
    std::string text;
    char buf[1 << 16];
    std::optional<lib::Error> failed;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = trail_error(path, lib::os_error_text(errno));
            break;
        }
        if (n == 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > kDeviceTrailBound) {
            failed = trail_error(path, fmt::format("device input did not end within {} bytes",
                                                   kDeviceTrailBound));
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed)
        return std::move(*failed);
    if (!lib::is_valid_utf8(text))
        return trail_error(path, "stream did not contain valid UTF-8");
    return text;
}

} // namespace

lib::Result<std::vector<std::string>> read_trail(const std::optional<std::string>& path,
                                                 int stdin_fd) {
    if (path && is_character_device(*path)) {
        auto text = read_device(*path);
        if (auto* err = std::get_if<lib::Error>(&text))
            return std::move(*err);
        return read_trail_lines(std::get<std::string>(text));
    }
    if (path) {
        auto text = frontend::read_text_file(*path, frontend::ReadMode::AcceptPipes);
        if (auto* err = std::get_if<frontend::FileError>(&text))
            return trail_error(*path, err->message);
        return read_trail_lines(std::get<std::string>(text));
    }
    // Standard input is read like a trail file: a read error or text that is not UTF-8 is
    // reported, not taken as an empty trail.
    auto text = frontend::read_text_stream(stdin_fd);
    if (auto* err = std::get_if<frontend::FileError>(&text))
        return trail_error("<stdin>", err->message);
    return read_trail_lines(std::get<std::string>(text));
}

} // namespace corvane::load

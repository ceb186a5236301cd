/*
 * Turns a trail, from a file or a descriptor, into a list of entries that own their text. Both
 * sources end in `read_trail_lines`, which has no failure of its own; reader errors go through
 * `trail_error`, which puts the option and the source in front.
 */
#include "load/trail.h"

#include "frontend/syntax/files.h"
#include "lib/utf8.h"

#include <fmt/core.h>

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
        // Tested after trimming, so an indented "# x" is dropped too, while "a # b" is kept whole.
        if (!line.empty() && !line.starts_with("//") && !line.starts_with("#"))
            out.emplace_back(line);
        // Without this exit `npos + 1` would wrap to 0, nothing would be removed, and a last line
        // without a line feed would repeat for ever.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace

lib::Result<std::vector<std::string>> read_trail(const std::optional<std::string>& path,
                                                 int stdin_fd) {
    if (path) {
        auto text =
            frontend::syntax::read_text_file(*path, frontend::syntax::ReadMode::AcceptStreams);
        if (auto* err = std::get_if<frontend::syntax::FileError>(&text))
            return trail_error(*path, err->message);
        return read_trail_lines(std::get<std::string>(text));
    }
    // Standard input is read like a trail file: a read error or text that is not UTF-8 is
    // reported, not taken as an empty trail.
    auto text = frontend::syntax::read_text_stream(stdin_fd);
    if (auto* err = std::get_if<frontend::syntax::FileError>(&text))
        return trail_error("<stdin>", err->message);
    return read_trail_lines(std::get<std::string>(text));
}

} // namespace corvane::load

/*
 * Turns raw source text into the form the grammar reads and maps positions in that form back to
 * files, lines and columns. Text takes one of two routes: `unprepared_text` hands back a view when
 * there is nothing to rewrite, otherwise `prepare_text` builds a copy with its line map. Both keep
 * the number of lines before any position unchanged, so a line found by `LineIndex` can go to
 * `map_text_line`. `LineIndex` scans the text once, then answers lookups from its tables.
 */
#include "frontend/syntax/source_text.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "lib/utf8.h"

namespace corvane::frontend::syntax {

std::pair<lib::InternedText, std::uint64_t> map_text_line(const LineMap& map, std::uint64_t line) {
    // Last entry whose first text line is at or before the line; the first entry otherwise.
    auto it =
        std::upper_bound(map.begin(), map.end(), line, [](std::uint64_t l, const LineMapEntry& e) {
            // The binary search needs the map in ascending order of `first_text_line`;
            // `prepare_text` appends its entries that way.
            return l < e.first_text_line;
        });
    const LineMapEntry& e = it == map.begin() ? map.front() : *(it - 1);
    const std::uint64_t file_line = line < e.first_text_line
                                        ? e.first_file_line
                                        : e.first_file_line + (line - e.first_text_line);
    return {e.file, file_line};
}

std::optional<std::string> directive_name(std::string_view line, bool file_only) {
    std::string_view rest;
    if (line.starts_with("#file "))
        rest = line.substr(6);
    else if (!file_only && line.starts_with("#imported "))
        rest = line.substr(10);
    else
        return std::nullopt;
    rest = lib::trim_white_space_start(rest);
    if (rest.empty() || rest.front() != '"')
        return std::nullopt;
    // The search starts at 1 to pass the opening quote. The name ends at the next quote, with no
    // escapes, and whatever follows is ignored.
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(rest.substr(1, close - 1));
}

std::string join_directive_path(std::string_view file_name, std::string_view name) {
    const std::filesystem::path dir = std::filesystem::path(file_name).parent_path();
    const std::filesystem::path p(name);
    if (dir.empty() || p.is_absolute())
        return std::string(name);
    // The joined path is not normalised: a ".." in the name stays in the result.
    return (dir / p).string();
}

bool is_flattened_text(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.starts_with("#file ") || line.starts_with("#imported "))
            return true;
        // A text that ends in a line end leaves `start` equal to its size; that last empty line is
        // looked at, then the loop ends here.
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return false;
}

PreparedText prepare_text(std::string_view input, std::string_view file_name) {
    PreparedText out;
    out.text.reserve(input.size());
    std::size_t start = 0;
    std::uint64_t index = 0;
    // The strict bound drops one final line end: "a\n" gives "a", while "a\n\n" gives "a\n".
    while (start < input.size()) {
        const std::size_t nl = input.find('\n', start);
        std::string_view line;
        if (nl == std::string_view::npos) {
            line = input.substr(start);
            start = input.size();
        } else {
            line = input.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            start = nl + 1;
        }
        if (index > 0)
            out.text += '\n';
        // Only the content of a "#" line goes. Its line end is already written, so later lines
        // keep their numbers. Without a readable name the line is emptied but adds no map entry.
        if (!line.empty() && line.front() == '#') {
            if (auto name = directive_name(line))
                out.line_map.push_back(
                    LineMapEntry{join_directive_path(file_name, *name), index + 2, 1});
        } else {
            out.text += line;
        }
        ++index;
    }
    if (out.line_map.empty())
        out.line_map.push_back(LineMapEntry{std::string(file_name), 1, 1});
    return out;
}

std::optional<std::string_view> unprepared_text(std::string_view input) {
    if (input.find('\r') != std::string_view::npos || input.starts_with('#') ||
        input.find("\n#") != std::string_view::npos)
        return std::nullopt;
    // Takes off a single line end, to agree with the loop in `prepare_text`.
    if (input.ends_with('\n'))
        input.remove_suffix(1);
    return input;
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p != end;) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr)
            break;
        p = static_cast<const char*>(nl) + 1;
        line_starts_.push_back(static_cast<std::size_t>(p - text.data()));
    }
    // Without multi-byte characters a column is a byte distance.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        high |= w;
    }
    for (; i < text.size(); ++i)
        high |= static_cast<unsigned char>(text[i]);
    // OR keeps the top bit of every byte seen, and that bit is clear only in ASCII bytes.
    ascii_ = (high & 0x8080808080808080ULL) == 0;
    if (ascii_)
        return;
    // Characters before every block start, so that a column costs at most one block's count
    // whatever the length of its line.
    block_chars_.reserve(text.size() / kBlock + 1);
    std::uint64_t chars = 0;
    for (std::size_t b = 0; b < text.size(); b += kBlock) {
        block_chars_.push_back(chars);
        chars += count_chars(b, std::min(text.size(), b + kBlock));
    }
}

std::uint64_t LineIndex::count_chars(std::size_t from, std::size_t to) const {
    std::uint64_t n = 0;
    for (std::size_t i = from; i < to; ++i)
        n += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
    return n;
}

std::uint64_t LineIndex::chars_before(std::size_t offset) const {
    const std::size_t block = offset / kBlock;
    // Reached at the end of a text whose size is a multiple of `kBlock`: with 512 bytes there are
    // two entries, and offset 512 falls in block 2. The count then runs on from the last entry.
    if (block >= block_chars_.size())
        return block_chars_.empty()
                   ? count_chars(0, offset)
                   : block_chars_.back() + count_chars((block_chars_.size() - 1) * kBlock, offset);
    return block_chars_[block] + count_chars(block * kBlock, offset);
}

bool LineIndex::on_line(std::size_t line, std::size_t offset) const {
    // A line end belongs to the line it closes, and the last line has no upper bound.
    return line_starts_[line - 1] <= offset &&
           (line == line_starts_.size() || offset < line_starts_[line]);
}

std::pair<std::uint64_t, std::uint64_t> LineIndex::line_col(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    // Builders mostly ask about nearby places: try the last line found and the next first.
    std::size_t line = last_line_;
    if (!on_line(line, offset)) {
        if (line < line_starts_.size() && on_line(line + 1, offset)) {
            ++line;
        } else {
            const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
            line = static_cast<std::size_t>(it - line_starts_.begin());
        }
        // Written even though the method is const, so threads sharing one index need their own
        // locking.
        last_line_ = line;
    }
    const std::size_t start = line_starts_[line - 1];
    if (ascii_)
        return {line, offset - start + 1};
    return {line, chars_before(offset) - chars_before(start) + 1};
}

std::string_view LineIndex::line_text(std::uint64_t line) const {
    if (line == 0 || line > line_starts_.size())
        return {};
    const std::size_t start = line_starts_[line - 1];
    const std::size_t end = line < line_starts_.size() ? line_starts_[line] - 1 : text_.size();
    return text_.substr(start, end - start);
}

} // namespace corvane::frontend::syntax

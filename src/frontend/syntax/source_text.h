#pragma once
// Source texts before and around the grammar: the text preparation that empties directive lines,
// the line map from a flattened text back to its files, the "#file"/"#imported" directive helpers,
// and line/column lookup (columns count characters, not bytes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/interned_text.h"

namespace corvane::frontend::syntax {

// One line-map entry: from `first_text_line` on, the parsed text shows `file` starting at
// `first_file_line`.
struct LineMapEntry {
    lib::InternedText file;
    std::uint64_t first_text_line = 1;
    std::uint64_t first_file_line = 1;
    bool operator==(const LineMapEntry&) const = default;
};
using LineMap = std::vector<LineMapEntry>;

// The file and file line that a line of the parsed text shows (the map is never empty).
std::pair<lib::InternedText, std::uint64_t> map_text_line(const LineMap& map, std::uint64_t line);

// The text the grammar sees: "\r\n" read as "\n", one final line end dropped, every line whose
// first character is "#" emptied. Also gives the line map of its directive lines.
struct PreparedText {
    std::string text;
    LineMap line_map;
};
PreparedText prepare_text(std::string_view input, std::string_view file_name);

// The text `prepare_text` would give, as a view into `input`, when preparing changes nothing but
// the final line end: no carriage return and no line that starts with "#" (most files). Nothing
// otherwise. Spares a large model a copy of its whole text.
std::optional<std::string_view> unprepared_text(std::string_view input);

// The quoted name of a "#file " / "#imported " directive line, or nothing for any other line.
// `file_only` accepts only "#file " lines.
std::optional<std::string> directive_name(std::string_view line, bool file_only = false);

// A directive's name resolved against the directory of `file_name` (unchanged when that has no
// directory part or the name is absolute).
std::string join_directive_path(std::string_view file_name, std::string_view name);

// True when some line of the text begins with "#file " or "#imported " (a flattened model).
bool is_flattened_text(std::string_view text);

// Line starts of one text, for many line/column questions about it. The text must outlive it.
class LineIndex {
  public:
    explicit LineIndex(std::string_view text);
    // Line and column (both from 1) of a byte offset; offsets past the end count as the end.
    std::pair<std::uint64_t, std::uint64_t> line_col(std::size_t offset) const;
    // Line `line` (from 1) without its line end; empty past the last line.
    std::string_view line_text(std::uint64_t line) const;

  private:
    bool on_line(std::size_t line, std::size_t offset) const;
    std::uint64_t count_chars(std::size_t from, std::size_t to) const;
    std::uint64_t chars_before(std::size_t offset) const;

    static constexpr std::size_t kBlock = 256;

    std::string_view text_;
    std::vector<std::size_t> line_starts_;
    bool ascii_ = false;
    std::vector<std::uint64_t> block_chars_; // characters before each block (non-ASCII texts)
    mutable std::size_t last_line_ = 1;
};

} // namespace corvane::frontend::syntax

#pragma once
// Parsing one Talvyn source text into its `File` (imports and declarations), or into the
// four-line grammar error text. Reading files and following imports is the loader's job; this
// is the piece it calls once per file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/syntax/ast.h"

namespace corvane::frontend {

struct ParseResult {
    bool ok = false;
    File file;         // when ok: the import paths as written and the declarations, in text order
    std::string error; // when not ok: "{file}:{L}:{C}: error\n{line}\n{caret}\n{message}"
};

// Parses one model text. `file_name` names the file in error texts and locations, and its
// directory is the base of relative names in "#file"/"#imported" directive lines.
ParseResult parse_model(std::string_view text, std::string_view file_name);

// The same as `parse_model`.
inline ParseResult parse_source(std::string_view text, std::string_view file_name) {
    return parse_model(text, file_name);
}

// --- Pieces shared with the loader and the flattener --------------------------------------------

// One line-map entry: from `first_text_line` on, the parsed text shows `file` starting at
// `first_file_line`.
struct LineMapEntry {
    std::string file;
    std::uint64_t first_text_line = 1;
    std::uint64_t first_file_line = 1;
    bool operator==(const LineMapEntry&) const = default;
};
using LineMap = std::vector<LineMapEntry>;

// The text the grammar sees: "\r\n" read as "\n", one final line end dropped, every line whose
// first character is "#" emptied. Also gives the line map of its directive lines.
struct PreparedText {
    std::string text;
    LineMap line_map;
};
PreparedText prepare_text(std::string_view input, std::string_view file_name);

// The quoted name of a "#file " / "#imported " directive line, or nothing for any other line.
// `file_only` accepts only "#file " lines.
std::optional<std::string> directive_name(std::string_view line, bool file_only = false);

// A directive's name resolved against the directory of `file_name` (unchanged when that has no
// directory part or the name is absolute).
std::string join_directive_path(std::string_view file_name, std::string_view name);

// True when some line of the text begins with "#file " or "#imported " (a flattened model).
bool is_flattened_text(std::string_view text);

// Line and column (both from 1, column in characters) of a byte offset of a text.
std::pair<std::uint64_t, std::uint64_t> text_line_col(std::string_view text, std::size_t offset);

// The four-line grammar error text for a byte position of the parsed text.
std::string format_grammar_error(std::string_view file_name, std::string_view parsed_text,
                                 std::size_t pos, std::string_view message);

} // namespace corvane::frontend

#pragma once
// Parsing one Talvyn source text into its `File` (imports and declarations), or into the
// four-line grammar error text. Reading files and following imports is the loader's job; this
// is the piece it calls once per file.
#include <cstddef>
#include <string>
#include <string_view>

#include "frontend/syntax/ast.h"

namespace corvane::frontend::syntax {

struct ParseResult {
    bool ok = false;
    File file;         // when ok: the import paths as written and the declarations, in text order
    std::string error; // when not ok: "{file}:{L}:{C}: error\n{line}\n{caret}\n{message}"
};

// Parses one model text. `file_name` names the file in error texts and locations, and its
// directory is the base of relative names in "#file"/"#imported" directive lines.
// Its names, declarations and statements draw their ids from `ids`; without it the parse is a
// session of its own (ids from 1).
ParseResult parse_model(std::string_view text, std::string_view file_name, ParseIds& ids);
ParseResult parse_model(std::string_view text, std::string_view file_name);

// `parse_model` for a caller that needs only the import paths (the flattening): the same grammar
// and the same errors, but the declarations are not kept (`file.decls` is empty), so a large
// text costs little more than itself.
ParseResult parse_model_imports(std::string_view text, std::string_view file_name);

// The four-line grammar error text for a byte position of the parsed text.
std::string format_grammar_error(std::string_view file_name, std::string_view parsed_text,
                                 std::size_t pos, std::string_view message);

} // namespace corvane::frontend::syntax

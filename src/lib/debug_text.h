#pragma once
// Texts in the quoted form of diagnostic and debug lines: in double quotes, with a backslash
// before quotes and backslashes, \t \r \n \0 for those characters, and \u{hex} for every other
// character that would not show as itself (controls, format characters, line and paragraph
// separators, surrogates, private-use and unassigned code points) and for combining marks
// (Grapheme_Extend), which would otherwise fuse with the quote or the character before them.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::lib {

// Appends `text` in quoted form; bytes that start no valid UTF-8 sequence are written as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// An optional text: None, or Some("...") with the text in quoted form.
std::string debug_optional_quoted(const std::optional<std::string_view>& text);

// Whether the code point shows as itself, and whether it extends the grapheme before it.
bool is_printable_code_point(char32_t cp);
bool is_grapheme_extend(char32_t cp);

} // namespace corvane::lib

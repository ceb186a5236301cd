#pragma once
// UTF-8 text services shared by the command line, the model reader, trails and the logs.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::lib {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Decodes `text`; each byte that starts no valid sequence becomes one U+FFFD.
std::vector<char32_t> decode_utf8_lossy(std::string_view text);

// Appends the UTF-8 form of `cp` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);

// `text` with each byte that starts no valid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// `text` without leading (trailing, or both) Unicode white space; bytes of an invalid sequence
// count as no white space.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Appends the bytes in double quotes, with quotes, backslashes, \n \r \t \0 and the other
// control bytes escaped ("\u{7f}"); every other byte is copied as it is.
void append_quoted_bytes(std::string& out, std::string_view bytes);

} // namespace corvane::lib

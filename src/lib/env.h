#pragma once
// Reading environment variables, with one rule for all of them: a variable counts only when it
// is present and its value is valid UTF-8 text (any other value reads as absent). The program's
// own variables are read once, by the command-line layer, from its table of variables; libraries
// take what they need as options and never call these.
//
// The text rules are pure functions of the raw value (null: absent), so that a caller can read
// from another source than the process's environment (a test's table of values).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::lib {

// The raw value as text: nothing when absent or not valid UTF-8.
std::optional<std::string_view> env_text_of(const char* raw);
// A switch that is on when present with a valid text, the empty text included.
bool env_set_of(const char* raw);
// Present, valid and exactly `value` (no trimming, no case folding).
bool env_exactly_of(const char* raw, std::string_view value);
// A decimal number with an optional leading "+", within 64 bits; nothing for anything else
// (absent, empty, a sign "-", blanks, other characters, too large).
std::optional<std::uint64_t> env_number_of(const char* raw);
// The number syntax alone.
std::optional<std::uint64_t> parse_env_number(std::string_view text);

// The raw value of a variable of the process (null: absent).
const char* env_raw(const char* name);

// The same rules on the process's environment, read at the call.
std::optional<std::string_view> env_text(const char* name);
bool env_set(const char* name);
bool env_exactly(const char* name, std::string_view value);
std::optional<std::uint64_t> env_number(const char* name);

// Every variable of the process as (name, value), names and values made valid UTF-8 (each byte
// that starts no valid sequence replaced by U+FFFD), in the environment's own order.
std::vector<std::pair<std::string, std::string>> env_entries();

} // namespace corvane::lib

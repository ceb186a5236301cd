#pragma once
// Reading environment variables, with one rule for all of them: a variable counts only when it
// is present and its value is valid UTF-8 text (any other value reads as absent). The process's
// environment is read once, by the command-line layer, into a record; its table of variables turns
// that into the option structs the libraries take, and no library reads the environment itself.
//
// The text rules are pure functions of the raw value (null: absent), so that a caller can read
// from another source than the process's environment (a test's record).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::lib {

// The raw value as text: nothing when absent or not valid UTF-8.
std::optional<std::string_view> env_text_of(const char* raw);
// The one rule of a switch: off when absent (or not valid text) or exactly "0", on for any other
// text, the empty one included.
bool env_switch_of(const char* raw);
// A decimal number with an optional leading "+", within 64 bits; nothing for anything else
// (absent, empty, a sign "-", blanks, other characters, too large).
std::optional<std::uint64_t> env_number_of(const char* raw);
// The number syntax alone.
std::optional<std::uint64_t> parse_env_number(std::string_view text);

// A set of variables as a value: names and raw values, in the environment's order.
class EnvRecord {
  public:
    EnvRecord() = default;
    explicit EnvRecord(std::vector<std::pair<std::string, std::string>> entries)
        : entries_(std::move(entries)) {}

    // The raw value of `name` (null: absent); the first entry of a name counts.
    const char* raw(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // Every entry with its name and value made valid UTF-8 (each byte that starts no valid
    // sequence replaced by U+FFFD).
    std::vector<std::pair<std::string, std::string>> text_entries() const;

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// The process's environment, read at the call. Only the command line's entry calls it, once.
EnvRecord process_environment();

} // namespace corvane::lib

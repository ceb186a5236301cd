/*
 * Copies the process's environment into a record and interprets raw values. The switch and number
 * readers both go through env_text_of, so invalid UTF-8 reads as absent before any other rule
 * applies. The views and pointers handed out borrow their storage and must not outlive it.
 */
#include "lib/env.h"

#include "lib/utf8.h"

#include <limits>

extern char** environ;

namespace corvane::lib {

std::optional<std::string_view> env_text_of(const char* raw) {
    if (raw == nullptr || !is_valid_utf8(raw))
        return std::nullopt;
    return std::string_view(raw);
}

bool env_switch_of(const char* raw) {
    const std::optional<std::string_view> text = env_text_of(raw);
    return text && *text != "0";
}

std::optional<std::uint64_t> parse_env_number(std::string_view text) {
    // Only one plus is dropped: "+" alone is then empty and "++5" stops at the second sign, so
    // both give nothing.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps. At 1844674407370955161 a digit 5 still
        // fits, giving the 64-bit maximum, while a 6 lowers the limit to 1844674407370955160 and
        // is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> env_number_of(const char* raw) {
    const std::optional<std::string_view> text = env_text_of(raw);
    return text ? parse_env_number(*text) : std::nullopt;
}

const char* EnvRecord::raw(std::string_view name) const {
    for (const auto& [n, value] : entries_)
        if (n == name)
            return value.c_str();
    return nullptr;
}

std::vector<std::pair<std::string, std::string>> EnvRecord::text_entries() const {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(entries_.size());
    for (const auto& [name, value] : entries_)
        out.emplace_back(to_valid_utf8(name), to_valid_utf8(value));
    return out;
}

EnvRecord process_environment() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // The first '=' splits, so "A=b=c" gives the name A and the value "b=c"; an entry without
        // one is skipped.
        const std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos)
            entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return EnvRecord(std::move(entries));
}

} // namespace corvane::lib

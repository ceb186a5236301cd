#include "lib/env.h"

#include "lib/utf8.h"

#include <cstdlib>
#include <limits>

extern char** environ;

namespace corvane::lib {

std::optional<std::string_view> env_text_of(const char* raw) {
    if (raw == nullptr || !is_valid_utf8(raw))
        return std::nullopt;
    return std::string_view(raw);
}

bool env_set_of(const char* raw) {
    return env_text_of(raw).has_value();
}

bool env_exactly_of(const char* raw, std::string_view value) {
    const std::optional<std::string_view> text = env_text_of(raw);
    return text && *text == value;
}

std::optional<std::uint64_t> parse_env_number(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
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

const char* env_raw(const char* name) {
    return std::getenv(name);
}

std::optional<std::string_view> env_text(const char* name) {
    return env_text_of(std::getenv(name));
}

bool env_set(const char* name) {
    return env_set_of(std::getenv(name));
}

bool env_exactly(const char* name, std::string_view value) {
    return env_exactly_of(std::getenv(name), value);
}

std::optional<std::uint64_t> env_number(const char* name) {
    return env_number_of(std::getenv(name));
}

std::vector<std::pair<std::string, std::string>> env_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        out.emplace_back(to_valid_utf8(entry.substr(0, eq)), to_valid_utf8(entry.substr(eq + 1)));
    }
    return out;
}

} // namespace corvane::lib

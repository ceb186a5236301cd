#pragma once
// The pieces of the `.aut` reader: numbers, trimming and the header's numbers.
#include "lib/utf8.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::lts::detail {

// An unsigned decimal of up to 64 bits with an optional leading "+"; nothing else. Inline, as
// is the trimming: the reader calls both for every line of files of millions of lines.
inline std::optional<std::uint64_t> parse_aut_number(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    // Up to 19 digits cannot pass 2^64 - 1; only a longer number needs the overflow check.
    const bool short_number = text.size() <= 19;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (!short_number && value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// `text` without the Unicode white space around it; `text` must be UTF-8.
inline std::string_view trim_aut(std::string_view text) {
    auto plain = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && u != ' ' && (u < 9 || u > 13);
    };
    if (text.empty() || (plain(text.front()) && plain(text.back())))
        return text;
    return lib::trim_white_space(text);
}

// The header reader: from `next` on, the next piece (the header split at ",") that reads as a
// number once trimmed; the pieces that do not are skipped. Advances `next` past that piece.
std::optional<std::uint64_t> aut_header_numbers(std::span<const std::string_view> pieces,
                                                std::size_t& next);

} // namespace corvane::lts::detail

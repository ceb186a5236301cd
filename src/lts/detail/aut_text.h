#pragma once
// The pieces of the `.aut` reader: numbers, trimming and the header's numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::lts::detail {

// An unsigned decimal of up to 64 bits with an optional leading "+"; nothing else.
std::optional<std::uint64_t> parse_aut_number(std::string_view text);

// `text` without the Unicode white space around it; `text` must be UTF-8.
std::string_view trim_aut(std::string_view text);

// The header reader: from `next` on, the next piece (the header split at ",") that reads as a
// number once trimmed; the pieces that do not are skipped. Advances `next` past that piece.
std::optional<std::uint64_t> aut_header_numbers(std::span<const std::string_view> pieces,
                                                std::size_t& next);

} // namespace corvane::lts::detail

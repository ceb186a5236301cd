#pragma once
// Tab completion of the interactive simulator: the word before the cursor is completed from the
// entries the current turn offers.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::sim::detail {

struct Completion {
    std::size_t word_start = 0; // byte index where the word being completed begins
    // (shown text, replacement text) of each offered entry, in the candidate list's order.
    std::vector<std::pair<std::string, std::string>> choices;
};

// The word runs from just after the nearest Unicode white space before `cursor` (a byte index on
// a character boundary; clamped to the line) to the cursor; every candidate that begins with it,
// byte for byte, is offered, duplicates included. Text after the cursor plays no part.
Completion complete_event(const std::vector<std::string>& candidates, std::string_view line,
                          std::size_t cursor);

} // namespace corvane::sim::detail

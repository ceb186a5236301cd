#pragma once
// The labels the table interns first, in id order.
#include "lts/label_lists.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace corvane::lts::detail {

inline constexpr std::array<std::string_view, 19> known_label_texts{
    text::tau,
    text::defer,
    text::flush,
    text::handler_entry,
    text::illegal,
    text::explicit_illegal,
    text::declarative_illegal,
    text::non_compliance,
    text::missing_reply,
    text::second_reply,
    text::invariant,
    text::range_error,
    text::deadlock,
    text::livelock,
    text::queue_full,
    text::queue_overflow,
    text::queue_overflow_default_event,
    text::defer_queue_full,
    text::cycle_break,
};

// Fails to compile for a text that is not in the list.
consteval std::uint32_t known_label_index(std::string_view text) {
    for (std::uint32_t i = 0; i < known_label_texts.size(); ++i) {
        if (known_label_texts[i] == text) {
            return i;
        }
    }
    throw "not a known label";
}

} // namespace corvane::lts::detail

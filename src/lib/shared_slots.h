#pragma once
// Open-addressing tables that several threads fill at once: a slot is a word, 0 when empty.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::lib {

// Puts `value` (not 0) into the first empty slot of `slots` from `start` on, probing linearly,
// while other threads may fill other slots. The table's size is a power of two and it has an
// empty slot left.
inline void claim_empty_slot(std::span<std::uint64_t> slots, std::size_t start,
                             std::uint64_t value) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = start & mask;; i = (i + 1) & mask) {
        std::atomic_ref<std::uint64_t> slot(slots[i]);
        std::uint64_t empty = 0;
        if (slot.load(std::memory_order_relaxed) == 0 &&
            slot.compare_exchange_strong(empty, value, std::memory_order_relaxed))
            return;
    }
}

} // namespace corvane::lib

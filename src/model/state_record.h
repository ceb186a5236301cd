#pragma once
// The stored state of a model context, packed: one contiguous run of 32-bit words, so that
// equality is length plus memcmp, the hash runs over the words, and a state table can keep
// records in one arena. The layout is fixed by the context's core (state.h writes and reads it).
#include "lts/lts.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::model {

struct StateRecord {
    std::vector<std::uint32_t> words;

    std::span<const std::uint32_t> view() const { return words; }
    friend bool operator==(const StateRecord&, const StateRecord&) = default;
};

std::uint64_t state_hash(std::span<const std::uint32_t> words);

// The labelled transition system of a model, with its states' records when they are kept.
using Lts = lts::BasicLts<StateRecord>;

} // namespace corvane::model

#pragma once
// The program's fast hash, as the model library uses it: the word-sequence hash of packed
// states and the maps keyed by interned ids.
#include "lib/hash.h"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace corvane::model::detail {

using lib::FastHasher;
using lib::TextMap;
using ViewHash = lib::FastTextHash;

using lib::IdMap;

// Hash of a sequence of 32-bit words, two words per step, then the length.
inline std::uint64_t hash_words(std::span<const std::uint32_t> words) {
    return lib::hash_word_run(words.data(), words.size());
}

} // namespace corvane::model::detail

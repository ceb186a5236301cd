#pragma once
// The program's fast hash, as the model library uses it: text and word-sequence hashers and the
// map types keyed by interned ids.
#include "frontend/symres.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace corvane::model::detail {

using frontend::FastHasher;
using ViewHash = frontend::FastTextHash;
using frontend::TextMap;

struct IdHash {
    std::size_t operator()(std::uint32_t id) const {
        FastHasher h;
        h.add_word(id);
        return static_cast<std::size_t>(h.finish());
    }
};

template <class V> using IdMap = std::unordered_map<std::uint32_t, V, IdHash>;
using IdSet = std::unordered_set<std::uint32_t, IdHash>;

// Hash of a sequence of 32-bit words, two words per step, then the length.
inline std::uint64_t hash_words(std::span<const std::uint32_t> words) {
    FastHasher h;
    std::size_t i = 0;
    for (; i + 1 < words.size(); i += 2)
        h.add_word(std::uint64_t(words[i]) | (std::uint64_t(words[i + 1]) << 32));
    if (i < words.size())
        h.add_word(words[i]);
    h.add_word(words.size());
    return h.finish();
}

} // namespace corvane::model::detail

#pragma once
// The fast non-cryptographic hash: per 64-bit word, rotate the state left by 5, xor the word,
// multiply by 0xf1357aea2e62a9c5.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace corvane::lts::detail {

constexpr std::uint64_t fast_hash_step(std::uint64_t state, std::uint64_t word) {
    return (std::rotl(state, 5) ^ word) * 0xf1357aea2e62a9c5ULL;
}

// The bytes in 8-byte little-endian words, the last one padded with zeros, then the length.
inline std::uint64_t fast_hash_bytes(std::string_view bytes, std::uint64_t state = 0) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        state = fast_hash_step(state, word);
    }
    if (i < bytes.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, bytes.size() - i);
        state = fast_hash_step(state, word);
    }
    return fast_hash_step(state, bytes.size());
}

// For the id-keyed sets and maps.
struct IdHash {
    std::size_t operator()(std::uint64_t id) const noexcept { return fast_hash_step(0, id); }
};
using IdSet = std::unordered_set<std::uint64_t, IdHash>;

} // namespace corvane::lts::detail

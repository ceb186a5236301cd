#pragma once
// Open-addressing tables over the project's fast hash for ltskit's hot loops: the pair map of
// the products and the dense renumbering of start partitions. Keys are only inserted, never
// removed; no result depends on table order.
#include "lib/hash.h"
#include "lib/huge_vector.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::ltskit::detail {

// One step of the project's fast hash.
inline std::uint64_t hash_word(std::uint64_t state, std::uint64_t word) {
    lib::FastHasher h{state};
    h.add_word(word);
    return h.finish();
}

// The multiply leaves its best-mixed bits at the top, so slots come from the high bits.
inline std::size_t slot_of(std::uint64_t hash, unsigned bits) {
    return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
}

inline unsigned table_bits_for(std::size_t entries) {
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < entries * 2)
        ++bits;
    return bits;
}

// Map from 64-bit keys to dense 32-bit values.
class U64IndexMap {
  public:
    explicit U64IndexMap(std::size_t expected = 0) { rehash(table_bits_for(expected)); }

    // The value stored under `key`, entering `value` first when the key is new.
    std::pair<std::uint32_t, bool> try_emplace(std::uint64_t key, std::uint32_t value) {
        if ((size_ + 1) * 4 > (std::size_t{1} << bits_) * 3)
            rehash(bits_ + 1);
        const std::size_t mask = (std::size_t{1} << bits_) - 1;
        for (std::size_t i = slot_of(hash_word(0, key), bits_);; i = (i + 1) & mask) {
            if (values_[i] == empty) {
                keys_[i] = key;
                values_[i] = value;
                ++size_;
                return {value, true};
            }
            if (keys_[i] == key)
                return {values_[i], false};
        }
    }

    std::optional<std::uint32_t> find(std::uint64_t key) const {
        const std::size_t mask = (std::size_t{1} << bits_) - 1;
        for (std::size_t i = slot_of(hash_word(0, key), bits_);; i = (i + 1) & mask) {
            if (values_[i] == empty)
                return std::nullopt;
            if (keys_[i] == key)
                return values_[i];
        }
    }

    std::size_t size() const { return size_; }

  private:
    static constexpr std::uint32_t empty = UINT32_MAX;

    void rehash(unsigned bits) {
        lib::PooledVector<std::uint64_t> old_keys = std::move(keys_);
        lib::PooledVector<std::uint32_t> old_values = std::move(values_);
        bits_ = bits;
        keys_.assign(std::size_t{1} << bits, 0);
        values_.assign(std::size_t{1} << bits, empty);
        size_ = 0;
        for (std::size_t i = 0; i < old_values.size(); ++i)
            if (old_values[i] != empty)
                try_emplace(old_keys[i], old_values[i]);
    }

    lib::PooledVector<std::uint64_t> keys_;
    lib::PooledVector<std::uint32_t> values_;
    unsigned bits_ = 0;
    std::size_t size_ = 0;
};

} // namespace corvane::ltskit::detail

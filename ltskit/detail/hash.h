#pragma once
// Hashing and open-addressing tables for ltskit's hot loops: the pair map of the products, the
// dense renumbering of start partitions, the duplicate check of quotient transitions and the
// label tables. Keys are only inserted, never removed; no result depends on table order.
#include "ltskit/detail/big_vector.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::ltskit::detail {

inline constexpr std::uint64_t hash_multiplier = 0xf1357aea2e62a9c5ULL;

// One step of the project's fast hash: rotate left by 5, xor the word, multiply.
inline std::uint64_t hash_word(std::uint64_t state, std::uint64_t word) {
    return (std::rotl(state, 5) ^ word) * hash_multiplier;
}

inline std::uint64_t hash_text(std::string_view text) {
    std::uint64_t h = 0;
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = hash_word(h, w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    return hash_word(hash_word(h, tail), text.size());
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return hash_text(s); }
};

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
        BigVector<std::uint64_t> old_keys = std::move(keys_);
        BigVector<std::uint32_t> old_values = std::move(values_);
        bits_ = bits;
        keys_.assign(std::size_t{1} << bits, 0);
        values_.assign(std::size_t{1} << bits, empty);
        size_ = 0;
        for (std::size_t i = 0; i < old_values.size(); ++i)
            if (old_values[i] != empty)
                try_emplace(old_keys[i], old_values[i]);
    }

    BigVector<std::uint64_t> keys_;
    BigVector<std::uint32_t> values_;
    unsigned bits_ = 0;
    std::size_t size_ = 0;
};

// Set of (source, label, target) triples; answers whether a triple was seen before.
class TripleSet {
  public:
    explicit TripleSet(std::size_t expected = 0) { rehash(table_bits_for(expected)); }

    // True when the triple is new (and now entered).
    bool insert(std::uint32_t source, std::uint32_t label, std::uint32_t target) {
        if ((size_ + 1) * 4 > entries_.size() * 3)
            rehash(bits_ + 1);
        const Entry e{source, label, target};
        const std::size_t mask = entries_.size() - 1;
        for (std::size_t i = slot_of(hash_of(e), bits_);; i = (i + 1) & mask) {
            Entry& slot = entries_[i];
            if (slot.label == empty) {
                slot = e;
                ++size_;
                return true;
            }
            if (slot.source == source && slot.label == label && slot.target == target)
                return false;
        }
    }

  private:
    static constexpr std::uint32_t empty = UINT32_MAX;
    struct Entry {
        std::uint32_t source = 0;
        std::uint32_t label = empty;
        std::uint32_t target = 0;
    };

    static std::uint64_t hash_of(const Entry& e) {
        return hash_word(hash_word(0, (std::uint64_t{e.source} << 32) | e.target), e.label);
    }

    void rehash(unsigned bits) {
        BigVector<Entry> old = std::move(entries_);
        bits_ = bits;
        entries_.assign(std::size_t{1} << bits, Entry{});
        size_ = 0;
        for (const Entry& e : old)
            if (e.label != empty)
                insert(e.source, e.label, e.target);
    }

    BigVector<Entry> entries_;
    unsigned bits_ = 0;
    std::size_t size_ = 0;
};

} // namespace corvane::ltskit::detail

#pragma once
// Packed states stored once: an append-only arena of word runs (addresses never move, so readers
// may keep views while others append) and an open-addressing index over them. Each stored state
// is an entry, numbered in insertion order, carrying the final id the search gave it.
//
// Costs per state on top of its words: one length word in the arena, 8 bytes of location, 4 of
// id, and 8 bytes per index slot at a load of 3/8 to 3/4.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::lts::detail {

using Word = std::uint32_t;
using Words = std::span<const Word>;

// The hash of a packed state; equal runs hash equal, whatever their length.
std::uint64_t hash_words(Words words);

class StateStore {
  public:
    static constexpr std::uint32_t none = 0xffffffffu;

    StateStore();

    std::uint32_t size() const { return static_cast<std::uint32_t>(ids_.size()); }
    Words words(std::uint32_t entry) const {
        const Word* p = location(entry);
        return {p + 1, p[0]};
    }
    std::uint64_t id(std::uint32_t entry) const { return ids_[entry]; }

    // The entry equal to `words` (whose hash is `hash`), or `none`.
    std::uint32_t find(Words words, std::uint64_t hash) const;
    // Appends a state the store does not hold yet; returns its entry.
    std::uint32_t insert(Words words, std::uint64_t hash, std::uint64_t id);

    // Bytes held (arena, entry tables, index), for the benchmarks.
    std::size_t bytes() const;

  private:
    struct Slot {
        std::uint32_t entry = none;
        std::uint32_t tag = 0;
    };
    static constexpr std::size_t chunk_words = std::size_t{1} << 16;

    const Word* location(std::uint32_t entry) const {
        std::uint64_t loc = locs_[entry];
        return chunks_[loc >> 32].get() + (loc & 0xffffffffu);
    }
    void place(std::uint32_t entry, std::uint64_t hash);
    void grow_index();

    std::vector<std::unique_ptr<Word[]>> chunks_;
    std::vector<std::size_t> chunk_sizes_;
    std::size_t used_in_last_ = 0;
    std::vector<std::uint64_t> locs_;
    std::vector<std::uint32_t> ids_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

} // namespace corvane::lts::detail

#pragma once
// Packed states stored once: an append-only arena of word runs (addresses never move, so readers
// may keep views while others append) and an open-addressing index over them. Each stored state
// is an entry, numbered in insertion order, carrying the final id the search gave it.
//
// Costs per state on top of its words: one length word in the arena, 8 bytes of location, 4 of
// id, and 8 bytes per index slot at a load of 3/8 to 3/4.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::lts::detail {

// Zeroed memory for large tables, on huge pages where the system grants them: the index and the
// arena are touched at random, and small pages would make every look-up a TLB miss (and every
// fresh page a fault).
struct HugeFree {
    void operator()(void* p) const;
};
template <typename T> using HugeArray = std::unique_ptr<T[], HugeFree>;
void* huge_alloc(std::size_t bytes);
template <typename T> HugeArray<T> make_huge_array(std::size_t n) {
    return HugeArray<T>(static_cast<T*>(huge_alloc(n * sizeof(T))));
}

// Asks for huge pages over the whole 2 MiB pages inside [p, p + bytes); advice only.
void advise_huge(void* p, std::size_t bytes);

// Grows `v` (when `more` elements would not fit) into a new buffer advised to use huge pages
// before anything touches it; doubling, like the vector's own growth.
template <typename T> void reserve_huge(std::vector<T>& v, std::size_t more) {
    if (v.size() + more <= v.capacity())
        return;
    std::vector<T> grown;
    grown.reserve(std::max({v.capacity() * 2, v.size() + more, std::size_t{1} << 16}));
    advise_huge(grown.data(), grown.capacity() * sizeof(T));
    grown.insert(grown.end(), v.begin(), v.end());
    v.swap(grown);
}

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
    // Zeroed memory is all empty slots: an entry is stored plus one.
    struct Slot {
        std::uint32_t entry_plus_one;
        std::uint32_t tag;
    };
    static constexpr std::size_t chunk_words = std::size_t{1} << 19; // 2 MiB

    const Word* location(std::uint32_t entry) const {
        std::uint64_t loc = locs_[entry];
        return chunks_[loc >> 32].get() + (loc & 0xffffffffu);
    }
    void place(std::uint32_t entry, std::uint64_t hash);
    void grow_index();

    std::vector<HugeArray<Word>> chunks_;
    std::vector<std::size_t> chunk_sizes_;
    std::size_t used_in_last_ = 0;
    std::vector<std::uint64_t> locs_;
    std::vector<std::uint32_t> ids_;
    HugeArray<Slot> slots_;
    std::size_t mask_ = 0; // slot count - 1
};

} // namespace corvane::lts::detail

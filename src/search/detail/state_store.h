#pragma once
// Packed states stored once: an append-only arena of word runs (addresses never move, so readers
// may keep views while others append) and an open-addressing index over them. Each stored state
// is an entry, numbered in insertion order, carrying the final id the search gave it.
//
// Costs per state on top of its words: its length and id in the arena (8 bytes), 8 bytes of
// location, and 8 bytes per index slot at a load of 3/8 to 3/4.
#include "lib/huge_vector.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::search::detail {

using Word = std::uint32_t;
using Words = std::span<const Word>;

// The hash of a packed state; equal runs hash equal, whatever their length. It is
// `spread_hash` of the word-run hash (lib/hash.h), which a caller that has that already passes.
std::uint64_t hash_words(Words words);
inline std::uint64_t spread_hash(std::uint64_t x) {
    // The index takes the low bits and the tag the high ones: mix both ways.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

class StateStore {
  public:
    static constexpr std::uint32_t none = 0xffffffffu;
    static constexpr std::uint64_t no_id = ~std::uint64_t{0};

    StateStore();

    std::uint32_t size() const { return static_cast<std::uint32_t>(locs_.size()); }
    Words words(std::uint32_t entry) const {
        const Word* p = at(locs_[entry]);
        return {p + 2, p[0]};
    }
    std::uint64_t id(std::uint32_t entry) const { return at(locs_[entry])[1]; }

    // The id of the state equal to `words` (whose hash is `hash`), or `no_id`.
    std::uint64_t find_id(Words words, std::uint64_t hash) const {
        const std::uint64_t* slot = probe(words, hash);
        return *slot == 0 ? no_id : at((*slot & loc_mask) - 1)[1];
    }
    // Appends a state the store does not hold yet; returns its entry.
    std::uint32_t insert(Words words, std::uint64_t hash, std::uint64_t id);
    // Appends a state the store does not hold yet without indexing it: `index_room` and
    // `index_entry` index the entries appended so, many at a time. Look-ups miss them until then.
    std::uint32_t append(Words words, std::uint64_t id);
    // Appends in bulk, in three steps: `add_entries` adds `n` entries (returning the first; each
    // stays unset until `put_record` fills it), `reserve_run` makes room for `words` words of
    // records in one run (returning its location; a record takes its length plus two words), and
    // `put_record` fills one entry's record at a location inside such a run. Only `put_record`
    // may run on many threads at once, for distinct entries and locations; look-ups miss the
    // records until they are indexed (`index_room`).
    std::uint32_t add_entries(std::size_t n);
    std::uint64_t reserve_run(std::size_t words);
    void put_record(std::uint32_t entry, std::uint64_t loc, Words words, std::uint64_t id) {
        Word* p = chunks_[loc >> chunk_shift].data() + (loc & (chunk_words - 1));
        p[0] = static_cast<Word>(words.size());
        p[1] = static_cast<Word>(id);
        std::copy(words.begin(), words.end(), p + 2);
        locs_[entry] = loc;
    }
    // The most words a run of more than one record may take.
    static constexpr std::size_t longest_run() { return chunk_words; }
    // Indexing the entries from `first` on, many threads at once: `index_room` makes the index
    // large enough for every entry and returns the first entry to index (0 when it grew, as the
    // larger index holds none yet); then `index_entry` indexes one entry whose record is written,
    // `index_entries` a range of them. Slots are claimed atomically, so where an entry lands
    // depends on timing, but what a look-up finds does not. Look-ups must wait until all are in.
    std::uint32_t index_room(std::uint32_t first) {
        if ((locs_.size() + 1) * 4 <= (mask_ + 1) * 3)
            return first;
        grow_slots(locs_.size());
        return 0;
    }
    void index_entry(std::uint32_t entry, std::uint64_t hash) { place_shared(locs_[entry], hash); }
    void index_entries(std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t e = begin; e < end; ++e)
            place_shared(locs_[e], hash_words(words(e)));
    }
    // The id of the state equal to `words`; when there is none, the state is appended with the id
    // `take_id()` returns.
    template <typename TakeId>
    std::uint64_t find_or_insert(Words words, std::uint64_t hash, TakeId&& take_id) {
        if (const std::uint64_t* slot = probe(words, hash); *slot != 0)
            return at((*slot & loc_mask) - 1)[1];
        const std::uint64_t id = take_id();
        insert(words, hash, id);
        return id;
    }
    // Brings the index slot of `hash` towards the cache ahead of a look-up.
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
    // The same for the record a look-up of `hash` would compare first (its slot read now).
    void prefetch_record(std::uint64_t hash) const {
        const std::uint64_t s = slots_[hash & mask_];
        if (s != 0 && (s & ~loc_mask) == (hash & ~loc_mask))
            __builtin_prefetch(at((s & loc_mask) - 1));
    }

    // Bytes held (arena, entry table, index), for the benchmarks.
    std::size_t bytes() const;

  private:
    // A slot is 0 when empty, else the record's location plus one in its low 40 bits and the
    // top 24 bits of the state's hash above: most probes that miss end at the slot, and a hit
    // goes straight to the record, which holds the id next to the words.
    static constexpr std::uint64_t loc_mask = (std::uint64_t{1} << 40) - 1;
    static constexpr unsigned chunk_shift = 19;
    static constexpr std::size_t chunk_words = std::size_t{1} << chunk_shift; // 2 MiB

    // A record at `loc`: its length, its id, its words.
    const Word* at(std::uint64_t loc) const {
        return chunks_[loc >> chunk_shift].data() + (loc & (chunk_words - 1));
    }
    // The slot holding the state, or the empty slot where the search for it ended.
    const std::uint64_t* probe(Words words, std::uint64_t hash) const;
    void place(std::uint64_t loc, std::uint64_t hash);
    // `place` for many threads at once.
    void place_shared(std::uint64_t loc, std::uint64_t hash);
    void grow_index();
    // A fresh, empty index for `entries` entries at a load of at most 3/8 .. 3/4.
    void grow_slots(std::size_t entries);

    std::vector<lib::UnwrittenVector<Word>> chunks_;
    std::vector<std::size_t> chunk_sizes_;
    std::size_t used_in_last_ = 0;
    // By entry; `add_entries` leaves new ones unwritten, as `put_record` fills each of them.
    lib::UnwrittenVector<std::uint64_t> locs_;
    lib::UnwrittenVector<std::uint64_t> slots_;
    std::size_t mask_ = 0; // slot count - 1
};

} // namespace corvane::search::detail

/*
 * Keeps records of state words in chunks that stay in place, and finds them through a hash index
 * with linear probing. Each index slot packs the upper bits of the hash with the record's
 * location, and a separate list holds the locations by entry number. That list lets the index be
 * rebuilt when it grows. `insert` does not look for duplicates, so a caller must look the record
 * up first.
 */
#include "search/detail/state_store.h"

#include "lib/failure.h"
#include "lib/hash.h"
#include "lib/shared_slots.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace corvane::search::detail {

std::uint64_t hash_words(Words words) {
    return spread_hash(lib::hash_word_run(words.data(), words.size()));
}

StateStore::StateStore() : slots_(lib::zeroed_vector<std::uint64_t>(1024)), mask_(1023) {}

// Returns the matching slot or the empty one that ended the search. `insert` keeps at least a
// quarter of the slots empty, so the loop ends. With 1024 slots, a probe from slot 1023 goes on at
// slot 0.
const std::uint64_t* StateStore::probe(Words words, std::uint64_t hash) const {
    const std::uint64_t tag = hash & ~loc_mask;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const std::uint64_t& s = slots_[i];
        if (s == 0)
            return &s;
        // Comparing the hash bits first spares most reads of the record itself, whose words follow
        // a header of two.
        if ((s & ~loc_mask) == tag) {
            const Word* p = at((s & loc_mask) - 1);
            if (p[0] == words.size() && std::equal(words.begin(), words.end(), p + 2))
                return &s;
        }
    }
}

std::uint32_t StateStore::insert(Words words, std::uint64_t hash, std::uint64_t id) {
    const std::uint32_t entry = append(words, id);
    // With 1024 slots, the 768th record makes the index grow. The growth places every entry, the
    // new one included, so it must not be placed again.
    if ((locs_.size() + 1) * 4 > (mask_ + 1) * 3)
        grow_index();
    else
        place(locs_[entry], hash);
    return entry;
}

std::uint32_t StateStore::append(Words words, std::uint64_t id) {
    CRV_ASSERT(id < none, "state store full at id {}", id);
    const std::uint64_t loc = reserve_run(words.size() + 2);
    const std::uint32_t entry = add_entries(1);
    put_record(entry, loc, words, id);
    return entry;
}

std::uint32_t StateStore::add_entries(std::size_t n) {
    CRV_ASSERT(n < none - 1 - locs_.size(), "state store full at {} entries", locs_.size());
    lib::reserve_huge(locs_, n);
    const std::size_t first = locs_.size();
    locs_.resize(first + n);
    return static_cast<std::uint32_t>(first);
}

std::uint64_t StateStore::reserve_run(std::size_t words) {
    if (chunks_.empty() || used_in_last_ + words > chunk_sizes_.back()) {
        // Chunks grow to 2 MiB, so that a small store (a shard) stays small.
        const std::size_t grown =
            chunk_sizes_.empty() ? std::size_t{1} << 12 : chunk_sizes_.back() * 2;
        const std::size_t n = std::max(std::min(chunk_words, grown), words);
        CRV_ASSERT(chunks_.size() < (loc_mask >> chunk_shift), "state store full at {} entries",
                   locs_.size());
        // The unused end of the previous chunk is given up rather than moved, which keeps views of
        // earlier records valid.
        chunks_.push_back(lib::zeroed_vector<Word>(n));
        chunk_sizes_.push_back(n);
        used_in_last_ = 0;
    }
    // A record longer than a chunk sits alone at the start of its own, so offsets stay below
    // the chunk size.
    const std::uint64_t loc = std::uint64_t{chunks_.size() - 1} << chunk_shift | used_in_last_;
    used_in_last_ += words;
    return loc;
}

// Compares nothing, so the record must not be in the index yet and a slot must be free.
void StateStore::place(std::uint64_t loc, std::uint64_t hash) {
    std::size_t i = hash & mask_;
    while (slots_[i] != 0)
        i = (i + 1) & mask_;
    // Adding 1 keeps a record at location 0 from looking like an empty slot.
    slots_[i] = (hash & ~loc_mask) | (loc + 1);
}

void StateStore::place_shared(std::uint64_t loc, std::uint64_t hash) {
    lib::claim_empty_slot(std::span(slots_.data(), mask_ + 1), hash,
                          (hash & ~loc_mask) | (loc + 1));
}

// Leaves the index empty, so the entries must be placed again. For 3000 entries, 1024 slots grow
// to 4096, as 2048 would be too full.
void StateStore::grow_slots(std::size_t entries) {
    std::size_t count = (mask_ + 1) * 2;
    while ((entries + 1) * 4 > count * 3)
        count *= 2;
    slots_ = lib::zeroed_vector<std::uint64_t>(count);
    mask_ = count - 1;
}

void StateStore::grow_index() {
    grow_slots(locs_.size());
    // The slots keep only part of each hash, so it is computed again from the words.
    for (std::uint32_t e = 0; e < size(); ++e)
        place(locs_[e], hash_words(words(e)));
}

std::size_t StateStore::bytes() const {
    std::size_t total = 0;
    for (std::size_t n : chunk_sizes_)
        total += n * sizeof(Word);
    return total + locs_.capacity() * sizeof(std::uint64_t) + (mask_ + 1) * sizeof(std::uint64_t);
}

} // namespace corvane::search::detail

#pragma once
// The buffers one worker fills while it expands the states of a batch, and where each
// expansion's part of them lies. The merge reads them back in batch order.
#include "lts/lts.h"
#include "search/detail/state_store.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::search::detail {

// A successor met for the first time in its expansion: its provisional id and its words in the
// buffer's word arena.
struct NewState {
    std::uint64_t provisional = 0;
    std::uint64_t hash = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t map_slot = 0; // its entry in the buffer's maps, once its expansion is finished
    // Set by a merge on many threads: where the state sits in the batch's table of states new
    // to the batch (`no_batch_slot` when it was found in the index), and whether this is the
    // batch's first meeting of it.
    std::size_t batch_slot = 0;
    bool first = false;
};
inline constexpr std::size_t no_batch_slot = ~std::size_t{0};
inline constexpr std::uint64_t no_run = ~std::uint64_t{0};

// One expansion's part of a worker's buffers: [begin, end) of each list, and its id range.
struct ExpansionSpan {
    std::uint64_t source = 0;
    std::uint64_t provisional_begin = 0;
    std::uint64_t provisional_end = 0;
    std::size_t transitions_begin = 0, transitions_end = 0;
    std::size_t new_begin = 0, new_end = 0;
    std::size_t notes_begin = 0, notes_end = 0;
    std::size_t reached_begin = 0, reached_end = 0;
    // The expansion's provisional-to-final map: maps[map_begin + (p - provisional_begin)].
    std::size_t map_begin = 0;
    // Provisional ids without a record, numbered by first appearance in the transitions.
    std::uint64_t recordless = 0;
    // Set by the merge: the final id of the first of them; the rest follow in order.
    std::uint64_t recordless_base = 0;
    // Set by a merge on many threads: how many of the new states the batch meets first here, and
    // the final id of the first of them.
    std::uint64_t firsts = 0;
    std::uint64_t id_base = 0;
    // Where their records go: the words they take, their first entry, and the location of their
    // run in the arena (`no_run` when each record was placed on its own).
    std::size_t first_words = 0;
    std::uint32_t entry_base = 0;
    std::uint64_t run = 0;
    std::uint32_t worker = 0;
    bool has_stop_label = false;
};

// Entries of the provisional-to-final map: a final id (below the provisional base), a state
// without a record (its ordinal under `recordless_mark`), a new state the merge has not numbered
// yet, or an id that no transition uses.
inline constexpr std::uint64_t recordless_mark = std::uint64_t{1} << 63;
inline constexpr std::uint64_t new_state_mark = std::uint64_t{1} << 62;
inline constexpr std::uint64_t unmapped = ~std::uint64_t{0};

// The final id of `id` in the expansion of `span` whose map is `maps`, or `id` itself when the
// map has none for it.
inline std::uint64_t final_id(const ExpansionSpan& span, const std::uint64_t* maps,
                              std::uint64_t id) {
    if (id < span.provisional_begin || id >= span.provisional_end)
        return id;
    const std::uint64_t m = maps[span.map_begin + (id - span.provisional_begin)];
    if (m == unmapped)
        return id;
    if (m & recordless_mark)
        return span.recordless_base + (m & ~recordless_mark);
    return m;
}

// Statements reached, one flag per id: the markers' ids are dense small numbers, and every
// expansion asks after each statement its runs reached. An id from `limit` on is never flagged, so
// it is reported each time (and the merge drops the repeats).
class ReachedFlags {
  public:
    static constexpr std::uint64_t limit = std::uint64_t{1} << 24;
    bool contains(std::uint64_t id) const { return id < flags_.size() && flags_[id] != 0; }
    void insert(std::uint64_t id) {
        if (id >= limit)
            return;
        if (id >= flags_.size())
            flags_.resize(id + 1, 0);
        flags_[id] = 1;
    }

  private:
    std::vector<std::uint8_t> flags_;
};

struct Expansion {
    // States numbered before the batch began; only read while workers run (`resolve_frozen`).
    // Null on the sharded path, whose table changes under the workers.
    const StateStore* frozen = nullptr;
    // Statements reached before the batch began, likewise read-only: an expansion reports only
    // statements not in it, so the merge inserts next to nothing once the model is covered.
    const ReachedFlags* frozen_reached = nullptr;
    std::uint64_t provisional_base = 0;

    // The expansion in hand.
    std::uint64_t source = 0;
    Words source_words;
    std::uint64_t next_provisional = 0;
    std::size_t new_first = 0; // its first entry in new_states
    // Some new state was given an id below that of a state entered before it (`state_at`):
    // `finish` puts them back in id order.
    bool out_of_order = false;

    // Lists that grow large on large batches live on huge pages.
    lib::HugeVector<lts::Transition> transitions;
    lib::HugeVector<NewState> new_states;
    lib::HugeVector<Word> new_words;
    std::vector<lts::StateNote> notes;
    std::vector<std::uint64_t> reached;
    lib::HugeVector<std::uint64_t>
        maps; // the expansions' provisional-to-final maps, one after another

    // Index over the new states of the expansion in hand: a slot is in use when its stamp is the
    // expansion's, so starting an expansion clears nothing.
    struct LocalSlot {
        std::uint32_t stamp = 0;
        std::uint32_t index = 0; // into new_states
    };
    std::vector<LocalSlot> local;
    std::uint32_t stamp = 0;

    Words new_state_words(const NewState& s) const { return {new_words.data() + s.offset, s.size}; }

    // Empties every list (keeping their storage).
    void clear();
    // Starts the expansion of `source`; returns the span to close with `finish`.
    ExpansionSpan begin(std::uint64_t source_id, Words words, std::uint32_t worker);
    // Closes the span and lays out its map: new states in id order and marked, states without
    // a record numbered in transition order, source before target.
    void finish(ExpansionSpan& span);
    // Looks the new states from entry `first` on up in the frozen index, many at a time so that
    // their cache misses overlap; a state found there gets its final id in the map.
    void resolve_frozen(std::size_t first);
};

} // namespace corvane::search::detail

/*
 * Collects what expanding states yields into flat arrays shared by a batch, with one span per
 * expansion marking its stretch of each. `begin` opens a span, the sink's calls append edges,
 * notes, statements and new states, and `finish` closes the span and lays out a map with one entry
 * per provisional id. `resolve_frozen` then overwrites the entries of states the frozen store
 * already holds with their final ids. Within an expansion, a stamped open-addressing index finds
 * repeated states.
 */
#include "search/detail/expansion.h"
#include "search/expander.h"
#include "search/search.h"

#include "lib/failure.h"
#include "lib/hash.h"

#include <algorithm>
#include <cstring>

namespace corvane::search {

using detail::Expansion;
using detail::NewState;
using detail::Words;

namespace {

// States are a few words: a plain loop beats a call to memcmp.
bool same_words(Words a, Words b) {
    // An empty span may have a null data pointer, which memcmp must not be given even for zero
    // bytes.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

std::uint64_t take_provisional(Expansion& e) {
    // Keeps the id inside this worker's stride, so it cannot run into the ids of the next worker.
    CRV_ASSERT(e.next_provisional - e.provisional_base < provisional_id_stride,
               "one expansion numbered {} states", provisional_id_stride);
    return e.next_provisional++;
}

// Rebuilds the index at twice the size, at least 64 slots. Sizes stay powers of two, which the
// masks used for probing rely on. Only states from `new_first` on go back in, since earlier ones
// belong to other expansions of the batch.
void grow_local(Expansion& e) {
    const std::size_t size = std::max<std::size_t>(64, e.local.size() * 2);
    e.local.assign(size, Expansion::LocalSlot{});
    e.stamp = 1;
    const std::size_t mask = size - 1;
    for (std::size_t k = e.new_first; k < e.new_states.size(); ++k) {
        std::size_t i = e.new_states[k].hash & mask;
        while (e.local[i].stamp == e.stamp)
            i = (i + 1) & mask;
        e.local[i] = {e.stamp, static_cast<std::uint32_t>(k)};
    }
}

// The slot of `words` in the index of the expansion's new states: theirs, or the free one where
// they go.
std::size_t find_local(const Expansion& e, Words words, std::uint64_t hash) {
    const std::size_t mask = e.local.size() - 1;
    std::size_t i = hash & mask;
    // A slot with an older stamp counts as free. The probe ends because `add_new_state` keeps at
    // least half the slots free.
    for (; e.local[i].stamp == e.stamp; i = (i + 1) & mask) {
        const NewState& s = e.new_states[e.local[i].index];
        if (s.hash == hash && same_words(e.new_state_words(s), words))
            break;
    }
    return i;
}

void add_new_state(Expansion& e, std::size_t slot, std::uint64_t id, Words words,
                   std::uint64_t hash) {
    // Comparing with the last id is enough, as an unsorted sequence has a descent between some two
    // neighbours. Ids base+1 and then base+0 set the flag, and `finish` sorts.
    if (e.new_states.size() > e.new_first && id < e.new_states.back().provisional)
        e.out_of_order = true;
    e.local[slot] = {e.stamp, static_cast<std::uint32_t>(e.new_states.size())};
    e.new_states.push_back(NewState{id, hash, e.new_words.size(), words.size()});
    e.new_words.insert(e.new_words.end(), words.begin(), words.end());
    // With 64 slots the 33rd state triggers growth to 128. This invalidates `slot`, so it must
    // come after the last use of it.
    if ((e.new_states.size() - e.new_first) * 2 > e.local.size())
        grow_local(e);
}

} // namespace

std::uint64_t ExpansionSink::source() const {
    return e_->source;
}
StateView ExpansionSink::source_state() const {
    return e_->source_words;
}

std::uint64_t ExpansionSink::state(StateView words) {
    Expansion& e = *e_;
    if (same_words(words, e.source_words))
        return e.source;
    // States met before the batch are looked up later, all at once (`resolve_frozen`): the
    // expansion numbers every successor it meets, and the map turns those found into final ids.
    const std::uint64_t hash = detail::hash_words(words);
    const std::size_t i = find_local(e, words, hash);
    if (e.local[i].stamp == e.stamp)
        return e.new_states[e.local[i].index].provisional;
    const std::uint64_t id = take_provisional(e);
    add_new_state(e, i, id, words, hash);
    return id;
}

std::uint64_t ExpansionSink::fresh_state() {
    return take_provisional(*e_);
}

void ExpansionSink::state_at(std::uint64_t id, StateView words) {
    state_at(id, words, lib::hash_word_run(words.data(), words.size()));
}

void ExpansionSink::state_at(std::uint64_t id, StateView words, std::uint64_t word_run_hash) {
    Expansion& e = *e_;
    CRV_ASSERT(id >= e.provisional_base && id < e.next_provisional,
               "state {} was not taken in this expansion", id);
    CRV_ASSERT(!same_words(words, e.source_words), "state {} given the source's record", id);
    // `state` and `state_at` probe the same index, so for equal words this hash has to agree with
    // `hash_words`, or a repeated state would go unnoticed.
    const std::uint64_t hash = detail::spread_hash(word_run_hash);
    const std::size_t i = find_local(e, words, hash);
    CRV_ASSERT(e.local[i].stamp != e.stamp, "state {} given the record of state {}", id,
               e.new_states[e.local[i].index].provisional);
    add_new_state(e, i, id, words, hash);
}

void ExpansionSink::transition(std::uint64_t from, lts::LabelId label, std::uint64_t to) {
    e_->transitions.push_back(lts::Transition{from, to, label});
}

void ExpansionSink::note(std::uint64_t state, lts::LabelId label) {
    e_->notes.push_back(lts::StateNote{state, label});
}

// Filters only against the frozen set, so a statement new to it can be appended more than once.
void ExpansionSink::reached_statement(std::uint64_t statement) {
    if (e_->frozen_reached && e_->frozen_reached->contains(statement))
        return;
    e_->reached.push_back(statement);
}

namespace detail {

// Spans taken before this index arrays that are now empty and must not be used afterwards. The
// local index is left alone: its stale slots lose their meaning when `begin` moves the stamp on.
void Expansion::clear() {
    transitions.clear();
    new_states.clear();
    new_words.clear();
    notes.clear();
    reached.clear();
    maps.clear();
}

ExpansionSpan Expansion::begin(std::uint64_t source_id, Words words, std::uint32_t worker) {
    source = source_id;
    source_words = words;
    // Every expansion restarts at the same base, so provisional ids repeat within a batch and mean
    // something only together with their span.
    next_provisional = provisional_base;
    new_first = new_states.size();
    out_of_order = false;
    // Moving the stamp on empties the index without touching its slots. When the stamp wraps to 0,
    // slots from long ago could match again, so the table is rebuilt and the stamp restarts at 1.
    if (local.empty() || ++stamp == 0)
        grow_local(*this);
    ExpansionSpan span;
    span.source = source_id;
    span.worker = worker;
    span.provisional_begin = provisional_base;
    span.transitions_begin = transitions.size();
    span.new_begin = new_states.size();
    span.notes_begin = notes.size();
    span.reached_begin = reached.size();
    return span;
}

void Expansion::finish(ExpansionSpan& span) {
    span.provisional_end = next_provisional;
    // Sorting moves states away from the positions stored in the local index, so no lookup may
    // follow until the next `begin`. It also has to precede the loop that hands out map slots.
    if (out_of_order)
        std::sort(
            new_states.begin() + static_cast<std::ptrdiff_t>(new_first), new_states.end(),
            [](const NewState& a, const NewState& b) { return a.provisional < b.provisional; });
    span.map_begin = maps.size();
    maps.resize(maps.size() + (span.provisional_end - span.provisional_begin), unmapped);
    // The pointer is taken after the resize, which may move the array.
    std::uint64_t* map = maps.data() + span.map_begin;
    for (std::size_t k = new_first; k < new_states.size(); ++k) {
        new_states[k].map_slot =
            span.map_begin + (new_states[k].provisional - span.provisional_begin);
        maps[new_states[k].map_slot] = new_state_mark;
    }
    std::uint64_t recordless = 0;
    // Numbers the states without a record by first appearance in the edges, leaving alone the
    // source and ids already marked. With three ids taken, a record for the second, and edges to
    // the third, first and second, the third gets 0, the first 1, and `recordless` ends at 2.
    auto number = [&](std::uint64_t id) {
        if (id < span.provisional_begin || id >= span.provisional_end)
            return;
        std::uint64_t& m = map[id - span.provisional_begin];
        if (m == unmapped)
            m = recordless_mark | recordless++;
    };
    for (std::size_t k = span.transitions_begin; k < transitions.size(); ++k) {
        number(transitions[k].source);
        number(transitions[k].target);
    }
    span.recordless = recordless;
    span.transitions_end = transitions.size();
    span.new_end = new_states.size();
    span.notes_end = notes.size();
    span.reached_end = reached.size();
    span.has_stop_label = std::any_of(
        transitions.begin() + static_cast<std::ptrdiff_t>(span.transitions_begin),
        transitions.end(), [](const lts::Transition& t) { return bfs_label_check(t.label); });
}

// Needs `finish` to have run for the states from `first` on, because it writes through their
// `map_slot`. A state not found keeps `new_state_mark`; without a frozen store all marks stay.
void Expansion::resolve_frozen(std::size_t first) {
    if (!frozen)
        return;
    // Two stages ahead: the index slot, then the record it points at.
    constexpr std::size_t slot_ahead = 16, record_ahead = 8;
    const std::size_t end = new_states.size();
    for (std::size_t k = first; k < end; ++k) {
        if (k + slot_ahead < end)
            frozen->prefetch(new_states[k + slot_ahead].hash);
        if (k + record_ahead < end)
            frozen->prefetch_record(new_states[k + record_ahead].hash);
        const NewState& s = new_states[k];
        if (std::uint64_t id = frozen->find_id(new_state_words(s), s.hash); id != StateStore::no_id)
            maps[s.map_slot] = id;
    }
}

} // namespace detail

} // namespace corvane::search

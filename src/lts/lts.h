#pragma once
// The labelled transition system: its graph (`Lts`, what every LTS algorithm reads and returns),
// the record one generator hands to one consumer (`BasicLts`), and the pruning of states
// unreachable from the initial state.
#include "lts/prune.h"
#include "lts/state_ids.h"
#include "lts/transition.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::lts {

// Sets and maps keyed by state or statement ids; nothing may depend on their iteration order.
using IdSet = detail::IdSet;
template <typename Value>
using IdMap = std::unordered_map<std::uint64_t, Value, detail::StateIdHash>;

// A note the executor attached to a state while expanding it.
struct StateNote {
    std::uint64_t state_id = 0;
    LabelId label;
    friend bool operator==(const StateNote&, const StateNote&) = default;
};

// States are 0 .. num_states - 1. Well-formed: every end below num_states, and `initial` below
// num_states unless there are no states; each algorithm says what it does otherwise.
struct Lts {
    // In the order the builder appended them; writers and walkers keep that order.
    Transitions transitions;
    std::uint64_t initial = 0;
    std::uint64_t num_states = 0;
    friend bool operator==(const Lts&, const Lts&) = default;
};

// The graph with what the generator found on the way. `StateRecord` is the stored state of the
// execution model, which lives above this library.
template <typename StateRecord> struct BasicLts : Lts {
    // Not the graph's comparison, which would ignore the tables below.
    bool operator==(const BasicLts&) const = delete;

    // Statement ids the interpreter executed while generating.
    IdSet reached_statements;
    std::vector<StateNote> state_notes;
    // Numbered but never expanded because the search stopped early.
    IdSet unexplored;
    // Filled only when the context asks to keep state records.
    IdMap<StateRecord> state_records;
    // Filled instead when the generator is asked only which states have a record: one flag per
    // state id.
    std::vector<bool> recorded;
    // States at which a complete run of a composed system may end.
    IdSet end_states;
    bool stopped_early = false;
};

// Drops the states not reachable from `initial` with their transitions and table entries, and
// renumbers the rest densely from 0 in their old order. Transition order is kept. Leaves the
// record untouched when every state is reachable. A note follows its state and goes with it when
// the state is dropped (a note left on an old id would point at an unrelated state).
// `reached_statements`, `end_states` and `stopped_early` are never changed.
template <typename StateRecord> void prune_unreachable(BasicLts<StateRecord>& lts) {
    std::optional<detail::Renumbering> renumbering =
        detail::reachable_renumbering(lts.transitions, lts.initial, lts.num_states);
    if (!renumbering) {
        return;
    }
    detail::apply_renumbering(*renumbering, lts.transitions, lts.initial, lts.unexplored);
    IdMap<StateRecord> records;
    for (auto& [id, record] : lts.state_records) {
        if (std::uint64_t to = renumbering->new_id_of(id); to != detail::Renumbering::dropped) {
            records.emplace(to, std::move(record));
        }
    }
    lts.state_records = std::move(records);
    std::erase_if(lts.state_notes, [&](StateNote& note) {
        note.state_id = renumbering->new_id_of(note.state_id);
        return note.state_id == detail::Renumbering::dropped;
    });
    if (!lts.recorded.empty()) {
        std::vector<bool> kept(renumbering->kept, false);
        for (std::uint64_t id = 0; id < lts.recorded.size(); ++id)
            if (const std::uint64_t to = renumbering->new_id_of(id);
                lts.recorded[id] && to != detail::Renumbering::dropped)
                kept[to] = true;
        lts.recorded = std::move(kept);
    }
    lts.num_states = renumbering->kept;
}

} // namespace corvane::lts

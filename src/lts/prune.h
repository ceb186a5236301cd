#pragma once
// The record-independent part of pruning an LTS.
#include "lts/forward_marks.h"
#include "lts/state_ids.h"
#include "lts/transition.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace corvane::lts::detail {

struct Renumbering {
    static constexpr std::uint64_t dropped = std::numeric_limits<std::uint64_t>::max();
    // Indexed by old id (below the old state count): the new id, or `dropped`.
    std::vector<std::uint64_t> new_id;
    std::uint64_t kept = 0;

    std::uint64_t new_id_of(std::uint64_t old) const {
        return old < new_id.size() ? new_id[old] : dropped;
    }
};

// The new ids of the states reachable from `initial` among `num_states` states, in old order;
// nothing when there are no states or every state is reachable.
std::optional<Renumbering> reachable_renumbering(std::span<const Transition> transitions,
                                                 std::uint64_t initial, std::uint64_t num_states);

// Renumbers `transitions` in place (dropping those with a dropped end), `initial` (0 when it has
// no new id) and `unexplored`.
void apply_renumbering(const Renumbering& renumbering, Transitions& transitions,
                       std::uint64_t& initial, IdSet& unexplored);

} // namespace corvane::lts::detail

#pragma once
// The record-independent part of pruning an LTS.
#include "lts/detail/state_ids.h"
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

// One forward pass over the transitions in order that marks a target once its source is marked.
// Every mark is justified by a marked source, so when all states end up marked all are
// reachable. Generators that number states as they reach them (the searches) list a state's
// incoming edge before its outgoing ones, so for them the pass decides at the cost of a scan and
// a bitmap; they may run it a piece at a time as their list grows.
class ForwardMarks {
  public:
    explicit ForwardMarks(std::uint64_t initial) : initial_(initial) {}
    // Continues the pass over `transitions`, which follow those scanned so far; ids from
    // `num_states` on are not states.
    void scan(std::span<const Transition> transitions, std::uint64_t num_states);
    // Whether every one of `num_states` states is marked (the count given to each scan).
    bool all_marked(std::uint64_t num_states) const {
        return initial_ < num_states && count_ == num_states;
    }

  private:
    std::uint64_t initial_;
    std::vector<bool> marked_;
    std::uint64_t count_ = 0;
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

/*
 * Groups edge positions by source with one counting construction: sources 1, 0, 1 over two states
 * give offsets 0, 1, 3 and positions 1, 0, 2.
 */
#include "lts/successors.h"

#include "lib/failure.h"

namespace corvane::lts {

SuccessorIndex::SuccessorIndex(std::span<const Transition> transitions, std::uint64_t num_states) {
    CRV_ASSERT(transitions.size() < std::numeric_limits<std::uint32_t>::max(),
               "{} transitions exceed the 32-bit positions of the successor index",
               transitions.size());
    build_rows(
        num_states, transitions.size(),
        [&](std::size_t i) {
            // Only the source is checked, so a row can hold edges whose target is out of range.
            return transitions[i].source < num_states ? transitions[i].source : no_row;
        },
        offsets_, [&](std::size_t total) { positions_.resize(total); },
        [&](std::size_t k, std::size_t i) { positions_[k] = static_cast<std::uint32_t>(i); });
}

} // namespace corvane::lts

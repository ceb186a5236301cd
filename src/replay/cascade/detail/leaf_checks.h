#pragma once
// Checks the cascade applies to its leaves: a leaf run kept in step with the trace, pending
// deferred blocks that still agree with the values they recorded, and a leaf deadlocked or
// breaking an invariant at the end of a trace.
#include "model/context.h"
#include "model/value.h"
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::cascade::detail {

// A label on a mapped port is compared, under the trace's name of its port, with the trace label
// at `position`, which moves on unless a strict comparison fails ("multi-leaf: leaf arm
// off-trace ({} != {})"). Labels on other ports, and labels without ".", pass as they are.
std::optional<RenderFailure> leaf_arm_off_trace(const std::map<std::string, std::string>& port_map,
                                                std::span<const std::string> trace,
                                                std::uint64_t& position, bool strict,
                                                std::string_view label);

// The block still agrees with the current values of its slot (one value list per slot).
bool deferred_block_still_matches(const model::DeferredBlock& block,
                                  std::span<const std::vector<model::Binding>> slot_values);

// The error line of the first leaf, in the order of their paths, whose latest state (else its
// start state) breaks one of its invariants: at that invariant's declaration. Leaves the leaves'
// contexts restored to the states it looked at.
std::optional<std::string> broken_invariant_line(CascadeState& state);

// The leaf is deadlocked in its latest state (else its start state) and no requires port's
// environment can still act. Leaves the leaf's context restored to that state.
bool cascade_assertion_check(CascadeState& state, const std::string& leaf);

} // namespace corvane::replay::cascade::detail

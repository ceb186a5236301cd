#pragma once
// What the multi-leaf driver does around one leaf's run to completion: closing the run, matching
// an event at the system boundary against the trace, reading a port's interface variables out of
// a status, and handing a cross-leaf reply back to the caller.
#include "model/context.h"
#include "model/state_record.h"
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"
#include "replay/visible_state.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::cascade::detail {

// Closes the leaf's current run: a used-up walk commits its end state (and the interface move of
// its last provides out event) into the leaf's model and visible state; either way an `RtcClose`
// with the leaf's port states is logged.
void drive_leaf_hop(CascadeState& state, const std::string& leaf);

// Moves the trace cursor past flush labels, remembering the first one the replay meets.
void skip_flush_labels(CascadeState& state);

// Matches "{port}.{event}" at the trace cursor, after skipping flush labels; at the end of the
// trace the label is taken as matched. Failure: "multi-leaf: boundary event {} not at trace
// position {} (got {})".
std::optional<RenderFailure> match_boundary_event(CascadeState& state, std::string_view port,
                                                  std::string_view event);

// The replay is a plain one (`extend_mode` 0, which every leaf context copies from the system):
// it shows no more than the trace holds.
bool plain_replay(const CascadeState& state);

// In a plain replay whose trace holds nothing more than flush labels: the run stops before the
// boundary event "{port}.{event}", which the trace does not hold, and the replay ends after the
// current round with that label as the one that may come next (the first such label wins).
// False, with nothing changed, while the trace goes on or when the replay extends the trace.
bool stop_before_boundary(CascadeState& state, std::string_view port, std::string_view event);

// The display stops before `label`: the replay ends after the current round with it as the one
// that may come next. An end asked for before wins, unless it is the open choice of a leaf run
// the display has not shown to that choice.
void request_end_before(CascadeState& state, std::string label);

// The interface variables of the port's interface state as `port_states` (one index per port, in
// the model's port order) records it; empty when the port or its index is not there.
std::vector<StateVar> leaf_node_lookup(const model::ModelContext& ctx,
                                       std::span<const std::uint32_t> port_states,
                                       std::string_view port);

// Hands a cross-leaf reply back to the caller: its walk's next hop must be the matching requires
// return, which is consumed; then the caller's run is closed. Nothing changes on a failure.
std::optional<RenderFailure> resume_caller_walk(CascadeState& state, const std::string& caller);

} // namespace corvane::replay::cascade::detail

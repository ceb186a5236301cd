#pragma once
// A leaf's next run to completion, found in the leaf's own exploration of its current status
// against the system trace, and the re-run of a busy peer's run that a callback did not match.
#include "model/state_record.h"
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"
#include "replay/visible_state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::replay::cascade::detail {

// The body of a `LeafWalk`: the run's hops, the trace position each consumed (parallel to
// `hops`), the leaf's visible state after each hop, and the status where the run ended. The
// driver completes it with the start state and the position.
struct LeafWalkBody {
    std::vector<RtcStep> hops;
    std::vector<std::optional<std::int64_t>> hop_positions;
    std::vector<std::vector<StateEntry>> hop_states;
    model::StateRecord end_state;
    // As in `LeafWalk`.
    std::shared_ptr<const WaitingRun> waiting;
};

// The walk of a leaf run that started at `start_state`, at hop `pos`.
LeafWalk leaf_walk_of(LeafWalkBody body, model::StateRecord start_state, std::uint64_t pos);

// Explores the leaf's status (stale pending blocks pruned first, queues emptied) and follows the
// run that `opener` starts through it ("<defer>": from the first deferred-block edge).
std::variant<LeafWalkBody, RenderFailure>
handle_defer_boundary(CascadeState& state, const std::string& leaf, const std::string& opener);

// Runs the peer's current run again from its start with `event` as the hint; the new run replaces
// the walk (keeping its position) only when its hop at that position queues "{port}.{event}".
// The leaf parts of the trace sifted so far taken on to its end, of which the first `sifted`
// entries were sifted before (a resumed replay's trace is longer than the one they came from).
void extend_leaf_traces(CascadeState& state, std::size_t sifted);

// The overflow a device on one of the leaf's external ports causes at rest: its silent step from
// the leaf's status into a full queue. None where no such step is there.
std::optional<LeafVerdict> device_overflow_at_rest(CascadeState& state, const std::string& leaf);

// The leaf's status once a device on its external port `port` has sent `event` at rest: the
// port's own silent step in the leaf's exploration of its status that queues the event. None
// when the port cannot send it there.
std::optional<model::StateRecord> device_arrival(CascadeState& state, const std::string& leaf,
                                                 const std::string& port,
                                                 const std::string& event);

void rewalk_for_callback(CascadeState& state, const std::string& leaf, const std::string& port,
                         const std::string& event);

// The event "{port}.{event}" that another leaf gives the leaf's run, which waits for it (a reply,
// or an out event sent during the call): the run goes on with it and becomes the leaf's walk
// (keeping its position), and its end takes effect. Nothing when the walk does not wait; a
// failure when the run does not take this event.
std::optional<RenderFailure> take_peer_event(CascadeState& state, const std::string& leaf,
                                             const std::string& port, const std::string& event);

} // namespace corvane::replay::cascade::detail

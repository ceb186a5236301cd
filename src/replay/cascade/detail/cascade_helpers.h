#pragma once
// Small questions the cascade asks of the leaves' interface automata, behaviour members, walks
// and labels. Each reads its arguments and returns a fresh value.
#include "model/context.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay::cascade::detail {

// The reply of `event` in state 0 of the port's automaton ("return" for a void reply); none
// without automaton or in-transition.
std::optional<std::string> port_event_reply_text(const model::ModelContext& ctx,
                                                 std::string_view event, model::PortIndex port);
// "multi-leaf: trace event has no port".
RenderFailure no_port_failure();
// The last two "."-separated pieces of the label; the label itself when it has at most two.
std::string last_two_segments(std::string_view label);
// The name of the interface the port is typed with.
std::string port_interface_name(const model::ModelContext& ctx, model::PortIndex port);
bool port_has_out_event(std::string_view event, std::span<const frontend::syntax::Event> events);

// A label's place in the lifeline order, by the text before its last "."; unknown ports sort
// last.
using PortOrder = std::map<std::string, std::pair<int, std::size_t>>;
std::pair<int, std::uint64_t> port_order_key(const PortOrder& order, std::string_view label);

// The index (from the walk's start) of the first hop from the walk's position on that replies on
// the leaf's provides port `port`.
std::optional<std::size_t>
next_provides_reply_step(const std::map<std::string, model::ModelContext>& leaf_contexts,
                         const std::string& leaf, std::string_view port, const LeafWalk& walk);

// (port index, target node) of the first spontaneous transition of the port's tracked node in
// the leaf's start record that emits `event`, past the flush that follows it.
std::optional<std::pair<model::PortIndex, std::uint32_t>>
port_state_after_event(const model::ModelContext& leaf_ctx, std::string_view port,
                       const std::map<std::string, model::StateRecord>& leaf_states,
                       const std::string& leaf, std::string_view event);

// The first call of `event` in a member's body; with guarded blocks as well.
std::optional<frontend::syntax::SrcLoc>
first_call_loc_in_members(std::string_view event, std::span<const model::ClauseSites> clauses);
// The port's automaton node kept in a record (the record starts with one word per port).
std::uint32_t record_port_state(const model::StateRecord& record, model::PortIndex port);
void set_record_port_state(model::StateRecord& record, model::PortIndex port, std::uint32_t node);

// The port of the leaf that the system's outer port `port` is bound to; none when it is bound to
// no leaf of `leaf_contexts`.
const model::ModelPort*
bound_leaf_port(const std::map<std::string, model::ModelContext>& leaf_contexts,
                const OuterPortMap& outer_ports, const std::string& port);

} // namespace corvane::replay::cascade::detail

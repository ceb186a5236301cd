#pragma once
// The trigger hop of a walk step's event, the clause that acts on a name and the recorded place
// of a node: the searches of a verdict's place that read the walker's records.
#include "model/context.h"
#include "model/core.h"
#include "replay/verdict_locations.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <optional>
#include <unordered_map>
#include <span>
#include <string_view>

namespace corvane::replay::engine::detail {

// A dispatch hop's own port and event; any other hop's label.
std::optional<TriggerHop> first_event_hop(const model::ModelContext& ctx,
                                          const walk::WalkStep& hop);
// A requires out event entering the queue of a port that has one.
std::optional<TriggerHop> queued_requires_out_hop(const model::ModelContext& ctx,
                                                  const walk::WalkStep& hop);
// The first clause whose body acts on `name` (guards not evaluated).
const model::HandlerArm* find_handler_acting_on(std::span<const model::HandlerArm> clauses,
                                                std::string_view name);

// Where the statement that led to walk node `node` stands, when the exploration recorded it (it
// records the out events a handler sends, under the node each one leads to).
std::optional<frontend::syntax::SrcLoc>
node_location(const std::unordered_map<walk::NodeId, frontend::syntax::SrcLoc>& node_locations,
              walk::NodeId node);

} // namespace corvane::replay::engine::detail

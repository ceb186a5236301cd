/*
 * Turns single walk steps into the port and event pairs the engine works with, and looks up where
 * things sit in the model. A dispatched queue event carries its own port and event, so the label
 * is parsed only for the other kinds. The lookups report a miss as nullopt or a null pointer, so
 * callers have to test the result.
 */
#include "replay/engine/detail/step_hops.h"

#include "replay/labels.h"
#include "replay/walk/edge_tests.h"

#include <algorithm>

namespace corvane::replay::engine::detail {

std::optional<TriggerHop> first_event_hop(const model::ModelContext& ctx,
                                          const walk::WalkStep& hop) {
    if (const auto* dispatch = std::get_if<walk::StepKind::QueueDispatch>(&hop.kind.v))
        return owned_hop(dispatch->port, dispatch->event);
    return replay::label_parts_owned(ctx, hop.label);
}

std::optional<TriggerHop> queued_requires_out_hop(const model::ModelContext& ctx,
                                                  const walk::WalkStep& hop) {
    if (!std::holds_alternative<walk::StepKind::QueueIn>(hop.kind.v))
        return std::nullopt;
    auto parts = requires_out_label_parts(ctx, hop.label);
    if (!parts)
        return std::nullopt;
    // A label that parses is not enough: the port must also be known to the model and external,
    // else the arrival is dropped here.
    const model::ModelCore& core = ctx.model();
    const auto p = core.port_index.find(parts->first);
    if (p == core.port_index.end() || !core.ports.at(p->second).external)
        return std::nullopt;
    return TriggerHop{std::move(parts->first), std::move(parts->second)};
}

// The first matching arm wins. The pointer refers into the caller's span and lives no longer than
// its arms.
const model::HandlerArm* find_handler_acting_on(std::span<const model::HandlerArm> clauses,
                                                std::string_view name) {
    for (const model::HandlerArm& arm : clauses)
        if (walk::stmt_acts_on_name(arm.sites, name))
            return &arm;
    return nullptr;
}

std::optional<frontend::syntax::SrcLoc>
node_location(const std::unordered_map<walk::NodeId, frontend::syntax::SrcLoc>& node_locations,
              walk::NodeId node) {
    const auto at = node_locations.find(node);
    if (at == node_locations.end())
        return std::nullopt;
    return at->second;
}

} // namespace corvane::replay::engine::detail

#pragma once
// Where a verdict points in the model's source: the handler clause a step's trigger ran, or a
// call, reply or defer inside it; and the trigger hop (port, event) of a step. A search that
// finds nothing gives none; the engine turns that into its fixed failure text.
#include "model/context.h"
#include "model/core.h"
#include "model/state_record.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::replay {

// The trigger of a run-to-completion step.
struct TriggerHop {
    std::string port;
    std::string event;
    friend bool operator==(const TriggerHop&, const TriggerHop&) = default;
};

TriggerHop owned_hop(std::string_view port, std::string_view event);
// The label split by the model's one label reading.
std::optional<TriggerHop> label_parts_owned(const model::ModelContext& ctx, std::string_view label);

// Of the labels from the last, the first "{port}.{event}" whose port is a requires port with an
// in event of that name: the port and the event.
std::optional<std::pair<model::PortIndex, std::string>>
last_requires_call(const model::ModelContext& ctx, std::span<const std::string> labels);

// The searches below take the first handler clause that matches the hop (its port, or any port
// of an interface model; its event; its guard holding in the state `ctx` holds) and never look
// at a later one. A model without an instance is an internal error.

// The first call named `name` in that clause's body.
std::optional<frontend::syntax::SrcLoc>
handler_call_loc(const model::ModelContext& ctx, const TriggerHop& hop, std::string_view name);
// With `state` restored (`ctx` keeps it): the first label's trigger, and the first call of the
// event of label `index` (from 1) in its clause.
std::optional<frontend::syntax::SrcLoc> step_call_loc(model::ModelContext& ctx,
                                                      const model::StateRecord& state,
                                                      std::span<const std::string> labels,
                                                      std::size_t index);
// With `state` restored: the location of the hop's clause itself.
std::optional<frontend::syntax::SrcLoc>
trigger_handler_loc(model::ModelContext& ctx, const model::StateRecord& state, TriggerHop hop);
// `loc`, else the location of the model's behaviour.
std::optional<frontend::syntax::SrcLoc>
or_model_location(std::optional<frontend::syntax::SrcLoc> loc, const model::ModelContext& ctx);

// The arm of the first port step, in port order, that the ports' current states allow and that
// sends nothing (a port's own step that can repeat for ever without a sign).
std::optional<frontend::syntax::SrcLoc> silent_port_step_loc(const model::ModelContext& ctx);
// The first reply call in an unguarded "optional" or "inevitable" arm of a queued requires port,
// with that port's name.
std::optional<std::pair<frontend::syntax::SrcLoc, std::string>>
find_modal_handler_loc(std::span<const model::ModelPort> ports);

} // namespace corvane::replay

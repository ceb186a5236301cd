#pragma once
// Port variables that follow the events passing a port: after an event moved over port p, the
// interface handler that explains it is found among the port's arms and its assignments are
// applied to the port's current values (`ctx.port_vars(p)`). The automaton state is not touched.
#include "model/core.h"
#include "model/value.h"

#include <span>
#include <string>
#include <string_view>

namespace corvane::model {

// `reply` is Void when the event carried none; `out_events` are the emissions that went with
// the event (the executor passes none). With several enabled handlers, those whose bodies can
// produce the out events (or, without out events, those that emit nothing) are preferred; a
// non-Void reply then decides by the first handler that replies it, else the first candidate
// wins. No enabled handler: the values stay. A port index out of range is an internal error.
void update_port_variables(ModelContext& ctx, PortIndex port, TextId event, const ModelValue& reply,
                           std::span<const TextId> out_events);
void update_port_variables(ModelContext& ctx, PortIndex port, std::string_view event,
                           const ModelValue& reply, std::span<const std::string> out_events);

} // namespace corvane::model

#pragma once
// Small search and selection steps over a context's records that the executor, the replay, the
// cascade and the vector generator run inside their own loops. Each returns all it would yield,
// in the order a caller consumes it, or the one best item of a fold.
#include "frontend/syntax/ast.h"
#include "lts/transition.h"
#include "model/core.h"
#include "model/iface_lts.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::model {

// The best route of an event among spontaneous transitions: of those whose first emission is
// `event`, the one with the longest emission list, the later of equally long ones. `best` and
// `best_count` start the fold (null: none yet).
struct RouteChoice {
    const SpontaneousTransition* best = nullptr;
    std::size_t count = 0;
};
RouteChoice route_fold(std::span<const SpontaneousTransition> transitions, TextId event,
                       RouteChoice start = {});

// The best route of `event` over the spontaneous transitions of states [start, end) of `lts`, the
// first match starting the fold. A state index out of range is an internal error.
std::optional<SpontaneousTransition>
queue_display_route(const InterfaceLts& lts, std::uint32_t start, std::uint32_t end, TextId event);

// `previous` when present; else, when `enabled` and an event is given, the location of the first
// call of `event` in the handler arms of slot 0 (each searched as a compound of its own, with a
// fresh statement id). The context must have a slot then (else an internal error).
std::optional<frontend::syntax::SrcLoc>
first_arm_call_loc(const std::optional<frontend::syntax::SrcLoc>& previous, bool enabled,
                   const std::optional<std::string>& event, const ModelContext& ctx);

} // namespace corvane::model

/*
 * Picks one result out of model records by linear scans: an event's route among spontaneous
 * transitions, or the source location of its first call in handler arms. queue_display_route hands
 * the running best of one state's list to route_fold for the next, so routes of different states
 * compete by length. An absent result means nothing matched.
 */
#include "model/iteration.h"

#include "lib/failure.h"

#include <algorithm>

namespace corvane::model {

RouteChoice route_fold(std::span<const SpontaneousTransition> transitions, TextId event,
                       RouteChoice start) {
    RouteChoice best = start;
    // With matching lengths 2, 3, 3 the third wins, since >= lets an equal length replace; a start
    // count of 3 shuts out shorter routes.
    for (const SpontaneousTransition& t : transitions)
        if (!t.emitted.empty() && t.emitted.front() == event && t.emitted.size() >= best.count)
            best = {&t, t.emitted.size()};
    return best;
}

std::optional<SpontaneousTransition>
queue_display_route(const InterfaceLts& lts, std::uint32_t start, std::uint32_t end, TextId event) {
    RouteChoice best;
    for (std::uint32_t s = start; s < end; ++s) {
        if (s >= lts.state_count())
            lib::internal_error("state index {} out of range ({} states)", s, lts.state_count());
        std::span<const SpontaneousTransition> list = lts.states[s].spontaneous;
        if (!best.best) {
            // The first match starts the fold, whatever its length.
            auto first = std::find_if(list.begin(), list.end(), [&](const auto& t) {
                return !t.emitted.empty() && t.emitted.front() == event;
            });
            if (first == list.end())
                continue;
            // The pointer refers to the automaton's own storage, so it stays valid when list moves
            // on to another state.
            best = {&*first, first->emitted.size()};
            list = list.subspan(static_cast<std::size_t>(first - list.begin()) + 1);
        }
        best = route_fold(list, event, best);
    }
    return best.best ? std::optional(*best.best) : std::nullopt;
}

std::optional<frontend::syntax::SrcLoc>
first_arm_call_loc(const std::optional<frontend::syntax::SrcLoc>& previous, bool enabled,
                   const std::optional<std::string>& event, const ModelContext& ctx) {
    if (previous)
        return previous;
    if (!enabled || !event)
        return std::nullopt;
    const ModelCore& core = *ctx.core;
    if (core.slots.empty())
        lib::internal_error("a call location asked of a model without an instance");
    for (const HandlerArm& arm : core.slots[0].arms) {
        // Declared inside the loop so that each arm's search begins at 1 again.
        std::int64_t first = 1;
        if (auto loc = arm.sites.nth_call(event, first))
            return loc;
    }
    return std::nullopt;
}

} // namespace corvane::model

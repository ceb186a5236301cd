/*
 * Finds the place in the model's source that a verdict should point at. For a step, the trigger
 * label is split into port and event, the first matching clause of the model's first slot is
 * chosen, and the wanted call is looked up in its body. Whether a clause matches depends on its
 * guard, so the functions that take a state record restore it into the context first, while
 * `handler_call_loc` relies on the state already there. Two further searches read the ports' arms
 * and automata instead of handler clauses.
 */
#include "replay/verdict_locations.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/detail/lookup.h"
#include "replay/labels.h"

#include <algorithm>

namespace corvane::replay {

namespace {

constexpr std::string_view kReply = "reply";

// The span points into the model's own storage, so it and the clause pointers taken from it hold
// only as long as the model does.
std::span<const model::HandlerArm> first_slot_clauses(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    if (core.slots.empty())
        lib::internal_error("a handler clause asked of a model without an instance");
    return core.slots[0].arms;
}

// An interface model's clauses name their event alone: they are its default port's.
bool clause_port_matches(const model::ModelContext& ctx, const model::HandlerArm& arm,
                         std::string_view port) {
    // In an interface model the hop's port is not compared once the clause names no port or the
    // default one: a hop `p.hello` finds a clause for `hello` whatever `p` is.
    const model::ModelCore& core = ctx.model();
    if (arm.port == port)
        return true;
    return core.is_interface && (arm.port.empty() || arm.port == core.default_port_name);
}

// The guard is evaluated last, for clauses whose port and event already fit. Of two clauses for
// the same event, the second is taken only if the first one's guard fails in the current state.
const model::HandlerArm* matching_clause(const model::ModelContext& ctx, const TriggerHop& hop) {
    for (const model::HandlerArm& arm : first_slot_clauses(ctx))
        if (clause_port_matches(ctx, arm, hop.port) && arm.event == hop.event &&
            detail::handler_guard_holds(ctx, 0, arm))
            return &arm;
    return nullptr;
}

// The first call of `name` in the body.
std::optional<frontend::syntax::SrcLoc> first_call_in(const model::StmtSites& body,
                                                      std::string_view name) {
    std::int64_t first = 1;
    return body.nth_call(name, first);
}

} // namespace

// Copies both parts, so the hop stays valid after the label it was cut from is gone.
TriggerHop owned_hop(std::string_view port, std::string_view event) {
    return TriggerHop{std::string(port), std::string(event)};
}

std::optional<TriggerHop> label_parts_owned(const model::ModelContext& ctx,
                                            std::string_view label) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return std::nullopt;
    return owned_hop(parts->first, parts->second);
}

// For the labels `p.start`, `r.go`, `r.done`, with `r` a requires port that has `go` as an in
// event and `done` as an out event, the walk from the end passes over `r.done` and returns `r`
// with `go`. The split is at the first dot, and labels without one are skipped.
std::optional<std::pair<model::PortIndex, std::string>>
last_requires_call(const model::ModelContext& ctx, std::span<const std::string> labels) {
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        const std::size_t dot = it->find('.');
        if (dot == std::string::npos)
            continue;
        const detail::FoundPort port = detail::find_port(ctx, std::string_view(*it).substr(0, dot));
        if (!port || port.port->direction != frontend::syntax::PortDirection::Requires)
            continue;
        const std::string event = it->substr(dot + 1);
        if (detail::port_has_event(*port.port, event, frontend::syntax::EventDirection::In))
            return std::pair{port.index, event};
    }
    return std::nullopt;
}

std::optional<frontend::syntax::SrcLoc>
handler_call_loc(const model::ModelContext& ctx, const TriggerHop& hop, std::string_view name) {
    const model::HandlerArm* clause = matching_clause(ctx, hop);
    if (!clause)
        return std::nullopt;
    return first_call_in(clause->sites, name);
}

std::optional<frontend::syntax::SrcLoc> step_call_loc(model::ModelContext& ctx,
                                                      const model::StateRecord& state,
                                                      std::span<const std::string> labels,
                                                      std::size_t index) {
    // Done before the arguments are checked, so the context holds `state` even when nothing is
    // found.
    model::restore_model_state(ctx, state.view());
    // Labels count from 1. Zero must be turned away before `index - 1` is formed, as that would
    // wrap round to a huge position.
    if (index == 0 || labels.empty() || index > labels.size())
        return std::nullopt;
    const std::string& trigger = labels.front();
    const std::string& named = labels[index - 1];
    const std::size_t t = trigger.find('.');
    const std::size_t n = named.find('.');
    if (t == std::string::npos || n == std::string::npos)
        return std::nullopt;
    // For the labels `p.start`, `r.go` and index 2, this looks in the clause for `p.start` for the
    // first call named `go`. The port `r` takes no part in the search.
    return handler_call_loc(ctx, TriggerHop{trigger.substr(0, t), trigger.substr(t + 1)},
                            std::string_view(named).substr(n + 1));
}

std::optional<frontend::syntax::SrcLoc>
trigger_handler_loc(model::ModelContext& ctx, const model::StateRecord& state, TriggerHop hop) {
    // The clause is picked by guards that read the context, so the state has to be in place before
    // the search.
    model::restore_model_state(ctx, state.view());
    const model::HandlerArm* clause = matching_clause(ctx, hop);
    if (!clause)
        return std::nullopt;
    return clause->loc;
}

std::optional<frontend::syntax::SrcLoc>
or_model_location(std::optional<frontend::syntax::SrcLoc> loc, const model::ModelContext& ctx) {
    // The behaviour is asked for only when there is no location yet, and it may have none either.
    if (loc)
        return loc;
    return detail::behaviour_location(ctx);
}

std::optional<std::pair<frontend::syntax::SrcLoc, std::string>>
find_modal_handler_loc(std::span<const model::ModelPort> ports) {
    for (const model::ModelPort& port : ports) {
        if (port.direction != frontend::syntax::PortDirection::Requires || !port.external)
            continue;
        for (const model::PortArm& arm : port.arms) {
            // There is no state here to evaluate a guard in, so only arms without one are
            // considered. A modal arm without a reply does not end the search.
            if (!lts::is_modal_event(arm.event) || arm.guard)
                continue;
            if (auto loc = first_call_in(arm.sites, kReply))
                return std::pair{*loc, port.name};
        }
    }
    return std::nullopt;
}

std::optional<frontend::syntax::SrcLoc> silent_port_step_loc(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    for (model::PortIndex p = 0; p < core.ports.size(); ++p) {
        const model::ModelPort& port = core.ports[p];
        // A port without an automaton has no steps to look at, and one beyond the recorded port
        // states has no current state to index.
        if (!port.automaton || p >= ctx.port_states.size())
            continue;
        for (const model::SpontaneousTransition& t :
             port.automaton->checked_state(ctx.port_states[p]).spontaneous)
            if (t.emitted.empty())
                if (const frontend::syntax::SrcLoc* l = port.automaton->location(t.transition.loc))
                    return *l;
    }
    return std::nullopt;
}

} // namespace corvane::replay

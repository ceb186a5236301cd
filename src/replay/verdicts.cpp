/*
 * Judges the state a replay has stopped in and words the finding as an error line, a label and a
 * source location. `verdict_error_line` asks about the invariants first and turns to a deadlock
 * when they hold: an interface model is judged there by its enabled labels, a component through
 * `deadlock_location`. The label predicates need no context and compare what a trail claims with
 * what a replay or walk arrived at.
 */
#include "replay/verdicts.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "model/checks.h"
#include "model/core.h"
#include "model/event_names.h"
#include "replay/detail/lookup.h"
#include "replay/enabled.h"

#include <algorithm>

namespace corvane::replay {
using detail::has_location;

namespace {

using frontend::syntax::EventDirection;
using frontend::syntax::PortDirection;

// The port's interface offers the in event in its current values.
bool port_offers(const model::ModelContext& ctx, detail::FoundPort found, std::string_view event) {
    const model::ModelPort& port = *found.port;
    if (port.arms.empty())
        return true;
    return std::any_of(port.arms.begin(), port.arms.end(), [&](const model::PortArm& arm) {
        return arm.event == event && detail::port_arm_enabled(ctx, found.index, arm);
    });
}

} // namespace

bool is_verdict_label(std::string_view label) {
    return lts::in_label_list(lts::LabelList::ReplayVerdict, label);
}

bool claim_concluded(std::string_view claim, const std::vector<std::string>& shown) {
    // A claim from the illegal list is met by the plain illegal label, but not the reverse: a
    // claim of the plain label needs exactly that label.
    const bool illegal = lts::in_label_list(lts::LabelList::IllegalLoop, claim);
    return std::any_of(shown.begin(), shown.end(), [&](const std::string& label) {
        return label == claim || (illegal && label == lts::text::illegal);
    });
}

bool marker_may_conclude(const std::optional<std::string>& marker,
                         const std::optional<std::string>& claim) {
    // Two absent values agree, so a walk without a verdict fits a trail that claims none; one
    // absent value alone never fits.
    if (!marker || !claim)
        return marker == claim;
    if (*marker == *claim)
        return true;
    const auto illegal = [](std::string_view l) {
        return lts::in_label_list(lts::LabelList::IllegalLoop, l);
    };
    // The second pairing is tested in one direction: a claimed non-compliance accepts a
    // declarative illegal marker, but the swapped pair gets no such rule.
    return (illegal(*claim) && illegal(*marker)) ||
           (*claim == lts::text::non_compliance && *marker == lts::text::declarative_illegal);
}

std::vector<std::string> port_event_labels(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    std::vector<std::string> out;
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        detail::FoundPort found = detail::find_port_aliased(ctx, decl.name);
        if (!found)
            continue;
        const EventDirection wanted = found.port->direction == PortDirection::Provides
                                          ? EventDirection::In
                                          : EventDirection::Out;
        // For a port `p` with a wanted event `e`, a component yields "p.e" and an interface model
        // plain "e".
        for (const frontend::syntax::Event& e : found.port->events)
            if (e.direction == wanted)
                out.push_back(core.is_interface ? e.name : decl.name + "." + e.name);
    }
    // Several arms may carry the same modal event, so the search in `out` keeps the label from
    // being added twice.
    if (core.is_interface)
        if (detail::FoundPort client = detail::find_port(ctx, core.default_port_name))
            for (const model::PortArm& arm : client.port->arms)
                if (lts::is_modal_event(arm.event) &&
                    std::find(out.begin(), out.end(), arm.event) == out.end())
                    out.push_back(arm.event);
    return out;
}

std::optional<EndStateVerdict> verdict_error_line(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    if (ctx.extend_mode != 0 || core.is_system)
        return std::nullopt;
    // A true result means that an invariant fails. Because this returns before the deadlock part,
    // a state with both findings is reported as an invariant failure.
    if (model::check_invariant(ctx)) {
        const frontend::syntax::SrcLoc loc =
            model::first_failing_invariant(ctx, 0).value_or(frontend::syntax::SrcLoc{});
        return EndStateVerdict{model::error_line_text(loc, "invariant"),
                               {std::string(lts::text::invariant)}};
    }
    if (core.is_interface) {
        detail::FoundPort client = detail::find_port(ctx, core.default_port_name);
        if (!client || std::none_of(client.port->events.begin(), client.port->events.end(),
                                    [](const frontend::syntax::Event& e) {
                                        return e.direction == EventDirection::In;
                                    }))
            return std::nullopt;
        if (!enabled_labels(ctx, true).empty())
            return std::nullopt;
        const frontend::syntax::SrcLoc loc =
            detail::behaviour_location(ctx).value_or(frontend::syntax::SrcLoc{});
        return EndStateVerdict{model::error_line_text(loc, "deadlock"),
                               {std::string(lts::text::deadlock)}};
    }
    std::optional<frontend::syntax::SrcLoc> loc = deadlock_location(ctx, true);
    if (!loc)
        return std::nullopt;
    return EndStateVerdict{model::error_line_text(*loc, "deadlock"),
                           {std::string(lts::text::deadlock)}};
}

// Makes no check of its own: called in a state that can still move, it would word a deadlock all
// the same.
EndStateVerdict deadlock_verdict(const model::ModelContext& ctx) {
    const frontend::syntax::SrcLoc loc =
        detail::behaviour_location(ctx).value_or(ctx.model().model_decl.loc);
    return EndStateVerdict{model::error_line_text(loc, "deadlock"), {std::string(lts::text::deadlock)}};
}

std::optional<frontend::syntax::SrcLoc> deadlock_location(const model::ModelContext& ctx,
                                                          bool first_clause_fallback) {
    const model::ModelCore& core = ctx.model();
    // Becomes true once a provides in event counts as offered. Without it the result is empty,
    // whatever the enabled labels are.
    bool considered = false;
    std::optional<frontend::syntax::SrcLoc> candidate;
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        if (decl.direction != PortDirection::Provides)
            continue;
        detail::FoundPort found = detail::find_port(ctx, decl.name);
        if (!found)
            continue;
        const std::string& handler_port =
            core.is_system || !core.is_interface ? decl.name : core.default_port_name;
        for (const frontend::syntax::Event& e : found.port->events) {
            if (e.direction != EventDirection::In)
                continue;
            // With the fallback, an in event of a port that has arms counts even when no arm
            // offers it at present. The handler search below still requires the offer.
            if (!found.port->arms.empty() && first_clause_fallback)
                considered = true;
            if (!port_offers(ctx, found, e.name))
                continue;
            considered = true;
            CRV_ASSERT(!core.slots.empty(), "a component without its own instance");
            if (candidate)
                continue;
            for (const model::HandlerArm& arm : core.slots[0].arms) {
                if (arm.port != handler_port || arm.event != e.name ||
                    !detail::handler_guard_holds(ctx, 0, arm))
                    continue;
                // A matching handler that does more than refuse does not end the search, so a
                // later arm for the same event can still become the candidate.
                if (body_only_illegal(arm.sites)) {
                    candidate = arm.loc;
                    break;
                }
            }
        }
    }
    if (!considered || !enabled_labels(ctx, true).empty())
        return std::nullopt;
    // The behaviour's location wins over the candidate, which therefore matters only where the
    // behaviour has none.
    if (auto behaviour = detail::behaviour_location(ctx))
        return behaviour;
    if (candidate)
        return candidate;
    if (first_clause_fallback && !core.slots.empty() && !core.slots[0].arms.empty())
        return core.slots[0].arms.front().loc;
    // An empty location still says deadlock, unlike the empty optional returned above.
    return frontend::syntax::SrcLoc{};
}

std::optional<frontend::syntax::SrcLoc>
port_verdict_location(const model::ModelContext& ctx, std::optional<std::string_view> port) {
    const model::ModelCore& core = ctx.model();
    // This pass ignores `port`: the first illegal transition with a known location in any port's
    // automaton decides, before the port asked for is looked up.
    for (const model::ModelPort& p : core.ports) {
        if (!p.automaton)
            continue;
        for (const model::IfaceState& state : p.automaton->states)
            for (const model::IfaceTransition& t : state.transitions)
                if (t.illegal)
                    if (const frontend::syntax::SrcLoc* loc = p.automaton->location(t.loc))
                        return *loc;
    }
    if (port)
        if (detail::FoundPort found = detail::find_port(ctx, *port)) {
            const model::ModelPort& p = *found.port;
            const bool system = detail::model_decl_is_system(ctx);
            // Comes out false just for a model that is no system, has a located declaration, and
            // whose port is external or not a requires port. A component's own provides port
            // therefore cites the component's declaration, while its plain requires port cites the
            // interface.
            const bool interface_chosen = (p.external && system) ||
                                          (!p.external && p.direction == PortDirection::Requires) ||
                                          (!p.external && system) ||
                                          !has_location(core.model_decl.loc);
            if (!interface_chosen)
                return core.model_decl.loc;
            if (auto loc = detail::interface_decl_location(ctx, p))
                return loc;
        }
    for (const model::ModelPort& p : core.ports)
        if (auto loc = detail::interface_decl_location(ctx, p))
            return loc;
    return std::nullopt;
}

} // namespace corvane::replay

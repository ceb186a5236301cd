/*
 * Decides whether a replay that has come to rest is at fault, with one judgement for interface
 * models and one for components. Both read the state the context holds and count only port arms
 * that are enabled in it. The interface judgement scans the default port's arms for a deadlock,
 * then again for a livelock. The component judgement first makes sure nothing is waiting, then
 * weighs the promises of the provides ports against those of the requires ports before it builds
 * its text. No result means that the judgement found nothing to report.
 */
#include "replay/stop_checks.h"

#include "exec/behaviour.h"
#include "lib/failure.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/walkers.h"
#include "replay/detail/lookup.h"
#include "replay/enabled.h"

#include <algorithm>

namespace corvane::replay {

using detail::find_port;
using detail::FoundPort;
using detail::has_location;
using detail::join_with;
using detail::port_arm_enabled;
using detail::port_arm_enabled_over;
using detail::port_has_event;
using detail::port_scope;
using detail::VarView;

namespace {

constexpr std::string_view kInevitable = lts::text::inevitable;
constexpr std::string_view kOptional = lts::text::optional;

EndStateVerdict verdict_at(const frontend::syntax::SrcLoc& loc, std::string_view word,
                           std::vector<std::string> labels) {
    return EndStateVerdict{model::error_line_text(loc, word), std::move(labels)};
}

} // namespace

// Two passes over the same arms: the first must see them all before a deadlock can be ruled out,
// and only then does the second look for a silent inevitable arm. With one enabled inevitable arm
// that sends nothing, the first pass sets `inevitable`, so the result is the livelock at that arm
// and not a deadlock.
std::optional<EndStateVerdict> interface_stop_verdict(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    const FoundPort p = find_port(ctx, core.default_port_name);
    if (!p)
        return std::nullopt;
    const model::ModelPort& port = *p.port;
    bool inevitable = false;
    bool accepted = false;
    std::optional<frontend::syntax::SrcLoc> refusing;
    for (const model::PortArm& arm : port.arms) {
        if (!port_arm_enabled(ctx, p.index, arm))
            continue;
        if (arm.event == kInevitable) {
            inevitable = true;
            continue;
        }
        // An arm that is neither inevitable nor triggered by an in event of the port does not keep
        // the state alive, so a state with only such arms enabled still counts as a deadlock.
        if (!port_has_event(port, arm.event, frontend::syntax::EventDirection::In))
            continue;
        // An in event whose body is only illegal is refused, not accepted. The first such arm is
        // remembered as a place to point at should nothing else be possible.
        if (!body_only_illegal(arm.sites))
            accepted = true;
        else if (!refusing)
            refusing = arm.loc;
    }
    // The place is the model's declaration if it has a location, then the first refusing arm, then
    // the behaviour, and an empty location when all of these are lacking.
    if (!inevitable && !accepted) {
        // Else the behaviour, where the state's arms are (as the plain stop judgement places it).
        const frontend::syntax::SrcLoc loc =
            has_location(core.model_decl.loc)
                ? core.model_decl.loc
                : refusing.value_or(
                      detail::behaviour_location(ctx).value_or(frontend::syntax::SrcLoc{}));
        return verdict_at(loc, "deadlock", {std::string(lts::text::deadlock)});
    }
    for (const model::PortArm& arm : port.arms) {
        if (arm.event != kInevitable || !port_arm_enabled(ctx, p.index, arm))
            continue;
        // Fresh for each arm, so that what one arm sends cannot hide the silence of a later one.
        std::vector<model::TextId> sent;
        exec::statement_tree_walk(arm.body, port.events, nullptr, *core.pool, sent);
        if (sent.empty())
            return verdict_at(arm.loc, "livelock",
                              {std::string(lts::text::loop), std::string(lts::text::livelock)});
    }
    return std::nullopt;
}

namespace {

// An enabled arm of the port triggered by `modality`.
bool port_promises(const model::ModelContext& ctx, const FoundPort& p, std::string_view modality) {
    return std::any_of(p.port->arms.begin(), p.port->arms.end(), [&](const model::PortArm& arm) {
        return arm.event == modality && port_arm_enabled(ctx, p.index, arm);
    });
}

// A quiet component whose provides side promises an event no requires side will bring about:
// it can stop here, and its interface says it must not.
} // namespace

// The tests run from cheap to costly, and each early return means that this judgement does not
// apply. The report is built only once a promise is known to be unmet.
std::optional<EndStateLines> noncompliance_stop(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    if (core.is_system || core.is_interface)
        return std::nullopt;
    // The next test reads the first pending list, so a context without one has to stop here.
    if (ctx.pending.empty())
        lib::internal_error("a component context without an instance");
    // Work still pending, deferred or queued means the component can go on, so it has not stopped
    // yet.
    if (!ctx.pending[0].empty() || !ctx.defer_queue.empty() ||
        std::any_of(ctx.queues.begin(), ctx.queues.end(),
                    [](const model::PortQueue& q) { return !q.entries.empty(); }))
        return std::nullopt;
    if (core.model_decl.ports.empty() || core.port_index.empty())
        return std::nullopt;
    // The provides ports in declaration order; a miss in the port-name map is skipped.
    std::vector<std::pair<const frontend::syntax::Port*, FoundPort>> provides;
    bool provides_promise = false;
    bool requires_promise = false;
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        const FoundPort p = find_port(ctx, decl.name);
        if (!p)
            continue;
        // Taken for ports of either direction: on a provides port it is a debt, on a requires port
        // it is the help that may settle it.
        const bool promises = port_promises(ctx, p, kInevitable);
        // A component without behaviour beside the leaf in a system is part of the system:
        // its optional steps are the system's own, which it may take to bring the promise about.
        const bool inside =
            std::find(ctx.foreign_bound_ports.begin(), ctx.foreign_bound_ports.end(), decl.name) !=
            ctx.foreign_bound_ports.end();
        if (decl.direction == frontend::syntax::PortDirection::Requires)
            requires_promise =
                requires_promise || promises || (inside && port_promises(ctx, p, kOptional));
        else if (promises) {
            // Only provides ports with an enabled inevitable arm are kept, so the optional events
            // of a port that promises nothing never reach the report.
            provides_promise = true;
            provides.emplace_back(&decl, p);
        }
    }
    // Tested after the loop because a requires port may be declared after the provides port whose
    // promise it covers. One promising requires port is enough to drop the verdict, whichever
    // provides port is owed.
    if (!provides_promise || !has_location(core.model_decl.loc) || requires_promise)
        return std::nullopt;

    const std::string loc = model::location_text(core.model_decl.loc);
    const std::string error = model::error_line_text(core.model_decl.loc, "non-compliance");
    std::vector<std::string> optional_events;
    std::vector<std::string> inevitable_events;
    for (const auto& [decl, p] : provides) {
        const VarView scope = port_scope(ctx, p.index);
        for (const model::PortArm& arm : p.port->arms) {
            // Arms for other triggers get no target and are skipped, which leaves the events the
            // port may or must send by itself.
            std::vector<std::string>* target = arm.event == kOptional     ? &optional_events
                                               : arm.event == kInevitable ? &inevitable_events
                                                                          : nullptr;
            if (!target || !port_arm_enabled_over(arm, scope.names, scope.values))
                continue;
            std::vector<model::TextId> names;
            model::collect_reachable_calls(p.port->program, arm.body_list, scope.names,
                                           scope.values, names);
            // With a port `p` whose inevitable arm reaches a call of `world`, the entry is
            // `p.world`. An event reached from two arms is entered twice.
            for (model::TextId name : names)
                target->push_back(decl->name + "." + std::string(core.text(name)));
        }
    }
    // Optional events come first: with `p.a` optional and `p.b` inevitable, the line lists `p.a,
    // p.b`.
    std::vector<std::string> omittable = optional_events;
    omittable.insert(omittable.end(), inevitable_events.begin(), inevitable_events.end());
    std::vector<std::string> lines{error};
    lines.push_back(loc + ": component can omit all of: " + join_with(omittable, ", "));
    // This list is joined by a bare comma, unlike the other two, so `p.b` and `p.c` read `p.b,p.c`
    // with one blank after them.
    lines.push_back(
        loc + ": the interface promises inevitably: " + join_with(inevitable_events, ",") + " ");
    if (!optional_events.empty())
        lines.push_back(loc + ": or optionally: " + join_with(optional_events, ", "));
    return EndStateLines{std::move(lines)};
}

} // namespace corvane::replay

/*
 * Turns the state and steps where a replay stopped into the error line, source location,
 * diagnostics and visible state to report. The illegal, range-error and end-of-trace renderers
 * load a recorded state into the shared `ctx` before reading it, so what they show depends on the
 * order of restore, port advance and `visible_state`, and callers get `ctx` back changed. The
 * queue-full renderer leaves `ctx` alone and works from the steps and the queue contents passed
 * in. Locations come from the arms' recorded statement sites, with wider fallbacks when the
 * precise arm has none.
 */
#include "replay/engine/detail/verdict_texts.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/end_verdicts.h"
#include "replay/engine/detail/engine_parts.h"
#include "replay/engine/detail/stop_verdict.h"
#include "replay/labels.h"
#include "replay/predicates.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace corvane::replay::engine::detail {

bool location_known(const frontend::syntax::SrcLoc& loc) {
    // A location counts as unknown only when the file is empty and both line and column are 0,
    // which is what a default SrcLoc stands for here; one set field is enough to make it usable.
    return !loc.file.empty() || loc.line != 0 || loc.col != 0;
}

namespace {

bool port_has_out_event(const model::ModelPort& port, std::string_view event) {
    return std::any_of(
        port.events.begin(), port.events.end(), [&](const frontend::syntax::Event& e) {
            return e.name == event && e.direction == frontend::syntax::EventDirection::Out;
        });
}

using Pair = std::pair<std::string, std::string>;

// Tries sources from most to least specific: the port's interface, the enabled handler, any
// illegal site in the model, the model's declaration, then the port verdict location. `ctx` must
// already hold the state the verdict is shown in, since handler guards are evaluated in it.
std::optional<frontend::syntax::SrcLoc> illegal_location(model::ModelContext& ctx,
                                                         const model::StateRecord& post,
                                                         const std::optional<Pair>& trigger) {
    const model::ModelCore& core = ctx.model();
    std::optional<frontend::syntax::SrcLoc> by_interface, by_handler;
    if (trigger) {
        const auto& [port, event] = *trigger;
        if (std::optional<model::PortIndex> p = port_named(ctx, port)) {
            const model::ModelPort& mp = core.ports[*p];
            // Works on a copy because the caller may have advanced a port in `ctx`. The interface
            // has to be asked from the state recorded in `post`, while the guards below still need
            // `ctx` as it is.
            model::ModelContext before = ctx;
            model::restore_model_state(before, post.view());
            // A call the component makes on a requires port is refused by that port's
            // interface, as a call on a provides port is by its own.
            const bool call_on_requires =
                mp.direction == frontend::syntax::PortDirection::Requires &&
                std::any_of(mp.events.begin(), mp.events.end(),
                            [&name = trigger->second](const frontend::syntax::Event& e) {
                                return e.name == name &&
                                       e.direction == frontend::syntax::EventDirection::In;
                            });
            // An out event of a requires port does not qualify here, so it goes on to the handler
            // and the fallbacks. The size check keeps the index into `port_states` in range.
            if ((mp.direction == frontend::syntax::PortDirection::Provides || call_on_requires) &&
                mp.automaton && *p < before.port_states.size())
                for (const model::IfaceTransition& t : model::iface_transitions_on_event(
                         *mp.automaton, before.port_states[*p], core.intern(event)))
                    if (t.illegal) {
                        // The search ends at the first illegal transition even if it has no
                        // location; `by_interface` then stays empty and the later sources decide.
                        if (const frontend::syntax::SrcLoc* loc = mp.automaton->location(t.loc))
                            by_interface = *loc;
                        break;
                    }
        }
        if (!core.slots.empty())
            for (const model::HandlerArm& arm : core.slots.front().arms) {
                // In an interface model an arm under the default port name matches whatever port
                // name the trigger carries.
                const bool port_matches =
                    arm.port == port || (core.is_interface && arm.port == core.default_port_name);
                // The guard is evaluated for slot 0, the slot whose arms are being walked; the two
                // must stay in step.
                if (!port_matches || arm.event != event || !handler_guard_holds(ctx, 0, arm))
                    continue;
                // The first enabled arm settles the handler search. If it holds no illegal site,
                // later arms for the same event are not tried.
                by_handler = arm.sites.first_illegal();
                break;
            }
    }
    if (by_interface)
        return by_interface;
    if (by_handler)
        return by_handler;
    // From here neither trigger nor guards count: the first illegal site in slot and arm order is
    // taken.
    for (const model::VariableSlot& slot : core.slots)
        for (const model::HandlerArm& arm : slot.arms)
            if (auto loc = arm.sites.first_illegal())
                return loc;
    // Reached only when no arm of any slot has an illegal site, so there is no statement to point
    // at for an event the requires port sent; the declaration stands in.
    if (trigger && location_known(core.model_decl.loc))
        if (std::optional<model::PortIndex> p = port_named(ctx, trigger->first))
            if (core.ports[*p].direction == frontend::syntax::PortDirection::Requires &&
                port_has_out_event(core.ports[*p], trigger->second))
                return core.model_decl.loc;
    return port_verdict_location(ctx, trigger ? std::optional<std::string_view>(trigger->first)
                                              : std::nullopt);
}

} // namespace

// The returned pair owns its strings, so it stays valid after `label` is gone.
std::optional<std::pair<std::string, std::string>> label_parts_owned(const model::ModelContext& ctx,
                                                                     std::string_view label) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return std::nullopt;
    return std::pair<std::string, std::string>(parts->first, parts->second);
}

// Moves one port along its interface's transition for the event. An unknown port, a port without
// automaton or an event with no transition leaves `ctx` untouched.
void advance_port(model::ModelContext& ctx, std::string_view port, std::string_view event) {
    const std::optional<model::PortIndex> p = port_named(ctx, port);
    if (!p || !ctx.model().ports[*p].automaton)
        return;
    const model::InterfaceLts& a = *ctx.model().ports[*p].automaton;
    const std::optional<model::IfaceTransition> t =
        model::iface_transition_with_name(a, ctx.port_states[*p], ctx.model().intern(event));
    if (!t)
        return;
    // State index and variables belong together: the values copied next are those of the target
    // state, and the copy assumes `port_vars` has room for all of them.
    ctx.port_states[*p] = t->target;
    const std::span<const model::ModelValue> values = a.vars(t->target);
    std::copy(values.begin(), values.end(), ctx.port_vars(*p).begin());
}

// The last step gives the trigger used to find the location. Only a queue dispatch or a queued
// event also moves the port on; for other steps the port stays where `post` left it. With no steps
// there is no trigger and only the fallbacks apply.
VerdictText render_verdict_text(model::ModelContext& ctx, const model::StateRecord& post,
                                std::span<const walk::WalkStep> events) {
    model::restore_model_state(ctx, post.view());
    std::optional<Pair> trigger, advance;
    if (!events.empty()) {
        const walk::WalkStep& last = events.back();
        if (const walk::StepKind::QueueDispatch* d = last.kind.as_dispatch()) {
            trigger = advance = Pair(d->port, d->event);
        } else {
            trigger = label_parts_owned(ctx, last.label);
            if (last.kind.is_queue_in())
                advance = requires_out_label_parts(ctx, last.label);
        }
    }
    if (advance)
        advance_port(ctx, advance->first, advance->second);
    VerdictText out;
    // Must follow the advance, or the shown state would lack the port's move.
    out.state = visible_state(ctx);
    // When no source yields a location, the line is built from a default SrcLoc instead of
    // failing.
    const frontend::syntax::SrcLoc loc =
        illegal_location(ctx, post, trigger).value_or(frontend::syntax::SrcLoc{});
    out.line = model::error_line_text(loc, "illegal");
    return out;
}

// Finds the first occurrence of `prefix` anywhere in the text and returns what stands before the
// next quote. For "variable `x' here" with prefix "variable `", `from` is 10 and `end` is 11,
// giving "x". Nothing is returned if the prefix or the closing quote is absent; empty quotes give
// an empty string.
std::optional<std::string> text_after_prefix(std::string_view text, std::string_view prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t from = at + prefix.size();
    const std::size_t end = text.find('\'', from);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(from, end - from));
}

// Name and value are read back out of the message text, so its wording and quoting must keep
// matching the prefixes below. A null report gives an empty message, name and value, but the state
// is still rendered.
RangeErrorText render_range_error(model::ModelContext& ctx, const exec::RangeErrorReport* report,
                                  const model::StateRecord& state,
                                  std::span<const frontend::syntax::Decl> decls) {
    const std::string message = report ? report->message : std::string();
    const std::string value = text_after_prefix(message, "invalid value `").value_or("");
    std::string name = text_after_prefix(message, "variable `")
                           .value_or(text_after_prefix(message, "formal `").value_or(""));
    model::restore_model_state(ctx, state.view());
    RangeErrorText out;
    out.state = visible_state(ctx);
    bool shown = false;
    for (StateEntry& entry : out.state)
        for (StateVar& var : entry.vars)
            if (StateBinding* b = std::get_if<StateBinding>(&var); b && b->name == name) {
                // Puts the rejected value over the recorded one in every binding of that name, so
                // the state agrees with the error line.
                b->value = value;
                shown = true;
            }
    const bool formal = report && report->subject == "formal";
    // A variable with no binding is added to the entry whose path is just "sut", if there is one.
    // A formal is never added, only overwritten where already shown.
    if (!shown && !name.empty() && !out.state.empty() && !formal)
        for (StateEntry& entry : out.state)
            if (entry.path.size() == 1 && entry.path.front() == "sut") {
                entry.vars.emplace_back(StateBinding{name, value});
                break;
            }
    out.line = report && report->site_loc
                   ? fmt::format("{}: error: {}",
                                 model::location_text(*report->site_loc), message)
                   : fmt::format("error: {}", message);
    // The error line comes first, followed by the notes on the variable and its type.
    out.diagnostics.push_back(out.line);
    if (report && report->decl_loc)
        out.diagnostics.push_back(fmt::format(
            "{}: info: {} `{}' defined here", model::location_text(*report->decl_loc),
            report->subject.empty() ? std::string("variable") : report->subject, name));
    if (report && report->type_name) {
        const std::string& full = *report->type_name;
        const std::size_t dot = full.rfind('.');
        // For "a.b.T" the last dot is at 3, so `last` is "T". Declarations may match by either
        // form, but the note prints the short one.
        const std::string last = dot == std::string::npos ? full : full.substr(dot + 1);
        for (const frontend::syntax::Decl& d : decls) {
            const auto* range = std::get_if<frontend::syntax::SubintDecl>(&d.kind);
            if (!range || (range->name != last && range->name != full))
                continue;
            if (location_known(range->loc))
                out.diagnostics.push_back(fmt::format("{}: info: of type `{}' defined here",
                                                      model::location_text(range->loc),
                                                      last));
            // The first matching declaration ends the search, even when its location is unknown
            // and no note was added.
            break;
        }
    }
    return out;
}

// Joins the first slot's path with dots, so {"a", "b"} becomes "a.b"; without a slot or path the
// name is "sut".
std::string component_instance_name(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    if (core.slots.empty() || core.slots.front().path.empty())
        return "sut";
    std::string out;
    for (const std::string& part : core.slots.front().path)
        out += (out.empty() ? "" : ".") + part;
    return out;
}

// Works out which port overflowed, which call triggered it and which send was one too many (`n`),
// then looks up that send in the port's arms. `queues` must be the contents before the overflowing
// step, since free room is computed from them. Nothing is returned when the last step is neither a
// queued event nor a call on a requires port.
std::optional<std::string> render_queue_full(const model::ModelContext& ctx,
                                             std::span<const walk::WalkStep> events,
                                             std::span<const model::PortQueue> queues) {
    if (events.empty())
        return std::nullopt;
    const model::ModelCore& core = ctx.model();
    const walk::WalkStep& x = events.back();
    // An event a requires port sends inside a call may be found not to fit only after the
    // call's reply: the call is the step that overflowed the queue.
    if (events.size() > 1 && x.kind.is_observable() && label_is_requires_return(ctx, x.label)) {
        const walk::WalkStep& call = events[events.size() - 2];
        const auto replied = split_label(ctx, x.label);
        const auto called = split_label(ctx, call.label);
        // Only a reply on the same port as the call just before it is dropped; the recursion then
        // sees the call as the last step.
        if (call.kind.is_observable() && label_is_requires_in(ctx, call.label) && replied &&
            called && replied->first == called->first)
            return render_queue_full(ctx, events.first(events.size() - 1), queues);
    }
    std::string port;
    std::optional<std::string> trigger;
    // Calls of the overflowing event; when the step ends with the call itself, the calls the
    // arm makes other than its replies (the search's reading of no event name), as the
    // queue-full search after silent steps counts them.
    std::optional<std::string> counted;
    std::int64_t n = 1;
    if (x.kind.is_queue_in()) {
        std::optional<Pair> pe = requires_out_label_parts(ctx, x.label);
        if (!pe)
            return std::nullopt;
        port = pe->first;
        counted = pe->second;
        n = 0;
        // Counts the unbroken run of the same queued event at the end. After a call and three
        // steps `p.done`, `n` is 3 and the third `done` in the arm is blamed.
        for (auto e = events.rbegin();
             e != events.rend() && e->kind.is_queue_in() && e->label == x.label; ++e)
            ++n;
        // The nearest earlier call on this port is the trigger; calls on other ports are skipped.
        // If there is none, `trigger` stays empty and the port's modal arms are searched.
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (e->kind.is_observable() && label_is_requires_in(ctx, e->label))
                if (auto parts = split_label(ctx, e->label); parts && parts->first == port) {
                    trigger = std::string(parts->second);
                    break;
                }
    } else if (x.kind.is_observable() && label_is_requires_in(ctx, x.label)) {
        std::optional<Pair> pe = label_parts_owned(ctx, x.label);
        if (!pe)
            return std::nullopt;
        port = pe->first;
        trigger = pe->second;
        std::size_t at = 0;
        if (const model::PortQueue* q = find_named_entry(queues, ctx, port, at)) {
            const std::uint64_t m = q->entries.size();
            // The first send that does not fit is the free room plus one: with size 3 and 1 entry
            // queued, `n` is 3. The comparison comes first because the subtraction is unsigned and
            // would wrap if the queue held more than the size.
            n = m <= ctx.queue_size_external
                    ? static_cast<std::int64_t>(ctx.queue_size_external - m) + 1
                    : 1;
        }
    } else {
        return std::nullopt;
    }
    const std::optional<model::PortIndex> p = port_named(ctx, port);
    if (!p)
        return std::nullopt;
    const model::ModelPort& mp = core.ports[*p];
    for (const model::PortArm& arm : mp.arms) {
        const bool taken = trigger ? arm.event == *trigger : lts::is_modal_event(arm.event);
        if (!taken)
            continue;
        // Every arm starts again from `n`, whatever the search in the previous arm did to its
        // count.
        std::int64_t count = n;
        if (auto loc = arm.sites.nth_call(counted, count)) {
            const std::string name = mp.external ? mp.name : component_instance_name(ctx);
            return model::error_line_text(*loc, "queue-full in component " + name);
        }
    }
    return std::nullopt;
}

// Gives a deadlock step only if every explored node but the root deadlocks; a single node with
// another verdict, or none, cancels it.
std::optional<std::pair<RenderedStep, std::vector<std::string>>>
end_of_trace_diagnostics(model::ModelContext& ctx, const walk::ExploredGraph& exploration,
                         const model::StateRecord& start) {
    if (ctx.model().is_interface || ctx.model().is_system)
        return std::nullopt;
    std::vector<walk::NodeId> ids;
    for (const auto& [id, record] : exploration.snapshots)
        if (id != exploration.root)
            ids.push_back(id);
    if (ids.empty())
        return std::nullopt;
    // Sorting makes the kept verdict that of the lowest node id, independent of the snapshots'
    // iteration order.
    std::sort(ids.begin(), ids.end());
    const model::VerdictMode saved = ctx.verdict_mode;
    // Strict applies only while the nodes are judged, so both ways out of the loop must put the
    // saved mode back.
    ctx.verdict_mode = model::VerdictMode::Strict;
    std::optional<EndStateVerdict> kept;
    for (const walk::NodeId id : ids) {
        model::restore_model_state(ctx, exploration.snapshots.at(id).view());
        std::optional<EndStateVerdict> v = verdict_error_line(ctx);
        if (!v ||
            std::find(v->labels.begin(), v->labels.end(), lts::text::deadlock) == v->labels.end()) {
            ctx.verdict_mode = saved;
            // `ctx` still holds the node just judged here, not `start`; a caller that goes on must
            // restore the state it needs.
            return std::nullopt;
        }
        if (!kept)
            kept = std::move(v);
    }
    ctx.verdict_mode = saved;
    model::restore_model_state(ctx, start.view());
    // `kept` is set by now, since `ids` is not empty and each pass either fills it or returns. The
    // labels come from that node, but the state shown is `start`, restored just above.
    RenderedStep step = make_label_list_entry(kept->labels, visible_state(ctx), kept->line);
    std::vector<std::string> lines = end_of_trace_verdict(ctx, std::span(&step, 1));
    model::restore_model_state(ctx, start.view());
    // The step is moved only after the verdict has read it through the span.
    return std::pair(std::move(step), std::move(lines));
}

} // namespace corvane::replay::engine::detail

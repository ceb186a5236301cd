/*
 * Explains why a replay cannot go on from in.current, by testing three cases: an external port's
 * queue overflows after silent steps, a port's out events match a spontaneous step of its
 * interface, or a provides call is followed by an event its interface does not expect there. Each
 * test returns nullopt if its case does not fit, else one rendered step with diagnostics. They
 * share ctx, which visible_state reads, so it must hold the right state before a step is rendered;
 * a successful test leaves it restored from in.current.
 */
#include "replay/engine/detail/stuck_verdicts.h"

#include "exec/expand.h"
#include "lib/failure.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/engine/detail/engine_parts.h"
#include "replay/engine/detail/stop_verdict.h"
#include "replay/engine/detail/verdict_texts.h"
#include "replay/labels.h"
#include "replay/predicates.h"
#include "replay/searches.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"
#include "replay/walk/walk_records.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::replay::engine::detail {

namespace {

using Pair = std::pair<std::string, std::string>;

bool has_event(const model::ModelPort& port, std::string_view name,
               frontend::syntax::EventDirection direction) {
    return std::any_of(port.events.begin(), port.events.end(),
                       [&](const frontend::syntax::Event& e) {
                           return e.name == name && e.direction == direction;
                       });
}

frontend::syntax::SrcLoc arm_loc(const model::PortArm& arm) {
    return arm.on_kw_loc ? *arm.on_kw_loc : arm.loc;
}

// Calls are counted from 1. Passing nullopt leaves the event open, which overflow_of uses to find
// a position in the whole sequence of sends rather than among calls of one name.
std::optional<frontend::syntax::SrcLoc> nth_call_in_arm(const model::PortArm& arm,
                                                        const std::optional<std::string>& event,
                                                        std::int64_t n) {
    return arm.sites.nth_call(event, n);
}

// State and variables change together, because the automaton holds the variable values for each of
// its states; setting the state alone would show the old values beside it. The automaton is
// dereferenced unchecked, so callers must have tested it, as external_overflow does.
void move_port_to(model::ModelContext& ctx, model::PortIndex p, std::uint32_t state) {
    const model::InterfaceLts& a = *ctx.model().ports[p].automaton;
    ctx.port_states[p] = state;
    const std::span<const model::ModelValue> values = a.vars(state);
    std::copy(values.begin(), values.end(), ctx.port_vars(p).begin());
}

frontend::syntax::SrcLoc model_location(const model::ModelContext& ctx) {
    const frontend::syntax::SrcLoc& loc = ctx.model().model_decl.loc;
    return location_known(loc) ? loc : frontend::syntax::SrcLoc{};
}

StepLine external_back(std::string_view port, std::string_view event) {
    return StepLine::from_half_arrow(model::external_left_receive_line(port, event));
}

} // namespace

// ---- lookups ----

std::vector<frontend::syntax::SrcLoc> find_event_clause_locs(std::string_view event,
                                                             std::span<const model::PortArm> arms) {
    // Arm order is kept, because try_provides_call_noncompliance pairs the k-th location with the
    // k-th accepted transition.
    std::vector<frontend::syntax::SrcLoc> out;
    for (const model::PortArm& arm : arms)
        if (arm.event == event)
            out.push_back(arm_loc(arm));
    return out;
}

std::optional<frontend::syntax::SrcLoc> find_clause_call_loc(std::span<const model::PortArm> arms,
                                                             std::span<const std::string> labels,
                                                             std::string_view event) {
    // The number of occurrences selects the call: with labels a, b, a and event a, n is 2 and the
    // result is the second call of a in the first arm that has one. An event absent from the
    // labels has no location.
    const auto n = static_cast<std::int64_t>(std::count(labels.begin(), labels.end(), event));
    if (n == 0)
        return std::nullopt;
    for (const model::PortArm& arm : arms)
        if (auto loc = nth_call_in_arm(arm, std::string(event), n))
            return loc;
    return std::nullopt;
}

// ---- an unmatched requires notification ----

// ---- queue-full after silent steps ----

std::optional<SilentRun> silent_run_to_queue_full(exec::Session& session, model::ModelContext& ctx,
                                                  model::StateRecord state, unsigned bound,
                                                  unsigned* explorations) {
    // Each round explores one state and either ends the search or moves on to its single silent
    // successor. The queues are emptied before each exploration, so events left in ctx do not
    // influence it.
    for (unsigned k = 0; k < bound; ++k) {
        model::reset_queues(ctx);
        const exec::Successors succ = exec::explore_state(session, ctx, state.view());
        if (explorations)
            ++*explorations;
        if (succ.transitions.empty())
            return std::nullopt;
        // The state handed back is the one that offers queue_full, not a state after it.
        if (std::any_of(succ.transitions.begin(), succ.transitions.end(),
                        [](const lts::Transition& t) {
                            return lts::label_text(t.label) == lts::text::queue_full;
                        }))
            return SilentRun{std::move(state), true};
        const lts::Transition* only = nullptr;
        std::size_t silent = 0;
        for (const lts::Transition& t : succ.transitions) {
            const lts::LabelClass cls = lts::label_class(t.label);
            // Transitions of other label classes are passed over: they neither extend the run nor
            // stop it.
            if (t.source == 0 &&
                (cls == lts::LabelClass::Tau || cls == lts::LabelClass::HandlerEntry ||
                 cls == lts::LabelClass::Flush || cls == lts::LabelClass::External)) {
                ++silent;
                only = &t;
            }
        }
        // The run must be forced. With no silent step there is nowhere to go, and with two or more
        // the choice would be arbitrary, so both end without a result.
        if (silent != 1)
            return std::nullopt;
        std::optional<model::StateRecord> next;
        // The target is an id, not a row number, so the rows are searched for it. The record is
        // copied because succ, and the transition that only points to, end with this round.
        for (std::size_t r = 0; r < succ.size() && !next; ++r)
            if (succ.id(r) == only->target)
                next = model::StateRecord{{succ.record(r).begin(), succ.record(r).end()}};
        if (!next)
            return std::nullopt;
        state = std::move(*next);
    }
    // The bound ran out before queue_full was seen. The state reached so far is still returned,
    // with false to tell the two endings apart.
    return SilentRun{std::move(state), false};
}

std::optional<StuckVerdict> try_queue_full_verdict(exec::Session& session, model::ModelContext& ctx,
                                                   const StuckInputs& in, unsigned* explorations,
                                                   bool every_port) {
    // At most 64 silent steps are followed. A run that hits this limit is used like one that saw
    // queue_full, since external_overflow makes its own judgement on the state reached.
    const std::optional<SilentRun> run =
        silent_run_to_queue_full(session, ctx, in.current, 64, explorations);
    const model::StateRecord* reached = run ? &run->state : nullptr;
    // Shared exit for a failed attempt: exploring and judging both work on ctx, so it is set back
    // to the state the caller came with.
    const auto done = [&]() -> std::optional<StuckVerdict> {
        model::restore_model_state(ctx, in.current.view());
        return std::nullopt;
    };
    if (!reached)
        return done();
    model::restore_model_state(ctx, reached->view());
    std::optional<ExternalOverflow> overflow = external_overflow(ctx, every_port, in.shown_queued);
    if (!overflow)
        return done();
    StuckVerdict out;
    // The line is copied into the step's note here and moved into the diagnostics afterwards, so
    // the two statements cannot be swapped.
    out.steps.push_back(make_label_list_entry({std::string(lts::text::queue_full)},
                                              std::move(overflow->state), overflow->line));
    out.diagnostics = {std::move(overflow->line)};
    // overflow_of has moved the port and replaced the queue slots for display, which must not leak
    // to the caller.
    model::restore_model_state(ctx, in.current.view());
    return out;
}

namespace {

// The events queued from port `port`.
std::vector<model::TextId> queued_from(const model::ModelContext& ctx, const model::ModelPort& port) {
    std::vector<model::TextId> out;
    for (const model::PortQueue& q : ctx.queues)
        if (q.port_name == port.name_id)
            for (const model::QueueEntry& e : q.entries)
                out.push_back(e.event);
    return out;
}

// The overflow of port `p` by its spontaneous transition `t` when `before` events of the port
// were queued: located at the first event that does not fit, in the port's modal arm; the port
// shown at `target`, with the events queued before that the replay showed arrive and those of
// the step that fit.
std::optional<ExternalOverflow> overflow_of(model::ModelContext& ctx, model::PortIndex p,
                                            const model::SpontaneousTransition& t,
                                            std::uint32_t target, std::uint64_t before,
                                            std::span<const walk::PortEvent> shown) {
    const model::ModelCore& core = ctx.model();
    const model::ModelPort& port = core.ports[p];
    // The comparison guards the unsigned subtraction: a queue already past its size has no room,
    // rather than a huge amount.
    const std::uint64_t free =
        before > ctx.queue_size_external ? 0 : ctx.queue_size_external - before;
    std::optional<frontend::syntax::SrcLoc> loc;
    for (const model::PortArm& arm : port.arms)
        if (lts::is_modal_event(arm.event))
            if ((loc = nth_call_in_arm(arm, std::nullopt, static_cast<std::int64_t>(free) + 1)))
                break;
    // Without a location there is no verdict, and ctx has not been changed yet.
    if (!loc)
        return std::nullopt;
    ExternalOverflow out;
    out.line = model::error_line_text(*loc, "queue-full in component " + port.name);
    move_port_to(ctx, p, target);
    std::vector<std::pair<std::string, std::string>> fitting;
    // Only arrivals the replay has shown are listed, up to the number queued before the step; if
    // fewer were shown, the display holds fewer.
    for (const walk::PortEvent& pair : shown)
        if (pair.port == port.name && fitting.size() < before)
            fitting.emplace_back(pair.port, pair.event);
    // Continuing the case of size 3 with 2 queued: of the emitted events a and b, a is added and b
    // is left out.
    for (std::size_t k = 0; k < free && k < t.emitted.size(); ++k)
        fitting.emplace_back(port.name, std::string(core.text(t.emitted[k])));
    // The slots and the port state must be in place before visible_state reads them. Both changes
    // stay in ctx for the caller to undo.
    set_slot_name_pairs(ctx, fitting);
    out.state = visible_state(ctx);
    return out;
}

// The port's last step, into the state it is in (past its flush), sent the events that end its
// queue, which holds more than it has room for.
std::optional<ExternalOverflow> overflowed_already(model::ModelContext& ctx, model::PortIndex p,
                                                   std::span<const walk::PortEvent> shown) {
    const model::ModelPort& port = ctx.model().ports[p];
    const std::vector<model::TextId> mine = queued_from(ctx, port);
    if (mine.size() <= ctx.queue_size_external)
        return std::nullopt;
    const std::uint32_t at = ctx.port_states[p];
    for (const model::IfaceState& s : port.automaton->states)
        for (const model::SpontaneousTransition& t : s.spontaneous) {
            // The port may have flushed since the step, so a transition counts if its target is
            // the current state or if the flush from that target leads there.
            const model::IfaceTransition* flushed = port.automaton->flush(t.transition.target);
            const bool into = t.transition.target == at || (flushed && flushed->target == at);
            // The emitted events must be the tail of the queue; the size test comes first so that
            // the iterator arithmetic stays in range. With size 3 and queue a, b, c, d, a step
            // that sent c, d gives 2 events queued before it, so d is the one that did not fit.
            if (into && t.emitted.size() <= mine.size() &&
                std::equal(t.emitted.begin(), t.emitted.end(),
                           mine.end() - static_cast<std::ptrdiff_t>(t.emitted.size())))
                return overflow_of(ctx, p, t, at, mine.size() - t.emitted.size(), shown);
        }
    return std::nullopt;
}

} // namespace

// Judges the ports in index order. With every_port set, a queue already too long is tested before
// possible next steps, and the search goes on until some step overflows. Without it, a single port
// decides the result.
std::optional<ExternalOverflow> external_overflow(model::ModelContext& ctx, bool every_port,
                                                  std::span<const walk::PortEvent> shown) {
    const model::ModelCore& core = ctx.model();
    for (model::PortIndex p = 0; p < core.ports.size(); ++p) {
        const model::ModelPort& port = core.ports[p];
        if (!port.external || p >= ctx.port_states.size() || !port.automaton)
            continue;
        if (every_port)
            if (std::optional<ExternalOverflow> o = overflowed_already(ctx, p, shown))
                return o;
        const std::uint64_t queued = queued_from(ctx, port).size();
        const std::uint64_t free =
            queued > ctx.queue_size_external ? 0 : ctx.queue_size_external - queued;
        const auto& spontaneous = port.automaton->checked_state(ctx.port_states[p]).spontaneous;
        if (!every_port) {
            // The first port that can send by itself is the one judged, by its first step.
            if (spontaneous.empty())
                continue;
            const model::SpontaneousTransition& t = spontaneous.front();
            // A first step that fits ends the whole search; later ports are not consulted.
            if (t.emitted.size() <= free)
                return std::nullopt;
            return overflow_of(ctx, p, t, t.transition.target, queued, shown);
        }
        for (const model::SpontaneousTransition& t : spontaneous)
            if (t.emitted.size() > free)
                return overflow_of(ctx, p, t, t.transition.target, queued, shown);
    }
    return std::nullopt;
}

// ---- non-compliance after a stuck flush ----

std::optional<StuckVerdict> try_flush_noncompliance(model::ModelContext& ctx,
                                                    const StuckInputs& in) {
    const model::ModelCore& core = ctx.model();
    std::optional<model::PortIndex> remembered;
    std::vector<std::string> collected;
    for (std::size_t k = in.cursor; k < in.event_end; ++k) {
        const std::optional<Pair> pe = label_parts_owned(ctx, in.trail[k]);
        if (!pe)
            continue;
        const std::optional<model::PortIndex> p = port_named(ctx, pe->first);
        // Entries that are not out events of a known port, or that belong to a requires port, are
        // skipped without ending the scan.
        if (!p || core.ports[*p].direction == frontend::syntax::PortDirection::Requires ||
            !has_event(core.ports[*p], pe->second, frontend::syntax::EventDirection::Out))
            continue;
        // The events must come from one port, since they are compared with one interface's step
        // below.
        if (remembered && *remembered != *p)
            return std::nullopt;
        remembered = *p;
        collected.push_back(pe->second);
    }
    if (!remembered || collected.size() < 2)
        return std::nullopt;
    const model::ModelPort& port = core.ports[*remembered];
    // The check runs on a copy, so the early returns leave ctx as it was.
    model::ModelContext probe = ctx;
    model::restore_model_state(probe, in.current.view());
    if (*remembered >= probe.port_states.size() || !port.automaton)
        return std::nullopt;
    const std::uint32_t state = probe.port_states[*remembered];
    const auto& spontaneous = port.automaton->checked_state(state).spontaneous;
    const bool allowed = std::any_of(
        spontaneous.begin(), spontaneous.end(), [&](const model::SpontaneousTransition& t) {
            // Both ranges are given with their ends, so lengths count too: a, b matches a step
            // that emits exactly a, b, not one that emits a, b, c.
            return std::equal(
                t.emitted.begin(), t.emitted.end(), collected.begin(), collected.end(),
                [&](model::TextId a, const std::string& b) { return core.text(a) == b; });
        });
    if (!allowed)
        return std::nullopt;
    const frontend::syntax::SrcLoc loc = model_location(ctx);
    const std::string line = model::error_line_text(loc, "non-compliance");
    model::restore_model_state(ctx, in.current.view());
    RenderedStep step;
    step.state = visible_state(ctx);
    for (const std::string& e : collected)
        step.lines.push_back(external_back(port.name, e));
    step.lines.push_back(
        StepLine::line(StepLineKind::Text, std::string(lts::text::non_compliance)));
    step.lines.push_back(StepLine::state_line(step.state));
    step.trail = {std::string(lts::text::non_compliance)};
    step.note = line;

    const std::string place = model::location_text(loc);
    StuckVerdict out;
    // At least two events were collected, so the scanned range is not empty and the entry at the
    // cursor exists.
    out.diagnostics = {line, fmt::format("{}: component performs: {}", place, in.trail[in.cursor])};
    // What the port's interface would have sent for the stuck entry.
    const std::string& entry = in.trail[in.cursor];
    // The entry is split at its first dot into port and event. Without a dot there is no port to
    // ask, and the fallback below is used.
    const std::size_t dot = entry.find('.');
    const std::optional<model::PortIndex> stuck =
        dot == std::string::npos ? std::nullopt
                                 : port_named(ctx, std::string_view(entry).substr(0, dot));
    std::size_t expects = 0;
    if (stuck && core.ports[*stuck].automaton) {
        const model::ModelPort& sp = core.ports[*stuck];
        const std::uint32_t s = *stuck < probe.port_states.size() ? probe.port_states[*stuck] : 0;
        const std::string_view name = std::string_view(entry).substr(dot + 1);
        std::vector<model::TextId> sends;
        bool named = false;
        if (name == lts::text::flush) {
            if (const model::IfaceTransition* f = sp.automaton->flush(s)) {
                sends = f->out_events;
                named = true;
            }
        } else {
            // The first spontaneous transition with this event name supplies the sends; later ones
            // of the same name are not looked at.
            for (const model::SpontaneousTransition& t : sp.automaton->checked_state(s).spontaneous)
                if (core.text(t.transition.event) == name) {
                    sends = t.emitted;
                    named = true;
                    break;
                }
        }
        for (std::size_t k = 0; named && k < sends.size(); ++k) {
            // Repeated sends are told apart by occurrence: for a, b, a the last one has one
            // earlier a, so nth is 2 and the second call of a is located.
            const auto nth = static_cast<std::int64_t>(
                std::count(sends.begin(), sends.begin() + static_cast<std::ptrdiff_t>(k),
                           sends[k]) +
                1);
            const std::string called(core.text(sends[k]));
            for (const model::PortArm& arm : sp.arms)
                if (auto at = nth_call_in_arm(arm, called, nth)) {
                    out.diagnostics.push_back(fmt::format(
                        "{}: port expects: {}", model::location_text(*at), called));
                    ++expects;
                    break;
                }
        }
    }
    // Used when no expected send could be located: the collected events' own port gives one line.
    // For collected events a, a it points to the second call of a.
    if (expects == 0)
        if (auto at = find_clause_call_loc(port.arms, collected, collected.front()))
            out.diagnostics.push_back(fmt::format(
                "{}: port expects: {}", model::location_text(*at), collected.front()));
    out.steps.push_back(std::move(step));
    return out;
}

// ---- a provides call answered otherwise ----

std::optional<StuckVerdict> try_provides_call_noncompliance(model::ModelContext& ctx,
                                                            const StuckInputs& in) {
    // The case needs two entries, the call at the cursor and what follows it, both before
    // event_end.
    if (in.cursor >= in.event_end || in.cursor + 1 >= in.event_end)
        return std::nullopt;
    const std::optional<Pair> call = label_parts_owned(ctx, in.trail[in.cursor]);
    const std::optional<Pair> answer = label_parts_owned(ctx, in.trail[in.cursor + 1]);
    if (!call || !answer)
        return std::nullopt;
    const auto& [port, event] = *call;
    const std::optional<model::PortIndex> p = port_named(ctx, port);
    const std::optional<model::PortIndex> r = port_named(ctx, answer->first);
    const model::ModelCore& core = ctx.model();
    // The first entry must be an in event of a provides port and the second must name a requires
    // port without being an in event there; any other combination is left alone.
    if (!p || core.ports[*p].direction != frontend::syntax::PortDirection::Provides ||
        !has_event(core.ports[*p], event, frontend::syntax::EventDirection::In) || !r ||
        core.ports[*r].direction != frontend::syntax::PortDirection::Requires ||
        has_event(core.ports[*r], answer->second, frontend::syntax::EventDirection::In))
        return std::nullopt;
    const model::ModelPort& mp = core.ports[*p];
    model::ModelContext probe = ctx;
    model::restore_model_state(probe, in.current.view());
    if (*p >= probe.port_states.size() || !mp.automaton)
        return std::nullopt;
    const std::uint32_t s = probe.port_states[*p];
    const std::vector<model::IfaceTransition> accepted =
        model::iface_transitions_on_event(*mp.automaton, s, core.intern(event));
    // If the interface does not accept the call in this state, there is no expected answer to
    // report.
    if (accepted.empty())
        return std::nullopt;
    // The rendered step follows the first accepted transition, while the diagnostics below gather
    // what each accepted transition would do.
    const model::IfaceTransition& t = accepted.front();
    const std::string reply = model::value_text(*core.pool, t.reply);
    const frontend::syntax::SrcLoc loc = model_location(ctx);
    const std::string place = model::location_text(loc);
    const std::string line = model::error_line_text(loc, "non-compliance");

    // What the interface would have done, placed in its behaviour.
    const std::optional<frontend::syntax::SrcLoc> decl =
        find_named_decl_entry(ctx, mp.interface_name, event);
    const std::vector<frontend::syntax::SrcLoc> arm_locs = find_event_clause_locs(event, mp.arms);
    std::vector<std::pair<frontend::syntax::SrcLoc, std::string>> expects;
    for (std::size_t k = 0; k < accepted.size(); ++k) {
        for (const model::TextId o : accepted[k].out_events) {
            const std::string called(core.text(o));
            for (const model::PortArm& arm : mp.arms)
                if (auto at = nth_call_in_arm(arm, called, 1)) {
                    expects.emplace_back(*at, called);
                    break;
                }
        }
        if (accepted[k].reply.kind() != model::ValueKind::Void) {
            // The k-th transition takes the k-th arm's location. When there are fewer arms than
            // transitions, the event's declaration stands in, and with neither the reply gets no
            // line.
            const std::optional<frontend::syntax::SrcLoc> at =
                k < arm_locs.size() ? arm_locs[k] : decl;
            if (at)
                expects.emplace_back(*at, model::value_text(*core.pool, accepted[k].reply));
        }
    }
    // A void reply with no located out event would leave nothing to say, so the declaration is
    // reported with the general reply text.
    if (expects.empty() && decl)
        expects.emplace_back(*decl, lts::text::reply);
    // Lines appear in source order, and the stable sort keeps the order of discovery for equal
    // positions. It also has to precede the removal of duplicates, which compares neighbours only.
    std::stable_sort(expects.begin(), expects.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.line, a.first.col) < std::pair(b.first.line, b.first.col);
    });
    // Sends are looked up as the first call of their name, so a transition that emits a twice
    // yields the same location and text twice; one line remains.
    expects.erase(std::unique(expects.begin(), expects.end(),
                              [](const auto& a, const auto& b) {
                                  return a.first.line == b.first.line &&
                                         a.first.col == b.first.col && a.second == b.second;
                              }),
                  expects.end());
    StuckVerdict out;
    out.diagnostics = {line, fmt::format("{}: component performs: {}.{}", place, port, event)};
    for (const auto& [at, text] : expects)
        out.diagnostics.push_back(
            fmt::format("{}: port expects: {}", model::location_text(at), text));

    // The step shows the state before the call, so ctx is restored before visible_state reads it.
    model::restore_model_state(ctx, in.current.view());
    RenderedStep step;
    step.state = visible_state(ctx);
    step.lines.push_back(StepLine::from_half_arrow(model::external_left_send_line(port, event)));
    // The same state is repeated after each out event, because the expected transition is only
    // displayed and not carried out.
    for (const model::TextId o : t.out_events) {
        step.lines.push_back(external_back(port, core.text(o)));
        step.lines.push_back(StepLine::state_line(step.state));
    }
    step.lines.push_back(external_back(port, reply));
    step.lines.push_back(
        StepLine::line(StepLineKind::Text, std::string(lts::text::non_compliance)));
    step.lines.push_back(StepLine::state_line(step.state));
    step.trail = {std::string(lts::text::non_compliance)};
    step.note = line;
    out.steps.push_back(std::move(step));
    return out;
}

} // namespace corvane::replay::engine::detail

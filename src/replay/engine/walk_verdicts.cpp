#include "replay/engine/detail/walk_verdicts.h"

#include "exec/behaviour.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/state.h"
#include "replay/end_verdicts.h"
#include "replay/engine/detail/engine_parts.h"
#include "replay/engine/detail/verdict_texts.h"
#include "replay/engine/detail/step_hops.h"
#include "replay/engine/detail/stuck_verdicts.h"
#include "replay/fallbacks.h"
#include "replay/labels.h"
#include "replay/predicates.h"
#include "replay/searches.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"
#include "replay/walk/edge_tests.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace corvane::replay::engine::detail {

// ---- the verdict step ----

std::optional<LoopMarker> loop_marker_position(std::span<const walk::WalkStep> events,
                                               std::optional<std::size_t> loop_start) {
    std::vector<std::size_t> labelled;
    for (std::size_t k = 0; k < events.size(); ++k)
        if (!events[k].kind.as_dispatch())
            labelled.push_back(k);
    const std::size_t n = labelled.size();
    const auto same = [&](std::size_t a, std::size_t b) {
        return events[labelled[a]].label == events[labelled[b]].label;
    };
    for (std::size_t p = 1; p <= n / 2; ++p)
        for (std::size_t s = 0; s + 2 * p <= n; ++s) {
            bool repeats = true;
            for (std::size_t k = s; k + p < n && repeats; ++k)
                repeats = same(k, k + p);
            if (repeats)
                return LoopMarker{labelled[s + p], s + p};
        }
    if (!loop_start)
        return std::nullopt;
    const std::size_t upto = std::min(*loop_start, events.size());
    std::size_t pos = 0;
    for (std::size_t k = 0; k < upto; ++k)
        pos += events[k].kind.as_dispatch() ? 0 : 1;
    return LoopMarker{*loop_start, pos};
}

RenderedStep finish_verdict_step(const VerdictOutcome& outcome, OpenStep open,
                                 std::span<const walk::WalkStep> events,
                                 std::optional<std::size_t> loop_start, bool started_at_defer) {
    constexpr std::string_view kLoop = lts::text::loop;
    if (outcome.loop_marker && outcome.label == lts::text::livelock)
        if (std::optional<LoopMarker> m = loop_marker_position(events, loop_start)) {
            StepLine marker = StepLine::line(StepLineKind::Text, std::string(kLoop));
            auto at = open.lines.end();
            std::size_t seen = 0;
            if (m->after_states > 0)
                for (auto l = open.lines.begin(); l != open.lines.end(); ++l)
                    if (l->kind == StepLineKind::State && ++seen == m->after_states) {
                        at = std::next(l);
                        break;
                    }
            open.lines.insert(at, std::move(marker));
            // A deferred block's step shows its "<defer>" entry before the block's labels.
            const bool after_defer =
                started_at_defer && !open.trail.empty() && open.trail.front() == lts::text::defer;
            const std::size_t head = after_defer ? 1 : 0;
            const std::size_t pos = std::min(m->trail_pos + head, open.trail.size());
            open.trail.insert(open.trail.begin() + static_cast<std::ptrdiff_t>(pos),
                              std::string(kLoop));
        }
    open.lines.push_back(StepLine::line(StepLineKind::Text, outcome.label));
    open.lines.push_back(StepLine::state_line(outcome.state));
    if (outcome.match_end && outcome.label == lts::text::match && started_at_defer)
        open.lines.push_back(StepLine::state_line(outcome.state));
    open.trail.push_back(outcome.label);
    RenderedStep step;
    step.lines = std::move(open.lines);
    step.state = outcome.state;
    step.trail = std::move(open.trail);
    step.note = outcome.note;
    return step;
}

// ---- the dispatch ----

namespace {

using Hop = std::pair<std::string, std::string>;

std::optional<Hop> hop_of_event(const model::ModelContext& ctx, const walk::WalkStep& event) {
    if (const walk::StepKind::QueueDispatch* d = event.kind.as_dispatch())
        return Hop(d->port, d->event);
    return label_parts_owned(ctx, event.label);
}

std::optional<Hop> last_dispatch_hop(std::span<const walk::WalkStep> events) {
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (const walk::StepKind::QueueDispatch* d = e->kind.as_dispatch())
            return Hop(d->port, d->event);
    return std::nullopt;
}

// The first clause for the hop, guards not evaluated.
const model::HandlerArm* trigger_handler(const model::ModelContext& ctx, const Hop& hop) {
    std::size_t at = 0;
    return find_handler_for_event(walk::model_handlers(ctx), hop.first, ctx, hop.second, at);
}

// The node the walk stopped at, whose run's verdict edge leaves it: it may lie past the last hop
// (a device's modal step).
walk::NodeId stopped_node(const VerdictInputs& in) {
    return in.step.stop             ? *in.step.stop
           : in.step.hops.empty() ? in.graph.graph.root
                                  : in.step.hops.back().node;
}

// The first clause for the hop whose guard holds in the context.
const model::HandlerArm* enabled_handler(const model::ModelContext& ctx, const Hop& hop) {
    std::size_t at = 0;
    const std::span<const model::HandlerArm> arms = walk::model_handlers(ctx);
    while (at < arms.size()) {
        const model::HandlerArm* arm = find_handler_for_event(arms, hop.first, ctx, hop.second, at);
        if (!arm)
            return nullptr;
        if (handler_guard_holds(ctx, 0, *arm))
            return arm;
    }
    return nullptr;
}

// The clause that ran for the hop: the first whose guard held where the walk step began, else
// the first for it at all.
const model::HandlerArm* ran_handler(model::ModelContext& ctx, const VerdictInputs& in,
                                     const Hop& hop) {
    model::restore_model_state(ctx, in.pre.view());
    if (const model::HandlerArm* arm = enabled_handler(ctx, hop))
        return arm;
    return trigger_handler(ctx, hop);
}

// A call of `name` by its last segment, through blocks and both branches of ifs only.
bool body_calls_name(std::string_view name, const model::StmtSites& body) {
    return body.find_entering(
               [](const model::StmtSite& s) {
                   return s.kind == frontend::syntax::StmtKind::Compound ||
                          s.kind == frontend::syntax::StmtKind::If;
               },
               [&](const model::StmtSite& s) { return s.is_call() && s.last == name; }) != nullptr;
}

const frontend::syntax::Behavior* model_behaviour(const model::ModelContext& ctx) {
    return std::get_if<frontend::syntax::Behavior>(&ctx.model().model_decl.body.kind);
}

// The first function of the behaviour that calls itself directly: where its body begins.
std::optional<frontend::syntax::SrcLoc> recursion_site(const model::ModelContext& ctx) {
    if (!model_behaviour(ctx))
        return std::nullopt;
    for (const model::FunctionSites& f : ctx.model().model_function_sites) {
        if (!body_calls_name(f.name, f.body))
            continue;
        if (!f.body.sites.empty() && location_known(f.body.sites[0].loc))
            return f.body.sites[0].loc;
        return f.loc;
    }
    return std::nullopt;
}

std::vector<StateEntry> post_view(model::ModelContext& ctx, const model::StateRecord& post) {
    model::restore_model_state(ctx, post.view());
    return visible_state(ctx);
}

VerdictOutcome outcome_of(std::string_view label, std::string line, std::vector<StateEntry> state) {
    VerdictOutcome o;
    o.label = std::string(label);
    o.lines = {line};
    o.note = std::move(line);
    o.state = std::move(state);
    return o;
}

// The optional or inevitable step from where the walk step began to where it stopped.
std::optional<Hop> modal_step_to_stop(const model::ModelContext& ctx, const VerdictInputs& in) {
    if (!in.step.stop)
        return std::nullopt;
    const walk::ExploredGraph& g = in.graph.graph;
    for (const lts::Transition& t : g.edges) {
        const lts::LabelClass cls = lts::label_class(t.label);
        if (t.source == g.root && t.target == *in.step.stop &&
            (cls == lts::LabelClass::Optional || cls == lts::LabelClass::Inevitable))
            return label_parts_owned(ctx, lts::label_text(t.label));
    }
    return std::nullopt;
}

VerdictEnd deadlock(model::ModelContext& ctx, const VerdictInputs& in) {
    constexpr std::string_view kNoHandler = "deadlock: stuck handler not found";
    const std::span<const walk::WalkStep> events = in.step.hops;
    const model::HandlerArm* arm = nullptr;
    if (std::optional<Hop> hop = last_dispatch_hop(events)) {
        arm = trigger_handler(ctx, *hop);
    } else if (events.empty()) {
        // A port's modal step the walk passed through without a hop led to the dead state:
        // its arm.
        if (std::optional<Hop> modal = modal_step_to_stop(ctx, in))
            arm = trigger_handler(ctx, *modal);
    } else {
        std::optional<Hop> first = label_parts_owned(ctx, events.front().label);
        if (!first)
            return render_failure_from_str(kNoHandler);
        for (const model::HandlerArm& a : walk::model_handlers(ctx))
            if (walk::stmt_acts_on_name(a.sites, first->second)) {
                arm = &a;
                break;
            }
    }
    if (!arm)
        return render_failure_from_str(kNoHandler);
    std::optional<frontend::syntax::SrcLoc> loc = arm->sites.first_reply();
    // An interface's own step that replies nothing (it sent its events, then broke its range):
    // no reply is stuck, the step led to the dead state, so the note goes to its arm.
    if (!loc && ctx.model().is_interface)
        loc = arm->on_kw_loc ? *arm->on_kw_loc : arm->loc;
    if (!loc)
        return render_failure_from_str(
            "deadlock: stuck-reply loc not found (zero-edge frontier, §6.5)");
    std::string line = model::error_line_text(*loc, "deadlock");
    model::restore_model_state(ctx, in.step.state.view());
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->kind.is_observable() && label_is_provides_out(ctx, e->label)) {
            if (std::optional<Hop> hop = label_parts_owned(ctx, e->label))
                advance_port(ctx, hop->first, hop->second);
            break;
        }
    VerdictOutcome o = outcome_of(lts::text::deadlock, std::move(line), visible_state(ctx));
    o.loop_marker = true;
    return o;
}

VerdictEnd livelock(model::ModelContext& ctx, const VerdictInputs& in, OpenStep& open) {
    constexpr std::string_view kNotFound = "livelock: cycle handler / recursion site not found";
    const std::span<const walk::WalkStep> events = in.step.hops;
    std::optional<frontend::syntax::SrcLoc> loc;
    if (std::optional<Hop> hop = last_dispatch_hop(events)) {
        const model::HandlerArm* arm = trigger_handler(ctx, *hop);
        if (!arm)
            return render_failure_from_str(kNotFound);
        loc = arm->on_kw_loc ? *arm->on_kw_loc : arm->loc;
    } else {
        loc = recursion_site(ctx);
    }
    if (!loc)
        return render_failure_from_str(kNotFound);
    std::string line = model::error_line_text(*loc, "livelock");
    model::restore_model_state(ctx, in.step.state.view());
    std::vector<std::pair<std::string, std::string>> queued;
    std::size_t dispatched = 0;
    for (const walk::WalkStep& e : events) {
        if (e.kind.as_dispatch())
            ++dispatched;
        else if (e.kind.is_queue_in())
            if (auto pe = requires_out_label_parts(ctx, e.label))
                queued.push_back(std::move(*pe));
    }
    const bool show_dispatch = dispatched < queued.size();
    if (show_dispatch)
        queue_dispatch_lines(ctx, queued.back().first, queued.back().second, open.lines);
    set_slot_name_pairs(ctx, {});
    std::vector<StateEntry> state = visible_state(ctx);
    if (show_dispatch)
        open.lines.push_back(StepLine::state_line(state));
    VerdictOutcome o = outcome_of(lts::text::livelock, std::move(line), std::move(state));
    o.loop_marker = true;
    return o;
}

// The state at the source of the last hop's edge: the hop before it, or the silent steps after
// that one, may have queued events.
const model::StateRecord& queues_before_last_hop(const VerdictInputs& in) {
    const std::span<const walk::WalkStep> events = in.step.hops;
    const model::StateRecord& fallback =
        events.size() >= 2 ? events[events.size() - 2].state : in.pre;
    if (events.empty())
        return fallback;
    const walk::WalkStep& last = events.back();
    const lts::LabelId label = lts::intern_label(last.label);
    for (const lts::Transition& t : in.graph.graph.edges)
        if (t.target == last.node && t.label == label)
            return walk::node_snapshot(in.graph.graph, in.graph.snapshot_overrides, t.source,
                                       fallback);
    return fallback;
}

// Where the walk step's silent steps begin: after its last hop, else (a step of a deferred
// block that shows no label, its call preceded by the port's own steps) after the "<defer>"
// edge that began it.
std::optional<std::pair<walk::NodeId, const model::StateRecord*>>
node_after_last_hop(const VerdictInputs& in, const walk::EdgeIndex& index) {
    const std::span<const walk::WalkStep> events = in.step.hops;
    if (!events.empty())
        return std::pair(events.back().node, &events.back().state);
    if (!in.started_at_defer)
        return std::nullopt;
    for (const std::uint32_t e : index.out(in.graph.graph.root))
        if (index.facts(e).cls == lts::LabelClass::Defer)
            return std::pair(index.edge(e).target, &in.pre);
    return std::nullopt;
}

// An external port's silent step after the last hop of the walk step that overflows its queue:
// the silent steps from there to a node with a "<queue-full>" edge, judged in the state of that
// node (which the overflow may show already) and of the node the last of them left.
std::optional<ExternalOverflow> overflow_after_last_hop(model::ModelContext& ctx,
                                                        const VerdictInputs& in) {
    const walk::ExploredGraph& g = in.graph.graph;
    const walk::EdgeIndex index(g.edges);
    const auto start = node_after_last_hop(in, index);
    if (!start)
        return std::nullopt;
    const walk::NodeId from = start->first;
    const model::StateRecord& fallback = *start->second;
    const auto state_at = [&](walk::NodeId n) -> const model::StateRecord& {
        return walk::node_snapshot(g, in.graph.snapshot_overrides, n, fallback);
    };
    std::vector<walk::NodeId> todo{from};
    std::set<walk::NodeId> seen{from};
    while (!todo.empty()) {
        const walk::NodeId n = todo.back();
        todo.pop_back();
        for (const std::uint32_t e : index.out(n)) {
            if (index.facts(e).cls != lts::LabelClass::Tau)
                continue;
            const walk::NodeId t = index.edge(e).target;
            const auto out = index.out(t);
            if (std::any_of(out.begin(), out.end(), [&](std::uint32_t q) {
                    return index.text(q) == lts::text::queue_full;
                }))
                for (const walk::NodeId judged : {t, n}) {
                    model::restore_model_state(ctx, state_at(judged).view());
                    if (std::optional<ExternalOverflow> overflow =
                            external_overflow(ctx, true, in.shown_queued))
                        return overflow;
                }
            if (seen.insert(t).second)
                todo.push_back(t);
        }
    }
    return std::nullopt;
}

VerdictEnd queue_full(model::ModelContext& ctx, const VerdictInputs& in) {
    const std::span<const walk::WalkStep> events = in.step.hops;
    // The queues as the last hop found them: what the step queued before it counts, by its
    // earlier calls or an external port's own silent steps.
    model::ModelContext before = ctx;
    model::restore_model_state(before, queues_before_last_hop(in).view());
    if (std::optional<std::string> line = render_queue_full(ctx, events, before.queues))
        return outcome_of(lts::text::queue_full, std::move(*line), post_view(ctx, in.step.state));
    // The queue may be found full only at a later step of the run (the call after the events
    // of a group that came in at once): the event that did not fit is the last one queued,
    // counted from the queues where the step began.
    model::ModelContext at_start = ctx;
    model::restore_model_state(at_start, in.pre.view());
    for (std::size_t k = events.size(); k-- > 0;)
        if (events[k].kind.is_queue_in()) {
            if (std::optional<std::string> line =
                    render_queue_full(ctx, events.first(k + 1), at_start.queues))
                return outcome_of(lts::text::queue_full, std::move(*line),
                                  post_view(ctx, in.step.state));
            break;
        }
    // No hop of the step overflowed a queue: an external port's own step did, a silent one
    // after the last hop.
    if (std::optional<ExternalOverflow> overflow = overflow_after_last_hop(ctx, in))
        return outcome_of(lts::text::queue_full, std::move(overflow->line),
                          std::move(overflow->state));
    // Else the defer queue overflowed: at the `defer` the executor found no room for.
    std::optional<frontend::syntax::SrcLoc> loc;
    if (const auto found = in.recorded.recorded_defer_overflows.find(stopped_node(in));
        found != in.recorded.recorded_defer_overflows.end())
        loc = found->second;
    if (!loc) {
        if (events.empty())
            return render_failure_from_str("queue-full: no trigger hop");
        std::optional<Hop> hop = label_parts_owned(ctx, events.front().label);
        if (!hop)
            return render_failure_from_str("queue-full: unparseable trigger");
        const model::HandlerArm* arm = ran_handler(ctx, in, *hop);
        if (!arm)
            return render_failure_from_str("queue-full: trigger handler not found");
        loc = arm->sites.first_defer();
    }
    if (!loc)
        return render_failure_from_str("queue-full: defer stmt not found");
    std::string line =
        model::error_line_text(*loc, "queue-full in component " + ctx.model().model_decl.name);
    return outcome_of(lts::text::queue_full, std::move(line), post_view(ctx, in.step.state));
}

VerdictEnd second_reply(model::ModelContext& ctx, const VerdictInputs& in) {
    const std::span<const walk::WalkStep> events = in.step.hops;
    std::optional<Hop> hop = last_dispatch_hop(events);
    if (!hop && !events.empty())
        hop = label_parts_owned(ctx, events.front().label);
    if (!hop)
        return render_failure_from_str("second-reply: no trigger hop");
    const model::HandlerArm* arm = ran_handler(ctx, in, *hop);
    if (!arm)
        return render_failure_from_str("second-reply: handler not found");
    const std::vector<frontend::syntax::SrcLoc> replies = arm->sites.reply_locs();
    if (replies.empty())
        return render_failure_from_str("second-reply: reply stmt not found");
    std::string line =
        model::error_line_text(replies[replies.size() >= 2 ? 1 : 0], "second-reply");
    return outcome_of(lts::text::second_reply, std::move(line), post_view(ctx, in.step.state));
}

VerdictEnd missing_reply(model::ModelContext& ctx, const VerdictInputs& in, OpenStep& open) {
    const std::span<const walk::WalkStep> events = in.step.hops;
    if (events.empty())
        return render_failure_from_str("missing-reply: no trigger hop");
    std::optional<Hop> hop = label_parts_owned(ctx, events.front().label);
    if (!hop)
        return render_failure_from_str("missing-reply: unparseable trigger");
    const std::optional<model::PortIndex> p = port_named(ctx, hop->first);
    if (!p)
        return render_failure_from_str("missing-reply: unknown port");
    // The clause that ran: the first whose guard held before the step.
    model::restore_model_state(ctx, in.pre.view());
    const model::HandlerArm* arm = enabled_handler(ctx, *hop);
    if (!arm)
        arm = trigger_handler(ctx, *hop);
    if (!arm)
        return render_failure_from_str("missing-reply: trigger handler not found");
    const std::string type = exec::event_reply_type(ctx, *p, ctx.model().intern(hop->second));
    std::string line = model::error_line_text(arm->loc, fmt::format("missing-reply: {} reply expected", type));
    // The component never replied: the verdict follows the call, as in the model's LTS, and no
    // reply of either side is drawn.
    constexpr std::string_view kMissing = lts::text::missing_reply;
    open.lines.push_back(StepLine::line(StepLineKind::Text, std::string(kMissing)));
    open.trail.emplace_back(kMissing);
    std::vector<StateEntry> state = post_view(ctx, in.step.state);
    open.lines.push_back(StepLine::state_line(state));
    DirectEnd end;
    end.step.lines = std::move(open.lines);
    end.step.state = std::move(state);
    end.step.trail = std::move(open.trail);
    end.step.note = line;
    model::restore_model_state(ctx, in.initial_state.view());
    end.labels = port_event_labels(ctx);
    end.diagnostics = {std::move(line)};
    return end;
}

// A range error no statement of the model reported: a port's interface broke its own range in
// a step it took by itself. The arm of the first port, in order, whose state before the walk
// step has such a step.
std::optional<frontend::syntax::SrcLoc> interface_range_arm(model::ModelContext& ctx,
                                                           const VerdictInputs& in) {
    model::restore_model_state(ctx, in.pre.view());
    const model::ModelCore& core = ctx.model();
    for (model::PortIndex p = 0; p < core.ports.size() && p < ctx.port_states.size(); ++p) {
        const model::ModelPort& port = core.ports[p];
        if (!port.automaton)
            continue;
        for (const model::SpontaneousTransition& t :
             port.automaton->checked_state(ctx.port_states[p]).spontaneous)
            if (t.transition.range_error)
                if (const frontend::syntax::SrcLoc* loc = port.automaton->location(t.transition.loc))
                    return *loc;
    }
    return std::nullopt;
}

VerdictEnd range_error(model::ModelContext& ctx, const VerdictInputs& in) {
    const auto found = in.recorded.recorded_range_errors.find(stopped_node(in));
    const exec::RangeErrorReport* report =
        found == in.recorded.recorded_range_errors.end() ? nullptr : &found->second;
    if (!report)
        if (std::optional<frontend::syntax::SrcLoc> arm = interface_range_arm(ctx, in))
            return outcome_of(lts::text::range_error, model::error_line_text(*arm, "range-error"),
                              post_view(ctx, in.step.state));
    RangeErrorText text = render_range_error(ctx, report, in.step.state, in.decls);
    VerdictOutcome o;
    o.label = std::string(lts::text::range_error);
    o.lines = std::move(text.diagnostics);
    o.state = std::move(text.state);
    o.note = std::move(text.line);
    return o;
}

// The last call or action of the trigger's first clause that emits an out event of a provides
// port, else the clause itself.
std::optional<frontend::syntax::SrcLoc> noncompliance_emit_loc(const model::ModelContext& ctx,
                                                               std::string_view trigger) {
    const std::size_t dot = trigger.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view port = trigger.substr(0, dot), event = trigger.substr(dot + 1);
    const model::ModelCore& core = ctx.model();
    std::set<std::string, std::less<>> names;
    for (const model::ModelPort& p : core.ports)
        if (p.direction == frontend::syntax::PortDirection::Provides)
            for (const frontend::syntax::Event& e : p.events)
                if (e.direction == frontend::syntax::EventDirection::Out)
                    names.insert(core.is_interface ? e.name : p.name + "." + e.name);
    for (const model::HandlerArm& arm : walk::model_handlers(ctx)) {
        const bool port_matches =
            arm.port == port || (core.is_interface && arm.port == core.default_port_name);
        if (!port_matches || arm.event != event)
            continue;
        std::vector<frontend::syntax::SrcLoc> emits = tree_collect_entries(arm.sites, names);
        if (!emits.empty())
            return emits.back();
        return location_known(arm.loc) ? std::optional(arm.loc) : std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The first out event the walk step sent on the trigger's provides port that no transition of
// the port's interface on the trigger, from its state before the step, sends at that place: the
// emit that broke the protocol, wherever its statement stands (the trigger's own handler, or a
// handler the run went through after a call). None when every one of them fits.
std::optional<std::size_t> offending_emit(model::ModelContext& ctx,
                                          std::span<const walk::WalkStep> events,
                                          const model::StateRecord& pre) {
    const std::optional<Hop> trigger = label_parts_owned(ctx, events.front().label);
    if (!trigger)
        return std::nullopt;
    const model::ModelCore& core = ctx.model();
    const auto p = core.port_index.find(trigger->first);
    if (p == core.port_index.end() ||
        core.ports[p->second].direction != frontend::syntax::PortDirection::Provides ||
        !core.ports[p->second].automaton)
        return std::nullopt;
    model::restore_model_state(ctx, pre.view());
    const std::vector<model::IfaceTransition> allowed = model::iface_transitions_on_event(
        *core.ports[p->second].automaton, ctx.port_states[p->second], core.intern(trigger->second));
    std::vector<model::TextId> sent;
    for (std::size_t k = 1; k < events.size(); ++k) {
        const walk::WalkStep& e = events[k];
        if (!e.kind.is_observable() || !label_is_provides_out(ctx, e.label))
            continue;
        const std::optional<Hop> parts = label_parts_owned(ctx, e.label);
        if (!parts || parts->first != trigger->first)
            continue;
        sent.push_back(core.intern(parts->second));
        const bool fits = std::any_of(allowed.begin(), allowed.end(), [&](const auto& t) {
            return t.out_events.size() >= sent.size() &&
                   std::equal(sent.begin(), sent.end(), t.out_events.begin());
        });
        if (!fits)
            return k;
    }
    return std::nullopt;
}

// The first out event the walk step sent on a provides port other than its trigger's that no
// optional or inevitable step of that port's interface, from its state before the step (or past
// its flush), begins with: the port never announced it. None when every one of them fits.
std::optional<std::size_t> unannounced_emit(model::ModelContext& ctx,
                                            std::span<const walk::WalkStep> events,
                                            const model::StateRecord& pre) {
    const std::optional<Hop> trigger = label_parts_owned(ctx, events.front().label);
    const model::ModelCore& core = ctx.model();
    model::restore_model_state(ctx, pre.view());
    std::map<std::size_t, std::vector<model::TextId>> sent;
    for (std::size_t k = 1; k < events.size(); ++k) {
        const walk::WalkStep& e = events[k];
        if (!e.kind.is_observable() || !label_is_provides_out(ctx, e.label))
            continue;
        const std::optional<Hop> parts = label_parts_owned(ctx, e.label);
        if (!parts || (trigger && parts->first == trigger->first))
            continue;
        const auto p = core.port_index.find(parts->first);
        if (p == core.port_index.end() || !core.ports[p->second].automaton)
            continue;
        const model::InterfaceLts& lts = *core.ports[p->second].automaton;
        std::vector<model::TextId>& names = sent[p->second];
        names.push_back(core.intern(parts->second));
        auto begins = [&](std::uint32_t s) {
            return std::any_of(lts.checked_state(s).spontaneous.begin(),
                               lts.checked_state(s).spontaneous.end(), [&](const auto& sp) {
                                   return sp.emitted.size() >= names.size() &&
                                          std::equal(names.begin(), names.end(),
                                                     sp.emitted.begin());
                               });
        };
        const std::uint32_t s = ctx.port_states[p->second];
        const model::IfaceTransition* flush = lts.flush(s);
        if (!begins(s) && !(flush && begins(flush->target)))
            return k;
    }
    return std::nullopt;
}

} // namespace

VerdictEnd noncompliance(model::ModelContext& ctx, const VerdictInputs& in, OpenStep& open) {
    const std::span<const walk::WalkStep> events = in.step.hops;
    if (events.empty())
        return render_failure_from_str("non-compliance: no trigger hop");
    const std::string trigger = events.front().label;
    const walk::WalkStep& last = events.back();
    std::optional<frontend::syntax::SrcLoc> loc;
    if (last.kind.is_observable() && !in.noncompliance_reply &&
        label_is_provides_out(ctx, last.label)) {
        loc = node_location(in.graph.out_locations, last.node);
    } else if (label_is_provides_reply_or_out(ctx, last.label) &&
               !label_is_provides_out(ctx, last.label)) {
        if (std::optional<Hop> hop = label_parts_owned(ctx, trigger)) {
            model::restore_model_state(ctx, in.pre.view());
            if (const model::HandlerArm* arm = enabled_handler(ctx, *hop))
                if (location_known(arm->loc))
                    loc = arm->loc;
        }
    }
    const bool round_trip = std::any_of(events.begin(), events.end(), [&](const walk::WalkStep& e) {
        return label_is_requires_return(ctx, e.label);
    });
    // After a call, the clause's own emits are no longer the whole story: the emit the
    // interface could not follow is found among the step's events.
    if (!loc && round_trip)
        if (const std::optional<std::size_t> k = offending_emit(ctx, events, in.pre))
            loc = node_location(in.graph.out_locations, events[*k].node);
    if (!loc && round_trip)
        return render_failure_from_str("non-compliance: cross-port round-trip (offending emit in "
                                       "a peer handler, §6.5)");
    if (!loc)
        loc = noncompliance_emit_loc(ctx, trigger);
    if (!loc)
        return render_failure_from_str(
            "non-compliance: offending-emit loc not resolved (cross-port / queue NC, §6.5)");
    std::string line = model::error_line_text(*loc, "non-compliance");
    if (in.started_at_defer && !in.per_event_states.empty())
        open.lines.push_back(StepLine::state_line(in.per_event_states.back()));
    // The state before the step: the interface never took what the component did.
    return outcome_of(lts::text::non_compliance, std::move(line), post_view(ctx, in.pre));
}

VerdictEnd nondeterministic(model::ModelContext& ctx, const VerdictInputs& in) {
    // `verify` checks determinism before deadlocks: a choice between arms is the trail's verdict
    // even where every way out of it deadlocks, unless the trail claims that deadlock.
    const bool claims_deadlock =
        in.event_end < in.trail.size() && in.trail[in.event_end] == lts::text::deadlock;
    if (auto takeover = claims_deadlock ? end_of_trace_diagnostics(ctx, in.graph.graph, in.pre)
                                        : std::nullopt) {
        DirectEnd end;
        end.step = std::move(takeover->first);
        model::restore_model_state(ctx, in.pre.view());
        end.labels = port_event_labels(ctx);
        end.diagnostics = std::move(takeover->second);
        return end;
    }
    const std::span<const walk::WalkStep> events = in.step.hops;
    if (events.empty())
        return render_failure_from_str("non-deterministic: no trigger hop");
    std::optional<Hop> hop = hop_of_event(ctx, events.back());
    if (!hop)
        return render_failure_from_str("non-deterministic: unparseable trigger");
    std::vector<ActionSite> arms = handler_first_actions(ctx, hop->first, hop->second, in.pre);
    std::set<std::optional<std::string>> names;
    for (const ActionSite& a : arms)
        names.insert(a.first_action);
    if (arms.size() < 2 || names.size() < 2) {
        arms = state_handler_first_actions(ctx, hop->first, hop->second, in.pre);
        if (arms.size() < 2)
            return render_failure_from_str("non-deterministic: offending arms not resolved "
                                           "(spontaneous/requires non-det, §6.2)");
    }
    std::vector<frontend::syntax::SrcLoc> locs;
    for (const ActionSite& a : arms)
        locs.push_back(a.site_loc);
    std::stable_sort(locs.begin(), locs.end(),
                     [](const frontend::syntax::SrcLoc& a, const frontend::syntax::SrcLoc& b) {
                         return std::pair(a.line, a.col) < std::pair(b.line, b.col);
                     });
    std::string joined;
    for (const std::string& l : error_lines(locs, ctx.model().model_decl.name))
        joined += (joined.empty() ? "" : "\n") + l;
    return outcome_of(lts::text::non_deterministic, std::move(joined),
                      post_view(ctx, in.step.state));
}

VerdictEnd match_end(model::ModelContext& ctx, const VerdictInputs& in, OpenStep& open) {
    constexpr std::string_view kMatchLabel = lts::text::match,
                               kFlushPrefix = lts::text::match_flush_prefix;
    const std::span<const walk::WalkStep> events = in.step.hops;
    const std::string& label = *in.step.marker;
    std::optional<std::string> boundary;
    for (auto e = events.rbegin(); e != events.rend() && !boundary; ++e)
        if (e->kind.is_observable() &&
            (label_is_requires_in(ctx, e->label) || label_is_provides_out(ctx, e->label)))
            boundary = e->label;
    ctx.match_label = boundary ? boundary : in.slots.take_label();
    std::string message;
    if (label != kMatchLabel) {
        message = label.substr(kFlushPrefix.size());
    } else if (const std::size_t next = in.cursor + in.step.consumed; next < in.event_end) {
        message = in.trail[next];
    }
    std::optional<Hop> hop;
    if (!events.empty())
        hop = hop_of_event(ctx, events.front());
    std::optional<std::string> name;
    for (auto e = events.rbegin(); e != events.rend() && !name; ++e)
        if (std::optional<Hop> h = label_parts_owned(ctx, e->label))
            name = h->second;
    model::restore_model_state(ctx, in.pre.view());
    std::optional<frontend::syntax::SrcLoc> loc;
    if (hop && name)
        if (const model::HandlerArm* arm = enabled_handler(ctx, *hop)) {
            std::int64_t first = 1;
            loc = arm->sites.nth_call(name, first);
        }
    if (!loc && in.started_at_defer && name)
        for (const model::HandlerArm& arm : walk::model_handlers(ctx)) {
            std::int64_t first = 1;
            if ((loc = arm.sites.nth_call(name, first)))
                break;
        }
    if (!loc)
        if (const frontend::syntax::Behavior* behaviour = model_behaviour(ctx);
            behaviour && behaviour->loc)
            loc = *behaviour->loc;
    std::string line =
        model::error_line_text(loc.value_or(frontend::syntax::SrcLoc{}), message);
    std::vector<StateEntry> state = post_view(ctx, in.step.state);
    if (in.started_at_defer) {
        open.lines.push_back(StepLine::line(StepLineKind::Text, std::string(kMatchLabel)));
        open.lines.push_back(StepLine::state_line(state));
        open.trail.emplace_back(kMatchLabel);
    }
    VerdictOutcome o = outcome_of(kMatchLabel, std::move(line), std::move(state));
    o.match_end = true;
    return o;
}

// A provides call the component refuses (no enabled handler takes it) where its port's interface
// takes it, and cannot go illegal on it (it then promises the client nothing), breaks that
// interface: `verify` names it non-compliance, and so does the replay, at
// the enabled arm that refuses the call, or at the component when no arm is enabled. None for
// every other refusal, which is the model's illegal action, and for a leaf of a system, whose
// refusal the system's LTS shows as an illegal action (as the cascade of several leaves does).
std::optional<VerdictOutcome> refused_call(model::ModelContext& ctx, const VerdictInputs& in) {
    const std::span<const walk::WalkStep> events = in.step.hops;
    const model::ModelCore& core = ctx.model();
    if (core.is_interface || ctx.system_leaf || events.size() != 1 ||
        !events.front().kind.is_observable())
        return std::nullopt;
    const std::optional<Hop> hop = label_parts_owned(ctx, events.front().label);
    if (!hop)
        return std::nullopt;
    const std::optional<model::PortIndex> p = port_named(ctx, hop->first);
    if (!p || core.ports[*p].direction != frontend::syntax::PortDirection::Provides ||
        !core.ports[*p].automaton)
        return std::nullopt;
    model::restore_model_state(ctx, in.pre.view());
    const std::vector<model::IfaceTransition> taken = model::iface_transitions_on_event(
        *core.ports[*p].automaton, ctx.port_states[*p], core.intern(hop->second));
    if (taken.empty() || std::any_of(taken.begin(), taken.end(),
                                     [](const model::IfaceTransition& t) { return t.illegal; }))
        return std::nullopt;
    const model::HandlerArm* arm = enabled_handler(ctx, *hop);
    const frontend::syntax::SrcLoc loc = arm && location_known(arm->loc) ? arm->loc
                                         : core.model_decl.loc;
    // The component performs nothing the interface could have expected instead: the error line
    // is the whole explanation.
    in.slots.set_messages(std::vector<std::string>{});
    return outcome_of(lts::text::non_compliance,
                      model::error_line_text(loc, "non-compliance"), visible_state(ctx));
}

VerdictEnd illegal_fallback(model::ModelContext& ctx, const VerdictInputs& in, OpenStep& open) {
    if (*in.step.marker == lts::text::declarative_illegal)
        if (std::optional<VerdictOutcome> o = refused_call(ctx, in))
            return std::move(*o);
    const std::span<const walk::WalkStep> events = in.step.hops;
    if (!events.empty() && events.back().kind.is_queue_in())
        if (auto pe = requires_out_label_parts(ctx, events.back().label))
            if (std::optional<model::PortIndex> p = port_named(ctx, pe->first);
                p && ctx.model().ports[*p].external) {
                if (!in.per_event_states.empty())
                    open.lines.push_back(StepLine::state_line(in.per_event_states.back()));
                queue_dispatch_lines(ctx, pe->first, pe->second, open.lines);
                set_slot_name_pairs(ctx, {});
            }
    VerdictText text = render_verdict_text(ctx, in.step.state, events);
    // A leaf's refusal inside a system stands at the leaf's declaration, where the cascade of
    // several leaves also puts it.
    if (ctx.system_leaf && *in.step.marker == lts::text::declarative_illegal &&
        location_known(ctx.model().model_decl.loc))
        text.line = model::error_line_text(ctx.model().model_decl.loc, "illegal");
    return outcome_of(lts::text::illegal, std::move(text.line), std::move(text.state));
}

} // namespace

std::optional<std::size_t> interface_breaking_emit(model::ModelContext& ctx,
                                                   std::span<const walk::WalkStep> hops,
                                                   const model::StateRecord& pre) {
    if (hops.size() < 2)
        return std::nullopt;
    return offending_emit(ctx, hops, pre);
}

std::optional<std::size_t> unannounced_trail_emit(model::ModelContext& ctx,
                                                  std::span<const walk::WalkStep> hops,
                                                  const model::StateRecord& pre) {
    if (hops.size() < 2)
        return std::nullopt;
    return unannounced_emit(ctx, hops, pre);
}

VerdictEnd dispatch_walk_verdict(model::ModelContext& ctx, const VerdictInputs& in,
                                 OpenStep& open) {
    const std::string& label = *in.step.marker;
    if (label == lts::text::deadlock)
        return deadlock(ctx, in);
    if (label == lts::text::livelock)
        return livelock(ctx, in, open);
    if (label == lts::text::queue_full)
        return queue_full(ctx, in);
    if (label == lts::text::second_reply)
        return second_reply(ctx, in);
    if (label == lts::text::missing_reply)
        return missing_reply(ctx, in, open);
    if (label == lts::text::range_error)
        return range_error(ctx, in);
    if (label == lts::text::non_compliance)
        return noncompliance(ctx, in, open);
    if (label == lts::text::non_deterministic)
        return nondeterministic(ctx, in);
    if (lts::is_match_marker(label))
        return match_end(ctx, in, open);
    return illegal_fallback(ctx, in, open);
}

} // namespace corvane::replay::engine::detail

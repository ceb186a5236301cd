#include "replay/cascade/detail/driver.h"

#include "lib/debug_text.h"
#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "lts/labels.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/cascade/detail/boundary.h"
#include "replay/cascade/detail/routes.h"
#include "replay/cascade/detail/run_close.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/cascade/detail/walks.h"
#include "replay/labels.h"
#include "replay/visible_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>
#include <utility>

namespace corvane::replay::cascade::detail {

namespace {

// Cross-leaf calls recurse; a cyclic system (reachable with the checks skipped) would otherwise
// recurse until the stack runs out.
constexpr std::size_t max_call_nesting = 256;

std::string_view hop_kind_debug(HopKind kind) {
    switch (kind) {
    case HopKind::ProvidesIn:
        return "ProvidesIn";
    case HopKind::ProvidesReply:
        return "ProvidesReply";
    case HopKind::RequiresCallOut:
        return "RequiresCallOut";
    case HopKind::RequiresReturn:
        return "RequiresReturn";
    case HopKind::RequiresOut:
        return "RequiresOut";
    case HopKind::ProvidesOut:
        return "ProvidesOut";
    case HopKind::Other:
        return "Other";
    }
    return "Other";
}

// The environment's end of a step on an outer port.
std::string external_label(std::string_view outer, std::string_view event) {
    if (outer.empty())
        return fmt::format("<external>.{}", event);
    return fmt::format("<external>.{}.{}", outer, event);
}

// The entry of the component's own variables (path "sut").
template <class View> auto* view_sut_entry(View& view) {
    decltype(&view.front()) found = nullptr;
    for (auto& e : view)
        if (e.path.size() == 1 && e.path[0] == "sut")
            return &e;
    return found;
}

// Some(StateEntry { path: ["sut"], vars: [...] }), or None.
std::string optional_entry_debug(const StateEntry* entry) {
    if (!entry)
        return "None";
    std::string out = "Some(StateEntry { path: [";
    for (std::size_t i = 0; i < entry->path.size(); ++i) {
        if (i)
            out += ", ";
        lib::append_debug_quoted(out, entry->path[i]);
    }
    out += "], vars: [";
    for (std::size_t i = 0; i < entry->vars.size(); ++i) {
        if (i)
            out += ", ";
        append_state_var_debug(out, entry->vars[i]);
    }
    out += "] })";
    return out;
}

void add_line(CascadeState& state, StepLineKind kind, std::string text) {
    state.records.push_back(StepRecord::line(kind, std::move(text)));
}

// The interface variables of `port` at the port state `record` holds for it.
std::vector<StateVar> recorded_port_vars(const CascadeState& state, const std::string& leaf,
                                         const model::StateRecord& record, std::string_view port) {
    const model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    const std::size_t ports = std::min(ctx.model().ports.size(), record.words.size());
    return leaf_node_lookup(ctx, std::span(record.words).first(ports), port);
}

// A cross-leaf call or reply the trace shows at the cursor is taken there. The LTS never shows
// one (a step between leaves is silent, injected ports or not), so where the trace is used up
// nothing is recorded and the run goes on.
void record_cross_label(CascadeState& state, const std::string& label) {
    if (trace_has(state, state.cursor) && trace_at(state, state.cursor) == label) {
        state.trail.push_back(label);
        ++state.cursor;
    }
}

// A new walk for the leaf: its next run from the boundary, opened by `opener`.
std::optional<RenderFailure> open_walk(CascadeState& state, const std::string& leaf,
                                       const std::string& opener) {
    auto found = handle_defer_boundary(state, leaf, opener);
    if (auto* failure = std::get_if<RenderFailure>(&found))
        return std::move(*failure);
    state.walks[leaf] = leaf_walk_of(std::move(std::get<LeafWalkBody>(found)),
                                     required_entry(state.leaf_states, leaf), 0);
    return std::nullopt;
}

bool walk_busy(const CascadeState& state, const std::string& leaf) {
    auto it = state.walks.find(leaf);
    return it != state.walks.end() && it->second.pos < it->second.hops.size();
}

// Where a leaf's run sends the event that does not fit into a peer's external queue: the call
// of it in the handler arm its run began with, counting the same event sent before it in the run.
std::optional<frontend::syntax::SrcLoc> emission_site(const model::ModelContext& ctx,
                                                      const LeafWalk& walk, std::uint64_t pos,
                                                      const std::string& label) {
    std::int64_t count = 0;
    std::optional<std::pair<std::string, std::string>> trigger;
    for (std::uint64_t i = std::min<std::uint64_t>(pos + 1, walk.hops.size()); i-- > 0;) {
        const RtcStep& hop = walk.hops[i];
        if (const auto* d = hop.kind.as_dispatch()) {
            trigger.emplace(d->port, d->event);
            break;
        }
        if (hop.label == label) {
            ++count;
            continue;
        }
        const auto parts = split_at_first_dot(hop.label);
        if (!parts)
            continue;
        const HopKind kind =
            classify_hop(ctx, std::string(parts->first), std::string(parts->second));
        if (kind == HopKind::ProvidesIn || kind == HopKind::RequiresOut) {
            trigger.emplace(parts->first, parts->second);
            break;
        }
    }
    const auto event = split_at_first_dot(label);
    if (!trigger || !event)
        return std::nullopt;
    for (const model::VariableSlot& slot : ctx.model().slots)
        for (const model::HandlerArm& arm : slot.arms)
            if (arm.port == trigger->first && arm.event == trigger->second) {
                std::int64_t counter = count;
                if (auto loc = arm.sites.nth_call(event->second, counter))
                    return loc;
            }
    return std::nullopt;
}

// The step the loop handles, copied out of the walk (the handlers change the walk).
struct Step {
    std::uint64_t pos = 0;
    std::string label;
    model::StateRecord state;
    std::vector<StateEntry> view;
    walk::StepKind kind;
};

Step step_at(const LeafWalk& walk, std::uint64_t pos) {
    if (pos >= walk.hops.size() || pos >= walk.hop_states.size())
        lib::internal_error("hop {} outside a walk of {} hops and {} views", pos, walk.hops.size(),
                            walk.hop_states.size());
    const RtcStep& hop = walk.hops[pos];
    return {pos, hop.label, hop.state, walk.hop_states[pos], hop.kind};
}

// What a role tells the step loop: go on with the next step, or return (with a failure or not).
struct Flow {
    bool done = false;
    std::optional<RenderFailure> failure;
};
Flow next_step() {
    return {};
}
Flow leave(std::optional<RenderFailure> failure = std::nullopt) {
    return {true, std::move(failure)};
}

// One call of the driver: one leaf's walk followed from its position.
class LeafDriver {
  public:
    LeafDriver(CascadeState& state, const std::string& leaf, bool is_entry, std::size_t depth)
        : s_(state), leaf_(leaf), is_entry_(is_entry), depth_(depth) {}

    std::optional<RenderFailure> run(const std::pair<std::string, std::string>& entry);

  private:
    CascadeState& s_;
    const std::string& leaf_;
    bool is_entry_;
    std::size_t depth_;
    // Out events this run sent to a peer whose run had no place for them: the peer's run has
    // not changed since, so another such event has none either.
    std::set<std::pair<std::string, std::string>> unheard_;
    // The current step and its parts.
    Step step_;
    std::string port_;
    std::string event_;
    std::string full_;

    LeafWalk& walk() { return required_entry(s_.walks, leaf_); }

    // set_pending_count, advance, then the leaf's view with a state line.
    void finish_step() {
        set_pending_count(s_, leaf_, step_.state);
        advance_walk(s_, leaf_);
        store_leaf_state(s_, leaf_, step_.view);
    }
    // The same without the state line, for a step whose side effects a peer completes.
    void finish_step_quietly() {
        set_pending_count(s_, leaf_, step_.state);
        s_.leaf_visible[leaf_] = step_.view;
        advance_walk(s_, leaf_);
    }
    // The same with the step's event parked in the leaf's queue before the walk moves on.
    void finish_parked_step() {
        set_pending_count(s_, leaf_, step_.state);
        cascade_record_event(s_, leaf_, port_, event_, view_entry_vars(step_.view, port_));
        advance_walk(s_, leaf_);
        store_leaf_state(s_, leaf_, step_.view);
    }
    // The delivery of an event from an external port's queue, which the system's trace may
    // show as the port's own "<external>" step: taken here, where the event leaves the queue.
    void take_delivery_label(const std::string& port) {
        const auto route = s_.routes.find(RouteKey{leaf_, port});
        if (route == s_.routes.end() || !route->second.external())
            return;
        const std::string label =
            route->second.external()->outer_port + std::string(lts::text::external_suffix);
        if (trace_has(s_, s_.cursor) && trace_at(s_, s_.cursor) == label) {
            s_.trail.push_back(label);
            ++s_.cursor;
        }
    }
    void dispatch(const std::string& port, const std::string& event) {
        take_delivery_label(port);
        cascade_dispatch_event(s_, leaf_, port, event);
        set_pending_count(s_, leaf_, step_.state);
        store_leaf_state(s_, leaf_, step_.view);
    }
    bool later_dispatch() {
        const LeafWalk& w = walk();
        for (std::uint64_t i = step_.pos + 1; i < w.hops.size(); ++i)
            if (const auto* d = w.hops[i].kind.as_dispatch();
                d && d->port == port_ && d->event == event_)
                return true;
        return false;
    }
    // The step is the leaf's own last act before the verdict its run ends in: shown even where
    // the trail ends before it, as a replay of the leaf alone shows it.
    bool leads_to_verdict() {
        return s_.run_verdicts.contains(leaf_) && step_.pos + 1 == walk().hops.size();
    }
    // The walk still waits for the reply to its call on the step's port: the reply's hop lies
    // ahead behind nothing but events the callee queued, or the run stopped before the reply
    // with the arms the reply chooses from.
    bool awaits_reply() {
        const LeafWalk& w = walk();
        if (w.pos >= w.hops.size())
            return w.waiting != nullptr;
        const model::ModelContext& ctx = required_entry(s_.leaf_contexts, leaf_);
        for (std::uint64_t i = w.pos; i < w.hops.size(); ++i) {
            if (w.hops[i].kind.is_queue_in())
                continue;
            const auto parts = split_at_first_dot(w.hops[i].label);
            return parts && parts->first == port_ &&
                   classify_hop(ctx, parts->first, parts->second) == HopKind::RequiresReturn;
        }
        return false;
    }
    bool next_hop_queues() {
        const LeafWalk& w = walk();
        return w.pos < w.hops.size() && w.hops[w.pos].kind.is_queue_in();
    }

    Flow queue_dispatch(const walk::StepKind::QueueDispatch& d);
    Flow device_arrival_step();
    Flow provides_in();
    Flow provides_reply();
    Flow requires_call_out();
    Flow requires_return();
    Flow requires_out();
    Flow provides_out();
    Flow callback(const Route::Leaf& peer);
    const model::ModelPort* peer_external_port(const Route::Leaf& peer) const;
    Flow external_intake(const Route::Leaf& peer);
    std::uint64_t external_queued(const Route::Leaf& peer);
};

std::optional<RenderFailure> LeafDriver::run(const std::pair<std::string, std::string>& entry) {
    if (!walk_busy(s_, leaf_))
        if (auto failure = open_walk(s_, leaf_, fmt::format("{}.{}", entry.first, entry.second)))
            return failure;
    for (;;) {
        // A callee runs as part of its caller's run: the leaf with an open choice waits for its
        // reply, so only the leaves outside that call wait.
        if (s_.driver.only_leaf && s_.driver.only_leaf->leaf != leaf_ && depth_ == 0)
            return std::nullopt;
        const LeafWalk& w = walk();
        if (w.pos >= w.hops.size()) {
            drive_leaf_hop(s_, leaf_);
            // The run's end may lie past its last hop's line (the handler of a dispatched
            // event): the step's last line shows what the leaves hold.
            if (std::vector<StateEntry> now = cascade_state_snapshot(s_);
                now != last_snapshot_record(s_.records))
                s_.records.push_back(StepRecord::state_line(shared_snapshot(s_, std::move(now))));
            return std::nullopt;
        }
        step_ = step_at(w, w.pos);
        Flow flow;
        if (const auto* d = step_.kind.as_dispatch()) {
            flow = queue_dispatch(*d);
        } else if (step_.kind.is_silent_arrival()) {
            flow = device_arrival_step();
        } else {
            auto parts = split_at_first_dot(step_.label);
            if (!parts)
                return render_failure_from_string(
                    fmt::format("multi-leaf: unparseable leaf label {}", step_.label));
            port_ = std::string(parts->first);
            event_ = std::string(parts->second);
            const HopKind role =
                classify_hop(required_entry(s_.leaf_contexts, leaf_), port_, event_);
            if (s_.driver.options.casc_debug)
                lib::write_stderr(s_.driver.options.debug_out,
                                  fmt::format("[casc] {} hop {} {} role {} kind {}\n", leaf_,
                                              step_.pos, step_.label, hop_kind_debug(role),
                                              walk::step_kind_debug(step_.kind)));
            full_ = leaf_step_label(leaf_, port_, event_);
            switch (role) {
            case HopKind::ProvidesIn:
                flow = provides_in();
                break;
            case HopKind::ProvidesReply:
                flow = provides_reply();
                break;
            case HopKind::RequiresCallOut:
                flow = requires_call_out();
                break;
            case HopKind::RequiresReturn:
                flow = requires_return();
                break;
            case HopKind::RequiresOut:
                flow = requires_out();
                break;
            case HopKind::ProvidesOut:
                flow = provides_out();
                break;
            case HopKind::Other:
                flow = leave(render_failure_from_string(
                    fmt::format("multi-leaf: unsupported hop {} (out-event / spontaneous / queue)",
                                step_.label)));
                break;
            }
        }
        if (flow.done)
            return std::move(flow.failure);
    }
}

Flow LeafDriver::queue_dispatch(const walk::StepKind::QueueDispatch& d) {
    // Opened before the dispatch's own lines: it counts the records before them.
    if (!s_.driver.open_rtc)
        s_.driver.open_rtc = OpenRtc{leaf_, d.port, s_.records.size(), s_.trail.size(), d.event};
    take_delivery_label(d.port);
    cascade_dispatch_event(s_, leaf_, d.port, d.event);
    finish_step();
    return next_step();
}

// A device's event put into the leaf's external queue inside the run: a silent step of the
// system, shown where it happens; no trail label stands for it.
Flow LeafDriver::device_arrival_step() {
    const auto parts = split_at_first_dot(step_.label);
    const auto route = parts ? s_.routes.find(RouteKey{leaf_, std::string(parts->first)})
                             : s_.routes.end();
    if (route == s_.routes.end() || !route->second.external())
        return leave(render_failure_from_string(
            fmt::format("multi-leaf: arrival {} on a port that leads to no device", step_.label)));
    port_ = std::string(parts->first);
    event_ = std::string(parts->second);
    add_line(s_, StepLineKind::BackFrom,
             external_label(route->second.external()->outer_port, event_));
    add_line(s_, StepLineKind::IntoQueue, leaf_queue_label(leaf_));
    finish_parked_step();
    return next_step();
}

Flow LeafDriver::provides_in() {
    log_cascade_event(s_, CascadeEvent::Kind::CallOut, leaf_, port_,
                      recorded_port_vars(s_, leaf_, step_.state, port_));
    if (step_.pos != 0)
        return leave(render_failure_from_str("multi-leaf: provides-in mid-RTC (re-entrant)"));
    if (!is_entry_) {
        add_line(s_, StepLineKind::ForwardTo, full_);
        finish_step();
        return next_step();
    }
    auto route = route_of_port(s_, leaf_, port_);
    if (auto* failure = std::get_if<RenderFailure>(&route))
        return leave(std::move(*failure));
    const Route::External* out = std::get<Route>(route).external();
    if (!out)
        return leave(
            render_failure_from_str("multi-leaf: entry provides port is cross-leaf bound"));
    add_line(s_, StepLineKind::ForwardFrom, external_label(out->outer_port, event_));
    add_line(s_, StepLineKind::ForwardTo, full_);
    finish_step();
    if (auto failure = match_boundary_event(s_, out->outer_port, event_))
        return leave(std::move(failure));
    return next_step();
}

Flow LeafDriver::provides_reply() {
    log_cascade_event(s_, CascadeEvent::Kind::Return, leaf_, port_,
                      recorded_port_vars(s_, leaf_, step_.state, port_));
    auto route = route_of_port(s_, leaf_, port_);
    if (auto* failure = std::get_if<RenderFailure>(&route))
        return leave(std::move(*failure));
    const Route& to = std::get<Route>(route);
    if (const Route::External* out = to.external()) {
        if (!leads_to_verdict() && stop_before_boundary(s_, out->outer_port, event_))
            return leave();
        add_line(s_, StepLineKind::BackFrom, full_);
        add_line(s_, StepLineKind::BackTo, external_label(out->outer_port, event_));
        finish_step();
        if (auto failure = match_boundary_event(s_, out->outer_port, event_))
            return leave(std::move(failure));
        // The trace ends inside the leaf's run: the rest waits for the next call.
        if (!trace_has(s_, s_.cursor) && walk_busy(s_, leaf_))
            return leave();
        return next_step();
    }
    // A reply that is the leaf's last act before its verdict: the caller's run follows the
    // port's interface, which does not allow the reply there (the leaf's run ends in its
    // non-compliance). It is sent, and the replay ends with the verdict before the caller
    // takes it, as the composed system ends its step.
    if (leads_to_verdict()) {
        add_line(s_, StepLineKind::BackFrom, full_);
        finish_step();
        return next_step();
    }
    const Route::Leaf& back = *to.leaf();
    std::pair<std::string, std::string> caller{back.inst, back.inner_port};
    if (!s_.driver.call_stack.empty())
        caller = s_.driver.call_stack.back();
    add_line(s_, StepLineKind::BackFrom, full_);
    finish_step_quietly();
    drive_leaf_hop(s_, leaf_);
    if (!s_.driver.call_stack.empty())
        s_.driver.call_stack.pop_back();
    record_cross_label(s_, full_);
    // A caller that waits for this reply's value goes on with the arm the value picks.
    if (auto failure = take_peer_event(s_, caller.first, caller.second, event_))
        return leave(std::move(failure));
    // A caller whose run ends in its verdict once the call is out (an event its queue has no
    // room for) takes the reply and closes its run there, with the verdict.
    if (!walk_busy(s_, caller.first) && s_.run_verdicts.contains(caller.first) &&
        s_.walks.contains(caller.first)) {
        add_line(s_, StepLineKind::BackTo, leaf_step_label(caller.first, caller.second, event_));
        drive_leaf_hop(s_, caller.first);
        push_snapshot_record(s_);
        return leave();
    }
    return leave(resume_caller_walk(s_, caller.first));
}

Flow LeafDriver::requires_call_out() {
    auto route = route_of_port(s_, leaf_, port_);
    if (auto* failure = std::get_if<RenderFailure>(&route))
        return leave(std::move(*failure));
    const Route& to = std::get<Route>(route);
    if (const Route::Leaf* callee = to.leaf()) {
        if (depth_ >= max_call_nesting)
            return leave(render_failure_from_string(fmt::format(
                "multi-leaf: cross-leaf call nesting deeper than {}", max_call_nesting)));
        const std::string callee_label = leaf_step_label(callee->inst, callee->inner_port, event_);
        log_cascade_event(s_, CascadeEvent::Kind::CallOut, leaf_, port_,
                          view_entry_vars(step_.view, port_));
        add_line(s_, StepLineKind::ForwardFrom, full_);
        finish_step_quietly();
        record_cross_label(s_, callee_label);
        s_.driver.call_stack.emplace_back(leaf_, port_);
        LeafDriver inner(s_, callee->inst, false, depth_ + 1);
        if (auto failure = inner.run({callee->inner_port, event_}))
            return leave(std::move(failure));
        // The callee ran into a verdict that ends the replay, or stopped where the trace ends:
        // no reply came back. (An end asked for before the call does not stop the caller here.)
        if (s_.end_verdict || awaits_reply())
            return leave();
        return next_step();
    }
    const std::string& outer = to.external()->outer_port;
    skip_flush_labels(s_);
    if (!s_.driver.first_flush_label) {
        if (stop_before_boundary(s_, outer, event_))
            return leave();
        log_cascade_event(s_, CascadeEvent::Kind::CallOut, leaf_, port_,
                          view_entry_vars(step_.view, port_));
        add_line(s_, StepLineKind::ForwardFrom, full_);
        add_line(s_, StepLineKind::ForwardTo, external_label(outer, event_));
        finish_step();
        if (auto failure = match_boundary_event(s_, outer, event_))
            return leave(std::move(failure));
        return next_step();
    }
    // After a flush the call waits: the walk stays at this step.
    add_line(s_, StepLineKind::ForwardFrom, full_);
    const std::string boundary = fmt::format("{}.{}", outer, event_);
    if (trace_has(s_, s_.cursor) && trace_at(s_, s_.cursor) == boundary) {
        s_.trail.push_back(boundary);
        ++s_.cursor;
    }
    s_.driver.parked_call = LeafPortEvent{leaf_, port_, event_};
    return leave();
}

Flow LeafDriver::requires_return() {
    auto route = route_of_port(s_, leaf_, port_);
    if (auto* failure = std::get_if<RenderFailure>(&route))
        return leave(std::move(*failure));
    const Route::External* out = std::get<Route>(route).external();
    if (!out)
        return leave(render_failure_from_string(
            fmt::format("multi-leaf: stray cross-leaf requires-return {}.{} (hop {})", leaf_,
                        step_.label, step_.pos)));
    if (stop_before_boundary(s_, out->outer_port, event_))
        return leave();
    log_cascade_event(s_, CascadeEvent::Kind::Return, leaf_, port_,
                      view_entry_vars(step_.view, port_));
    add_line(s_, StepLineKind::BackFrom, external_label(out->outer_port, event_));
    add_line(s_, StepLineKind::BackTo, full_);
    finish_step();
    if (auto failure = match_boundary_event(s_, out->outer_port, event_))
        return leave(std::move(failure));
    return next_step();
}

Flow LeafDriver::requires_out() {
    const bool later = later_dispatch();
    if (!is_entry_ && step_.pos == 0) {
        add_line(s_, StepLineKind::IntoQueue, leaf_queue_label(leaf_));
        finish_parked_step();
        if (!later)
            dispatch(port_, event_);
        return next_step();
    }
    auto route = route_of_port(s_, leaf_, port_);
    if (auto* failure = std::get_if<RenderFailure>(&route))
        return leave(std::move(*failure));
    const Route::External* out = std::get<Route>(route).external();
    if (!out)
        return leave(render_failure_from_str(
            step_.pos > 0
                ? "multi-leaf: stray cross-leaf mid-RTC park (should be consumed by the emitting "
                  "leaf)"
                : "multi-leaf: entry requires-out callback is cross-leaf bound"));
    if (stop_before_boundary(s_, out->outer_port, event_))
        return leave();
    add_line(s_, StepLineKind::BackFrom, external_label(out->outer_port, event_));
    add_line(s_, StepLineKind::IntoQueue, leaf_queue_label(leaf_));
    finish_parked_step();
    if (auto failure = match_boundary_event(s_, out->outer_port, event_))
        return leave(std::move(failure));
    if (step_.pos > 0) {
        if (next_hop_queues())
            return next_step();
        std::optional<LeafPortEvent> pending =
            std::exchange(s_.driver.pending_dispatch, std::nullopt);
        if (pending && pending->leaf != leaf_)
            s_.driver.pending_dispatch = std::move(pending);
        else if (pending)
            dispatch(pending->port, pending->event);
        return next_step();
    }
    if (later)
        return next_step();
    if (next_hop_queues())
        s_.driver.pending_dispatch = LeafPortEvent{leaf_, port_, event_};
    else
        dispatch(port_, event_);
    return next_step();
}

Flow LeafDriver::provides_out() {
    log_cascade_event(s_, CascadeEvent::Kind::Emit, leaf_, port_,
                      recorded_port_vars(s_, leaf_, step_.state, port_));
    auto route = route_of_port(s_, leaf_, port_);
    if (auto* failure = std::get_if<RenderFailure>(&route))
        return leave(std::move(*failure));
    const Route& to = std::get<Route>(route);
    if (const Route::Leaf* peer = to.leaf())
        return callback(*peer);
    const std::string& outer = to.external()->outer_port;
    if (!leads_to_verdict() && stop_before_boundary(s_, outer, event_))
        return leave();
    log_cascade_event(s_, CascadeEvent::Kind::QClear, leaf_);
    add_line(s_, StepLineKind::BackFrom, full_);
    add_line(s_, StepLineKind::BackTo, external_label(outer, event_));
    finish_step();
    if (auto failure = match_boundary_event(s_, outer, event_))
        return leave(std::move(failure));
    return next_step();
}

// The peer's port the event goes to when it is an external one: the event waits in its queue
// until the peer's run takes it (a silent step the trail never shows).
const model::ModelPort* LeafDriver::peer_external_port(const Route::Leaf& peer) const {
    const model::ModelCore& core = required_entry(s_.leaf_contexts, peer.inst).model();
    const auto p = core.port_index.find(peer.inner_port);
    return p != core.port_index.end() && core.ports[p->second].external ? &core.ports[p->second]
                                                                        : nullptr;
}

// The events waiting in the peer's queue of the port the route leads to.
std::uint64_t LeafDriver::external_queued(const Route::Leaf& peer) {
    std::uint64_t queued = 0;
    for (const auto& [port, event] : s_.parked[peer.inst])
        queued += port == peer.inner_port;
    return queued;
}

// An out event into a peer's external queue: it waits there for the peer's next run, which
// starts with it queued; one more than the queue holds ends the replay in the queue's overflow,
// at the call that sent it.
Flow LeafDriver::external_intake(const Route::Leaf& peer) {
    const model::ModelContext& pctx = required_entry(s_.leaf_contexts, peer.inst);
    const std::uint64_t queued = external_queued(peer);
    add_line(s_, StepLineKind::BackFrom, full_);
    add_line(s_, StepLineKind::IntoQueue, leaf_queue_label(peer.inst));
    cascade_record_event(s_, peer.inst, peer.inner_port, event_);
    if (queued < pctx.queue_size_external) {
        s_.pending_external[peer.inst].emplace_back(peer.inner_port, event_);
        finish_step();
        return next_step();
    }
    const std::optional<frontend::syntax::SrcLoc> loc =
        emission_site(required_entry(s_.leaf_contexts, leaf_), walk(), step_.pos,
                      fmt::format("{}.{}", port_, event_));
    if (!loc)
        return leave(render_failure_from_string(fmt::format(
            "multi-leaf: no call sends {} into {}'s external queue", full_, peer.inst)));
    const std::string line = model::error_line_text(*loc, "queue-full in component " + peer.inst);
    LeafVerdict verdict;
    verdict.leaf = peer.inst;
    verdict.label = std::string(lts::text::queue_full);
    verdict.worded =
        engine::LeafRunVerdict{verdict.label, line, {line}, s_.leaf_visible[peer.inst]};
    s_.end_verdict = std::move(verdict);
    return leave();
}

// An out event into the queue of the bound leaf: the peer's run must take it in at its position.
Flow LeafDriver::callback(const Route::Leaf& peer) {
    // An out event the peer's run has no place for, from a leaf whose run ends in its verdict,
    // or sent to the caller that waits for this leaf's reply (the caller's run follows the
    // port's interface, which then does not allow the event during the call, so this leaf's run
    // ends in its non-compliance): it is sent, and the replay ends with the verdict before the
    // peer takes it in.
    const bool to_caller = !s_.driver.call_stack.empty() &&
                           s_.driver.call_stack.back() ==
                               std::pair<std::string, std::string>{peer.inst, peer.inner_port};
    const bool verdict_run = s_.run_verdicts.contains(leaf_) || to_caller;
    const auto unheard = [&] {
        unheard_.emplace(peer.inst, event_);
        add_line(s_, StepLineKind::BackFrom, full_);
        add_line(s_, StepLineKind::IntoQueue, leaf_queue_label(peer.inst));
        finish_step();
        return next_step();
    };
    const auto mismatch = [&](std::string_view next) {
        return leave(render_failure_from_string(
            fmt::format("multi-leaf: callback {} does not match peer {}'s next hop {}", full_,
                        peer.inst, next)));
    };
    // A peer's external queue that is full already has no room for it, whatever the peer does.
    if (peer_external_port(peer) &&
        external_queued(peer) >= required_entry(s_.leaf_contexts, peer.inst).queue_size_external)
        return external_intake(peer);
    // Sent inside a call of another leaf, the event reaches a leaf at rest at once: its run
    // takes it before the sender goes on (to its verdict, too). Sent by the leaf the
    // environment called, it waits until that leaf's step comes to rest.
    const auto peer_walk = s_.walks.find(peer.inst);
    const bool at_once = depth_ > 0 && !to_caller && !walk_busy(s_, peer.inst) &&
                         (peer_walk == s_.walks.end() || !peer_walk->second.waiting);
    if (!at_once && (leads_to_verdict() || (verdict_run && unheard_.contains({peer.inst, event_}))))
        return unheard();
    const std::string peer_label = fmt::format("{}.{}", peer.inner_port, event_);
    // A peer whose run waits for what this leaf does during its call goes on with the arm that
    // takes the event in.
    if (peer_walk != s_.walks.end() && peer_walk->second.pos >= peer_walk->second.hops.size() &&
        peer_walk->second.waiting)
        if (take_peer_event(s_, peer.inst, peer.inner_port, event_))
            return verdict_run ? unheard() : mismatch("none");
    const bool idle = !walk_busy(s_, peer.inst);
    if (idle)
        if (auto failure = open_walk(s_, peer.inst, peer_label)) {
            if (verdict_run)
                return unheard();
            // No run of the peer takes the event in now: into an external queue it waits.
            if (peer_external_port(peer))
                return external_intake(peer);
            return leave(std::move(failure));
        }
    auto queues_it = [&] {
        const LeafWalk& w = required_entry(s_.walks, peer.inst);
        return w.pos < w.hops.size() && w.hops[w.pos].kind.is_queue_in() &&
               w.hops[w.pos].label == peer_label;
    };
    if (!queues_it()) {
        rewalk_for_callback(s_, peer.inst, peer.inner_port, event_);
        if (!queues_it()) {
            if (verdict_run)
                return unheard();
            if (idle && peer_external_port(peer))
                return external_intake(peer);
            const LeafWalk& w = required_entry(s_.walks, peer.inst);
            // A new run of an idle peer may have no step at all; that is a mismatch too.
            return mismatch(w.pos < w.hops.size() ? w.hops[w.pos].label : "none");
        }
    }
    const Step peer_step =
        step_at(required_entry(s_.walks, peer.inst), required_entry(s_.walks, peer.inst).pos);

    add_line(s_, StepLineKind::BackFrom, full_);
    add_line(s_, StepLineKind::IntoQueue, leaf_queue_label(peer.inst));
    set_pending_count(s_, leaf_, step_.state);
    if (s_.driver.options.casc_debug)
        lib::write_stderr(
            s_.driver.options.debug_out,
            fmt::format("[casc] park disp={}\n", optional_entry_debug(view_sut_entry(step_.view))));
    model::ModelContext& ctx = required_entry(s_.leaf_contexts, leaf_);
    model::restore_model_state(ctx, step_.state.view());
    std::vector<StateEntry> fresh = visible_state(ctx);
    // The recorded view still shows the queue entries the fresh state has dropped: keep them in
    // front.
    const StateEntry* recorded = view_sut_entry(std::as_const(step_.view));
    if (StateEntry* now = view_sut_entry(fresh);
        now && recorded && now->vars.size() < recorded->vars.size()) {
        std::vector<StateVar> merged(
            recorded->vars.begin(),
            recorded->vars.begin() +
                static_cast<std::ptrdiff_t>(recorded->vars.size() - now->vars.size()));
        merged.insert(merged.end(), now->vars.begin(), now->vars.end());
        now->vars = std::move(merged);
    }
    s_.leaf_visible[leaf_] = std::move(fresh);
    set_pending_count(s_, peer.inst, peer_step.state);
    cascade_record_event(s_, peer.inst, peer.inner_port, event_,
                         view_entry_vars(peer_step.view, peer.inner_port));
    advance_walk(s_, peer.inst);
    advance_walk(s_, leaf_);
    store_leaf_state(s_, peer.inst, peer_step.view);
    // The event that overflows the peer's queue ends the peer's run in its verdict.
    if (!walk_busy(s_, peer.inst) && s_.run_verdicts.contains(peer.inst)) {
        drive_leaf_hop(s_, peer.inst);
        return leave();
    }
    if (at_once) {
        const bool ending = s_.end_request.has_value();
        LeafDriver receiver(s_, peer.inst, false, depth_ + 1);
        if (auto failure = receiver.run({peer.inner_port, event_}))
            return leave(std::move(failure));
        // The receiver's run ended in a verdict, or stopped where the trace ends: the sender
        // goes no further.
        if (s_.end_verdict || (!ending && s_.end_request))
            return leave();
    } else if (idle) {
        s_.leaf_queue.push_back(peer.inst);
    }
    return next_step();
}

} // namespace

std::optional<RenderFailure> multi_leaf_drive(CascadeState& state, const std::string& leaf,
                                              const std::pair<std::string, std::string>& entry,
                                              bool is_entry) {
    return LeafDriver(state, leaf, is_entry, 0).run(entry);
}

} // namespace corvane::replay::cascade::detail

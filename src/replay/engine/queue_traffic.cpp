/*
 * Replays a recorded walk hop by hop and yields the visible state after each hop, with marks for
 * step breaks, arrivals already shown and events left in the queue. A DisplayRun carries
 * variables, port states and the number of open calls from hop to hop, so the hops must be taken
 * in order from the start state. At a hop the queue order is checked if asked for, numbered rules
 * rebuild the working state, and the result goes into the model context just before the visible
 * state is taken from it. A dispatch that does not match the oldest pending event ends the replay
 * with a failure.
 */
#include "replay/engine/queue_traffic.h"

#include "lib/debug_text.h"
#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/display_lookups.h"
#include "replay/labels.h"
#include "replay/visible_state.h"
#include "replay/walk/walk_records.h"

#include <algorithm>

namespace corvane::replay::engine {

namespace detail {
namespace {

const model::ModelPort* queue_port_named(const model::ModelContext& ctx, std::string_view name) {
    const auto& index = ctx.model().port_index;
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &ctx.model().ports.at(it->second);
}

// The port's automaton can emit `event` spontaneously from some state.
bool emits_spontaneously(const model::ModelContext& ctx, const model::ModelPort& port,
                         std::string_view event) {
    const model::TextId id = ctx.model().intern(event);
    for (const model::IfaceState& s : port.automaton->states)
        for (const model::SpontaneousTransition& t : s.spontaneous)
            if (std::find(t.emitted.begin(), t.emitted.end(), id) != t.emitted.end())
                return true;
    return false;
}

// Marks an out event of an external requires port on one of three grounds: nothing but dispatches
// follow it on a walk that has a marker, the port's automaton cannot emit it spontaneously, or the
// options list it as a break event. A label of another form, or an unknown or internal port, gets
// no mark.
bool step_break_mark(const model::ModelContext& ctx, const walk::WalkOutcome& walk, std::size_t i,
                     const QueueDisplayOptions& options) {
    const walk::WalkStep& hop = walk.hops[i];
    auto parts = requires_out_label_parts(ctx, hop.label);
    if (!parts)
        return false;
    const model::ModelPort* port = queue_port_named(ctx, parts->first);
    if (!port || !port->external)
        return false;
    const bool last = i + 1 == walk.hops.size();
    // The test for the last hop is needed because all_of is true for an empty range: without it
    // the final hop of a walk with a marker would be marked for having nothing behind it.
    if (!last && walk.marker &&
        std::all_of(walk.hops.begin() + static_cast<std::ptrdiff_t>(i) + 1, walk.hops.end(),
                    [](const walk::WalkStep& h) { return h.kind.as_dispatch() != nullptr; }))
        return true;
    if (port->automaton && !emits_spontaneously(ctx, *port, parts->second))
        return true;
    return std::any_of(
        options.break_events.begin(), options.break_events.end(),
        [&](const walk::PortEvent& b) { return b.port == parts->first && b.event == parts->second; });
}

// Writes the pairs oldest first, in the form [(port, event), (port, event)] with each name quoted.
// An empty queue gives [].
void write_pending(std::string& out, const std::vector<std::pair<std::string, std::string>>& q) {
    out += '[';
    for (std::size_t k = 0; k < q.size(); ++k) {
        out += k ? ", (" : "(";
        lib::append_debug_quoted(out, q[k].first);
        out += ", ";
        lib::append_debug_quoted(out, q[k].second);
        out += ')';
    }
    out += ']';
}

// The display's working state over one walk step.
struct DisplayRun {
    model::ModelContext& ctx;
    const walk::WalkOutcome& walk;
    const exec::StepRecorder& checkpoints;
    const QueueDisplayOptions& options;
    model::ModelContext snap; // a scratch copy the snapshots are read through
    // Indexed by PortIndex: the port's automaton state and the interface values shown for it. Some
    // rules replace the values and leave the state number, so the two need not belong together.
    std::vector<std::pair<std::uint32_t, std::vector<model::ModelValue>>> port_table;
    std::vector<model::ModelValue> current_vars; // every instance's values, flat
    // The values at the start state, left unchanged during the run; the value overrides compare
    // against them.
    std::vector<model::ModelValue> start_vars;
    // The automaton state of each port at the start. The searches for a matching interface
    // transition begin here, not at the port's current entry in the table.
    std::vector<std::uint32_t> start_ports;
    // Set at the first dispatch and not cleared afterwards, so it means "a dispatch happened at or
    // before this hop".
    bool seen_dispatch = false;
    // Provides calls begun and not yet answered. While it is above zero, a hop shows the locals
    // recorded for it.
    std::int64_t open_calls = 0;

    const model::ModelCore& core() const { return ctx.model(); }
    // The last hop uses the walk's final state instead of the one stored with the hop.
    const model::StateRecord& state_of(std::size_t i) const {
        return i + 1 < walk.hops.size() ? walk.hops[i].state : walk.state;
    }
    // The state the display shows after hop `i`: the next hop's. An arrival that a silent step
    // of the model's own made shows its own state, and the hop before it looks past it.
    const model::StateRecord& after_state(std::size_t i) const {
        if (walk.hops[i].kind.is_silent_arrival())
            return state_of(i);
        // With hops 0 (ordinary), 1 (silent arrival) and 2 (ordinary), after_state(0) passes over
        // hop 1 and gives the state of hop 2, while after_state(1) gives the state of hop 1. If
        // silent arrivals reach to the end of the walk, the final state is used.
        std::size_t next = i + 1;
        while (next < walk.hops.size() && walk.hops[next].kind.is_silent_arrival())
            ++next;
        return next < walk.hops.size() ? walk.hops[next].state : walk.state;
    }
    // Loads the record into the scratch context and returns a copy of its values. The scratch
    // context keeps that record until the next restore, which start_display uses to read the port
    // states without a second one.
    std::vector<model::ModelValue> vars_of(const model::StateRecord& r) {
        model::restore_model_state(snap, r.view());
        return snap.slot_values;
    }
    // Restores the whole record for one number. A port past the end of the recorded states counts
    // as being in state 0.
    std::uint32_t port_state_in(const model::StateRecord& r, model::PortIndex p) {
        model::restore_model_state(snap, r.view());
        return p < snap.port_states.size() ? snap.port_states[p] : 0;
    }
    // A port without an automaton has no interface variables and gives an empty list, whatever the
    // state number.
    std::vector<model::ModelValue> iface_vars(model::PortIndex p, std::uint32_t s) const {
        const model::ModelPort& port = core().ports[p];
        if (!port.automaton)
            return {};
        static_cast<void>(
            port.automaton->checked_state(s)); // a state beyond it is an internal error
        const auto values = port.automaton->vars(s);
        return {values.begin(), values.end()};
    }
    // Replaces both halves of the port's entry, so values that an earlier rule put there are lost.
    void port_from(model::PortIndex p, const model::StateRecord& r) {
        const std::uint32_t s = port_state_in(r, p);
        port_table[p] = {s, iface_vars(p, s)};
    }
};

std::optional<model::PortIndex> display_port(const model::ModelContext& ctx,
                                             std::string_view name) {
    const auto& index = ctx.model().port_index;
    const auto it = index.find(name);
    return it == index.end() ? std::nullopt : std::optional(it->second);
}

// The dot after the name must be there, so that one port name may begin with another: "ctrl.go"
// belongs to "ctrl", but "ctrl2.go" does not. A label without a dot belongs to the default port,
// and that holds for an interface model alone.
bool label_belongs_to(const model::ModelContext& ctx, std::string_view label,
                      std::string_view port) {
    if (label.find('.') == std::string_view::npos)
        return ctx.model().is_interface && ctx.model().default_port_name == port;
    return label.starts_with(port) && label.size() > port.size() && label[port.size()] == '.';
}

// Cuts at the last dot, so "a.b.go" gives "go"; a label without a dot is returned whole. The
// result is a view into the label and must not outlive it.
std::string_view last_dot_event(std::string_view label) {
    const std::size_t dot = label.rfind('.');
    return dot == std::string_view::npos ? label : label.substr(dot + 1);
}

// 1 for a provides in event, -1 for a provides label that names no event of its port.
int provides_event_sign(const model::ModelContext& ctx, std::string_view label) {
    auto parts = split_label(ctx, label);
    if (!parts)
        return 0;
    auto p = display_port(ctx, parts->first);
    if (!p)
        return 0;
    const model::ModelPort& port = ctx.model().ports[*p];
    if (port.direction != frontend::syntax::PortDirection::Provides)
        return 0;
    // An out event of the port is found here too and gives 0, so it leaves the count of open calls
    // alone. A name that is not in the list, such as a reply value, falls through to -1.
    for (const frontend::syntax::Event& e : port.events)
        if (e.name == parts->second)
            return e.direction == frontend::syntax::EventDirection::In ? 1 : 0;
    return -1;
}

// The variables of the emission of `event` that `skip` earlier emissions of it passed over; null
// when the transition has no such emission.
const std::vector<model::ModelValue>* nth_emission(const model::IfaceTransition& t,
                                                   model::TextId event, std::size_t skip) {
    // The short circuit lets skip go down only at entries of this event. For entries a, b, a and
    // skip 1, the first a lowers skip to 0, b is passed over, and the second a is returned.
    for (const model::OutEventVars& e : t.out_event_vars)
        if (e.event == event && skip-- == 0)
            return &e.values;
    return nullptr;
}

// A provides out event without recorded values: the values of its emission in the one interface
// transition that sends what the walk sent on that port, counted among its emissions of the
// event.
void emission_vars_from_interface(DisplayRun& run, std::size_t i) {
    const model::ModelContext& ctx = run.ctx;
    const model::ModelCore& core = run.core();
    const std::vector<walk::WalkStep>& hops = run.walk.hops;
    const auto parts = split_label(ctx, hops[i].label);
    if (!parts)
        return;
    const std::string_view event = last_dot_event(hops[i].label);
    const std::optional<model::PortIndex> p = display_port(ctx, parts->first);
    if (!p || core.ports[*p].direction == frontend::syntax::PortDirection::Requires)
        return;
    const model::ModelPort& port = core.ports[*p];
    auto on_port = [&](const walk::WalkStep& h) {
        const auto hp = split_label(ctx, h.label);
        return hp && hp->first == port.name;
    };
    // The trigger is the first observable hop on this port that is not an out event of it. A walk
    // without one has the port emitting on its own, and the spontaneous transitions are searched
    // instead.
    std::optional<std::string_view> trigger;
    for (const walk::WalkStep& h : hops)
        if (h.kind.is_observable() && on_port(h) && !label_is_provides_out(ctx, h.label)) {
            trigger = split_label(ctx, h.label)->second;
            break;
        }
    const std::vector<std::string> sent = walk::trace_labels_resolved(ctx, hops, port.name);
    // Counts the earlier emissions of the same event on this port. If the walk sent e, f, e and
    // hop i is the second e, k is 1, and the values come from the second e of the matching
    // transition.
    std::size_t k = 0;
    for (std::size_t j = 0; j < i; ++j)
        if (hops[j].kind.is_observable() && on_port(hops[j]) &&
            label_is_provides_out(ctx, hops[j].label) &&
            split_label(ctx, hops[j].label)->second == event)
            ++k;
    if (!port.automaton)
        return;
    const std::uint32_t s0 = *p < run.start_ports.size() ? run.start_ports[*p] : 0;
    std::vector<model::IfaceTransition> candidates;
    if (!trigger)
        for (const model::SpontaneousTransition& st : port.automaton->checked_state(s0).spontaneous)
            candidates.push_back(st.transition);
    else
        candidates = model::iface_transitions_on_event(*port.automaton, s0, core.intern(*trigger));
    const model::IfaceTransition* match = nullptr;
    for (const model::IfaceTransition& t : candidates) {
        // The whole sequence sent on the port must agree in order and length; a transition that
        // sends the same events and one more is no match.
        if (!std::equal(t.out_events.begin(), t.out_events.end(), sent.begin(), sent.end(),
                        [&](model::TextId a, const std::string& b) { return core.text(a) == b; }))
            continue;
        // With two matches the values would depend on which was taken, so the entry in the table
        // stays as it is.
        if (match)
            return; // not one match
        // Points into candidates, which must not change from here on.
        match = &t;
    }
    if (!match)
        return;
    // Replaces the values alone; the port keeps the state number it had.
    if (const auto* values = nth_emission(*match, core.intern(event), k))
        run.port_table[*p].second = *values;
}

// A queued event sent within a call on its requires port: the values of that emission in the
// port's one transition on the call.
void queued_emission_in_call(DisplayRun& run, std::size_t i) {
    const model::ModelContext& ctx = run.ctx;
    const model::ModelCore& core = run.core();
    const std::vector<walk::WalkStep>& hops = run.walk.hops;
    const auto parts = requires_out_label_parts(ctx, hops[i].label);
    if (!parts)
        return;
    const std::optional<model::PortIndex> p = display_port(ctx, parts->first);
    if (!p)
        return;
    std::optional<std::string> call;
    // Runs backwards from hop i - 1 and stops at the nearest call on the same port. For i = 0 the
    // body does not run, and no call is found.
    for (std::size_t j = i; j-- > 0 && !call;) {
        const auto hp = split_label(ctx, hops[j].label);
        if (hp && hp->first == parts->first && label_is_requires_in(ctx, hops[j].label))
            call = std::string(hp->second);
    }
    const model::ModelPort& port = core.ports[*p];
    if (!call || *p >= run.start_ports.size() || !port.automaton)
        return;
    const std::vector<model::IfaceTransition> on_call =
        model::iface_transitions_on_event(*port.automaton, run.start_ports[*p], core.intern(*call));
    // With no transition or with several on the call, the emission cannot be assigned, and the
    // table keeps its values.
    if (on_call.size() != 1)
        return;
    // Takes the first emission of the event in that transition, as skip is 0.
    if (const auto* values = nth_emission(on_call.front(), core.intern(parts->second), 0))
        run.port_table[*p].second = *values;
}

// The values an out event or a reply on a port shows in front of the port's interface
// variables: the locals of the port's interface handler at that emission, or at its reply to
// the call the reply answers. None when the transition is not certain or holds nothing shown.
std::optional<PortFrontValues> reply_values(const DisplayRun& run, std::size_t i, bool po,
                                            bool ro) {
    if (!po && !ro)
        return std::nullopt;
    const model::ModelContext& ctx = run.ctx;
    const model::ModelCore& core = run.core();
    const std::vector<walk::WalkStep>& hops = run.walk.hops;
    const auto parts = split_label(ctx, hops[i].label);
    if (!parts)
        return std::nullopt;
    const std::optional<model::PortIndex> p = display_port(ctx, parts->first);
    if (!p || *p >= run.start_ports.size() || !core.ports[*p].automaton)
        return std::nullopt;
    const model::InterfaceLts& automaton = *core.ports[*p].automaton;
    const std::uint32_t s0 = run.start_ports[*p];
    auto event_on_port = [&](const walk::WalkStep& h) -> std::optional<std::string_view> {
        const auto hp = split_label(ctx, h.label);
        if (hp && hp->first == parts->first)
            return hp->second;
        return std::nullopt;
    };
    std::vector<model::Binding> values;
    // A reply is matched to the nearest earlier call on its port, and its locals come from the
    // reply of that call's one transition. An out event is matched through the first hop that
    // triggered the port.
    if (ro) {
        std::optional<std::string_view> call;
        for (std::size_t j = i; j-- > 0 && !call;)
            if (label_is_requires_in(ctx, hops[j].label))
                call = event_on_port(hops[j]);
        if (!call)
            return std::nullopt;
        const std::vector<model::IfaceTransition> on_call =
            model::iface_transitions_on_event(automaton, s0, core.intern(*call));
        if (on_call.size() != 1)
            return std::nullopt;
        values = reverse_visible_vars(ctx, on_call.front().reply_locals);
    } else {
        std::optional<std::string_view> trigger;
        // Keeps the first hop that lies on this port and is not a provides out event; later ones
        // are passed over because trigger is set by then.
        for (const walk::WalkStep& h : hops)
            if (!trigger && !label_is_provides_out(ctx, h.label))
                trigger = event_on_port(h);
        std::optional<model::IfaceTransition> t;
        if (trigger) {
            std::vector<model::IfaceTransition> on_trigger =
                model::iface_transitions_on_event(automaton, s0, core.intern(*trigger));
            if (on_trigger.size() != 1)
                return std::nullopt;
            t = std::move(on_trigger.front());
        } else {
            // No hop triggered the port, so the transition is looked up by the out event itself.
            t = model::iface_transition_with_name(automaton, s0, core.intern(parts->second));
            if (!t)
                return std::nullopt;
        }
        std::size_t skip = 0;
        // Earlier observable hops with the same event on this port, so that a second emission in
        // one transition gets its own locals and not those of the first.
        for (std::size_t j = 0; j < i; ++j)
            if (hops[j].kind.is_observable() && event_on_port(hops[j]) == parts->second)
                ++skip;
        const model::TextId event = core.intern(parts->second);
        for (const model::OutEventLocals& e : t->out_event_locals)
            if (e.event == event && skip-- == 0) {
                values = reverse_visible_vars(ctx, e.locals);
                break;
            }
    }
    // An empty list counts as no front values, and the caller then passes a null pointer to
    // visible_state.
    if (values.empty())
        return std::nullopt;
    return PortFrontValues{*p, std::move(values)};
}

// What the rules consult of one hop.
struct DisplayNode {
    // A reference into the walk, which must outlive the node.
    const walk::WalkStep& hop;
    std::size_t i;
    bool last;
    bool po; // an observable provides out event
    bool ri;
    bool ro;
};

DisplayNode display_node(const model::ModelContext& ctx, const walk::WalkOutcome& walk,
                         std::size_t i) {
    const walk::WalkStep& hop = walk.hops[i];
    return {hop,
            i,
            i + 1 == walk.hops.size(),
            hop.kind.is_observable() && label_is_provides_out(ctx, hop.label),
            label_is_requires_in(ctx, hop.label),
            label_is_requires_return(ctx, hop.label)};
}

// The facts of one run, fixed before its first hop.
struct TrafficFlags {
    // Whether arrivals and dispatches are tracked. Without it no step break is marked, and the
    // pending events stay as they were at the start.
    bool check_queue_order;
    // The walk ended in a non-compliance. Its provides ports then keep their earlier entries, as
    // R4, R7 and R8 pass them over.
    bool walk_noncompliance;
    // Lets an out event move its provides port once no further out event lies ahead on the walk;
    // R7 reads it.
    bool settle;
    // Whether queue entries are written into the context at all. The caller also sets it when
    // events were queued before the first hop.
    bool has_queue_nodes;
};

TrafficFlags traffic_flags(const walk::WalkOutcome& walk, const QueueDisplayOptions& options,
                           bool check_queue_order) {
    return {check_queue_order, walk.marker == lts::text::non_compliance,
            options.settle_provides || walk.sp_open,
            check_queue_order &&
                std::any_of(walk.hops.begin(), walk.hops.end(),
                            [](const walk::WalkStep& h) { return !h.kind.is_observable(); })};
}

using PendingEvents = std::vector<std::pair<std::string, std::string>>;

// Every port and instance as the start state shows them.
void start_display(DisplayRun& run, const model::StateRecord& start) {
    model::restore_model_state(run.ctx, start.view());
    run.start_vars = run.vars_of(start);
    run.current_vars = run.start_vars;
    // Read from the scratch context, which still holds the start state from the vars_of call
    // above. Another restore in between would give the ports of a different state.
    run.start_ports = run.snap.port_states;
    run.port_table.resize(run.core().ports.size());
    for (model::PortIndex p = 0; p < run.core().ports.size(); ++p) {
        const std::uint32_t s = p < run.start_ports.size() ? run.start_ports[p] : 0;
        // A port beyond the recorded states starts in state 0, so that the table has an entry for
        // every port of the model.
        run.port_table[p] = {s, run.iface_vars(p, s)};
    }
}

// Writes the dispatch, the pending events and then one line per hop of the walk, joined into one
// string and handed over in a single call.
void write_order_mismatch(std::FILE* q_debug, const walk::WalkOutcome& walk, std::size_t i,
                          const walk::StepKind::QueueDispatch& d, const PendingEvents& pending) {
    const std::size_t n = walk.hops.size();
    std::string line = "[q] dispatch " + d.port + "." + d.event + " but pending=";
    write_pending(line, pending);
    line += " (hop " + std::to_string(i) + " of " + std::to_string(n) + ")\n";
    for (std::size_t k = 0; k < n; ++k)
        line += "[q]   hop" + std::to_string(k) + " " + walk::step_kind_debug(walk.hops[k].kind) +
                " " + walk.hops[k].label + "\n";
    lib::write_stderr(q_debug, line);
}

// The pending events and, among them, the arrivals shown where they happened (a silent step
// of the model's own), in arrival order.
struct QueueOrder {
    // Oldest first: arrivals are added at the back and dispatches take from the front.
    PendingEvents pending;
    // Holds one entry per shown arrival, so two arrivals of the same event need two dispatches to
    // clear it.
    std::vector<walk::PortEvent> shown;
};

// A queued arrival joins the pending events; a dispatch takes the oldest, which must be its own.
// The delivery label of an arrival already shown is no arrival of its own: true for it.
std::variant<bool, RenderFailure> track_queue_order(const model::ModelContext& ctx,
                                                    const walk::WalkOutcome& walk, std::size_t i,
                                                    QueueOrder& order, std::FILE* q_debug) {
    const walk::WalkStep& hop = walk.hops[i];
    PendingEvents& pending = order.pending;
    if (hop.kind.is_queue_in()) {
        if (auto parts = requires_out_label_parts(ctx, hop.label)) {
            const walk::PortEvent pair{parts->first, parts->second};
            if (hop.kind.is_silent_arrival())
                order.shown.push_back(pair);
            else if (!pending.empty() && pending.front() == *parts &&
                     std::find(order.shown.begin(), order.shown.end(), pair) != order.shown.end())
                return true;
            pending.push_back(std::move(*parts));
        }
    } else if (const walk::StepKind::QueueDispatch* d = hop.kind.as_dispatch()) {
        // The queue is first in, first out: with a.x and b.y pending, a dispatch of b.y fails. So
        // does a dispatch on an empty queue.
        if (pending.empty() || pending.front().first != d->port ||
            pending.front().second != d->event) {
            if (q_debug)
                write_order_mismatch(q_debug, walk, i, *d, pending);
            return render_failure_from_str(
                "queue dispatch order mismatch (multi-event / interleaved queue)");
        }
        pending.erase(pending.begin());
        const walk::PortEvent pair{d->port, d->event};
        // Erases one entry only, as another arrival of the same event may still be pending.
        if (auto at = std::find(order.shown.begin(), order.shown.end(), pair);
            at != order.shown.end())
            order.shown.erase(at);
    }
    return false;
}

// R1: the instances' variables.
void instance_vars_at(DisplayRun& run, const DisplayNode& node) {
    const walk::WalkOutcome& walk = run.walk;
    const walk::WalkStep& hop = node.hop;
    // An interface model takes new values at each hop. In a component, a hop that meets none of
    // the conditions below keeps the values of the hop before it.
    if (run.core().is_interface) {
        run.current_vars = run.vars_of(node.last ? walk.state : hop.state);
    } else if (hop.kind.as_dispatch()) {
        run.current_vars = run.vars_of(node.last ? walk.state : hop.state);
    } else if (node.last && run.options.leaf_run && hop.kind.is_queue_in()) {
        // A leaf run's final state lies past the dispatch of this event, which the run
        // does not hold: the event is only queued here.
        run.current_vars = run.vars_of(hop.state);
    } else if (node.last) {
        run.current_vars = run.vars_of(walk.state);
    } else if (node.ri || node.ro) {
        run.current_vars = run.vars_of(hop.state);
    } else if (node.po) {
        // An out event takes new values only if no observable requires call or provides out event
        // follows and a dispatch has already happened. Otherwise the earlier values stay until a
        // later hop replaces them.
        const bool later = std::any_of(walk.hops.begin() + static_cast<std::ptrdiff_t>(node.i) + 1,
                                       walk.hops.end(), [&](const walk::WalkStep& h) {
                                           return h.kind.is_observable() &&
                                                  (label_is_requires_in(run.ctx, h.label) ||
                                                   label_is_provides_out(run.ctx, h.label));
                                       });
        if (!later && run.seen_dispatch) {
            auto w = run.checkpoints.recorded_writes.find(hop.node);
            // The recorded writes must cover the same number of values as the flat list, since the
            // list is indexed by slot offset. If they are missing or of another size, the state
            // stored with the hop is used.
            run.current_vars = w != run.checkpoints.recorded_writes.end() &&
                                       w->second.size() == run.current_vars.size()
                                   ? w->second
                                   : run.vars_of(hop.state);
        }
    }
}

std::string_view slot_var_name(const model::ModelCore& core, std::size_t flat) {
    // A slot covers the flat positions from its offset on. With offset 4 and three names it covers
    // 4, 5 and 6, and position 5 gives its second name. A position in no slot gives an empty name.
    for (const model::VariableSlot& slot : core.slots)
        if (flat >= slot.value_offset && flat < slot.value_offset + slot.var_names.size())
            return core.text(slot.var_names[flat - slot.value_offset]);
    return {};
}

// R2: the values the alternatives disagree on.
void apply_value_overrides(DisplayRun& run) {
    const model::ModelCore& core = run.core();
    for (const auto& [name, value] : run.options.value_overrides) {
        // The start value of the first variable with this name. A variable that still has it has
        // not been changed by the walk and is left alone: with start value 0 and override 3, a
        // current 2 becomes 3 and a current 0 stays 0.
        std::optional<model::ModelValue> initial;
        for (std::size_t k = 0; k < run.start_vars.size() && !initial; ++k)
            if (slot_var_name(core, k) == name)
                initial = run.start_vars[k];
        for (std::size_t k = 0; k < run.current_vars.size(); ++k)
            if (slot_var_name(core, k) == name && !(initial && run.current_vars[k] == *initial))
                run.current_vars[k] = value;
    }
}

// R3: requires ports, held until their first reply.
void hold_requires_ports(DisplayRun& run, std::size_t i) {
    const model::ModelCore& core = run.core();
    const QueueDisplayOptions& options = run.options;
    const walk::WalkOutcome& walk = run.walk;
    for (model::PortIndex p = 0; p < core.ports.size(); ++p) {
        const model::ModelPort& port = core.ports[p];
        if (port.direction != frontend::syntax::PortDirection::Requires)
            continue;
        auto held = std::find_if(options.held_port_states.begin(), options.held_port_states.end(),
                                 [&](const auto& h) { return h.first == port.name; });
        // The range includes hop i, so the port is released at the reply itself and not one hop
        // later. A port without a held state follows the snapshots from the first hop.
        if (held != options.held_port_states.end() &&
            std::none_of(walk.hops.begin(), walk.hops.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         [&](const walk::WalkStep& h) {
                             return label_is_requires_return(run.ctx, h.label) &&
                                    label_belongs_to(run.ctx, h.label, port.name);
                         })) {
            run.port_table[p] = {held->second, run.iface_vars(p, held->second)};
            continue;
        }
        run.port_from(p, run.after_state(i));
    }
}

// R4: the port's values recorded at this emission.
void recorded_emission_values(DisplayRun& run, const DisplayNode& node, const TrafficFlags& flags) {
    if (node.po && flags.walk_noncompliance)
        return;
    const model::ModelCore& core = run.core();
    const auto& recorded = run.checkpoints.recorded_port_values;
    // Records are keyed by the hop's node and the bare event name, and the record itself names the
    // port. Only the values are replaced; the state number stays.
    auto e = recorded.find({node.hop.node, core.intern(last_dot_event(node.hop.label))});
    if (e != recorded.end() && e->second.first < core.ports.size())
        run.port_table[e->second.first].second = e->second.second;
    else if (node.po)
        emission_vars_from_interface(run, node.i);
}

// R5: a queued emission without recorded values advances its requires port to the state the
// port's transition ends in, with that state's values: the state the LTS holds after the
// event, whatever the transition held when it sent it.
void advance_queued_port(DisplayRun& run, const walk::WalkStep& hop) {
    const model::ModelContext& ctx = run.ctx;
    const model::ModelCore& core = run.core();
    auto parts = requires_out_label_parts(ctx, hop.label);
    if (!parts)
        return;
    auto p = display_port(ctx, parts->first);
    if (!p)
        return;
    const model::TextId event = core.intern(parts->second);
    const model::ModelPort& port = core.ports[*p];
    // A recorded emission already supplied the values in R4, and advancing the port would
    // overwrite them.
    if (run.checkpoints.recorded_port_values.contains({hop.node, event}) || !port.automaton)
        return;
    // Starts from the state that R3 has just put into the table, so this rule must run after it.
    auto t = model::iface_transition_with_name(*port.automaton, run.port_table[*p].first, event);
    if (!t)
        return;
    run.port_table[*p] = {t->target, run.iface_vars(*p, t->target)};
}

// R7: provides ports follow the snapshots at a reply or the last out event.
void follow_provides_port(DisplayRun& run, const DisplayNode& node, const TrafficFlags& flags) {
    const model::ModelContext& ctx = run.ctx;
    const walk::WalkStep& hop = node.hop;
    auto parts = split_label(ctx, hop.label);
    if (!parts || flags.walk_noncompliance)
        return;
    auto p = display_port(ctx, parts->first);
    if (!p || run.core().ports[*p].direction != frontend::syntax::PortDirection::Provides)
        return;
    // An out event moves its port only when settling is on and no out event of a provides port
    // lies ahead. Without settling, later is true and the port waits for its reply. A reply moves
    // it in either case.
    const bool later =
        node.po && flags.settle ? walk::provides_out_port_ahead(ctx, run.walk.hops, node.i) : true;
    if (hop.kind.is_observable() &&
        ((label_is_provides_reply_or_out(ctx, hop.label) && !node.po) || (node.po && !later)))
        run.port_from(*p, run.after_state(node.i));
}

// R8: the last node shows the final state's ports.
void final_ports(DisplayRun& run, const TrafficFlags& flags) {
    const model::ModelCore& core = run.core();
    // After a non-compliance only the requires ports take the final state; the others keep what
    // the earlier rules left.
    for (model::PortIndex p = 0; p < core.ports.size(); ++p)
        if (!flags.walk_noncompliance ||
            core.ports[p].direction == frontend::syntax::PortDirection::Requires)
            run.port_from(p, run.walk.state);
}

// R1 to R8: the instances and ports the display shows after the hop.
void rebuild_node_state(DisplayRun& run, const DisplayNode& node, const TrafficFlags& flags) {
    // The order matters. The overrides work on the values R1 has chosen. R3 rewrites whole entries
    // of requires ports, so the rules for emissions must follow it. R6 comes after R5, so that the
    // values of an emission within a call win over those of the state the port ends in. At the
    // last hop the final state replaces what the port rules set before.
    instance_vars_at(run, node);
    apply_value_overrides(run);
    hold_requires_ports(run, node.i);
    recorded_emission_values(run, node, flags);
    if (node.hop.kind.is_queue_in())
        advance_queued_port(run, node.hop);
    // R6: a queued event sent within a call takes that emission's values.
    if (node.hop.kind.is_queue_in())
        queued_emission_in_call(run, node.i);
    follow_provides_port(run, node, flags);
    if (node.last)
        final_ports(run, flags);
}

std::vector<LocalScope> checkpoint_locals(const DisplayRun& run, const walk::WalkStep& hop) {
    std::vector<LocalScope> l;
    auto scopes = run.checkpoints.recorded_scopes.find(hop.node);
    // A hop without recorded scopes gives an empty list. Names are copied out of the text table,
    // so the result does not depend on it.
    if (scopes != run.checkpoints.recorded_scopes.end())
        for (const auto& scope : scopes->second) {
            LocalScope& out_scope = l.emplace_back();
            for (const model::Binding& b : scope)
                out_scope.emplace_back(std::string(run.core().text(b.name)), b.value);
        }
    return l;
}

// R11: the locals shown at the hop.
std::vector<LocalScope> node_locals(const DisplayRun& run, const DisplayNode& node) {
    const std::vector<walk::WalkStep>& hops = run.walk.hops;
    // With reply_only set, out events do not count, and just a later reply answers true.
    auto later_provides_in = [&](bool reply_only) {
        return std::any_of(hops.begin() + static_cast<std::ptrdiff_t>(node.i) + 1, hops.end(),
                           [&](const walk::WalkStep& h) {
                               return label_is_provides_reply_or_out(run.ctx, h.label) &&
                                      (!reply_only || !label_is_provides_out(run.ctx, h.label));
                           });
    };
    // A dispatch that still leads to a reply or an out event shows its locals even when no call is
    // open.
    if (node.hop.kind.as_dispatch() && later_provides_in(false))
        return checkpoint_locals(run, node.hop);
    if (node.hop.kind.is_observable() && run.seen_dispatch && node.po) {
        std::vector<LocalScope> locals = checkpoint_locals(run, node.hop);
        // While a reply is still to come, the first recorded scope is left out and the remaining
        // ones are shown in their order.
        if (!locals.empty() && later_provides_in(true))
            locals.erase(locals.begin());
        return locals;
    }
    if (run.open_calls > 0 || run.options.leaf_run)
        return checkpoint_locals(run, node.hop);
    return {};
}

// The working state written into the context: instances, then ports.
void write_back(DisplayRun& run) {
    model::ModelContext& ctx = run.ctx;
    // A list of another size would not fit the slot offsets, so the context then keeps its values.
    if (run.current_vars.size() == ctx.slot_values.size())
        ctx.slot_values = run.current_vars;
    for (model::PortIndex p = 0; p < run.core().ports.size() && p < ctx.port_states.size(); ++p) {
        ctx.port_states[p] = run.port_table[p].first;
        const std::span<model::ModelValue> vars = ctx.port_vars(p);
        // Copies as many values as both sides have. Where the table holds fewer, the rest of the
        // port's variables keep what the context had before.
        for (std::size_t k = 0; k < vars.size() && k < run.port_table[p].second.size(); ++k)
            vars[k] = run.port_table[p].second[k];
    }
}

// How many of the pending events the queue entries show after the hop, where the trail goes on.
std::size_t queue_entries_shown(const DisplayRun& run, const DisplayNode& node, bool mark,
                                std::size_t pending) {
    if (node.hop.kind.is_queue_in()) {
        auto parts = requires_out_label_parts(run.ctx, node.hop.label);
        const model::ModelPort* port = parts ? queue_port_named(run.ctx, parts->first) : nullptr;
        // The event that has just arrived is the newest entry, and it is held back unless the hop
        // is marked or its port is external. With three pending events two are shown, and the
        // third appears at a later hop.
        if (!mark && !(port && port->external))
            return pending == 0 ? 0 : pending - 1;
        return pending;
    }
    // An out event of a provides port shows an empty queue, though the events stay pending and can
    // appear again at the next hop.
    return label_is_provides_out(run.ctx, node.hop.label) ? 0 : pending;
}

} // namespace
} // namespace detail

std::variant<QueueTraffic, RenderFailure>
render_queue_traffic(model::ModelContext& ctx, const walk::WalkOutcome& walk,
                     const exec::StepRecorder& checkpoints, const model::StateRecord& start,
                     const QueueDisplayOptions& options, bool check_queue_order,
                     std::FILE* q_debug) {
    using namespace detail;
    const std::size_t n = walk.hops.size();
    QueueTraffic out;
    out.step_breaks.assign(n, false);
    if (n == 0)
        return out;
    // The second ctx is copied into the scratch context, so that reading a snapshot does not
    // disturb the context being displayed. The other arguments are held by reference.
    DisplayRun run{ctx, walk, checkpoints, options, ctx, {}, {}, {}, {}, false, 0};
    start_display(run, start);
    TrafficFlags flags = traffic_flags(walk, options, check_queue_order);
    flags.has_queue_nodes = flags.has_queue_nodes || !options.queued_at_start.empty();
    QueueOrder order;
    order.shown = options.queued_at_start;
    // An event queued before the walk is both pending and shown. Its delivery label is therefore
    // recognised as a repeat and not queued a second time.
    for (const walk::PortEvent& pair : options.queued_at_start)
        order.pending.emplace_back(pair.port, pair.event);
    PendingEvents& pending = order.pending;
    out.shown_before.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const DisplayNode node = display_node(ctx, walk, i);
        // Set before the rules run, so the first dispatch already counts at its own hop.
        if (node.hop.kind.as_dispatch())
            run.seen_dispatch = true;
        if (check_queue_order) {
            std::variant<bool, RenderFailure> tracked =
                track_queue_order(ctx, walk, i, order, q_debug);
            // The failure is returned at once, and the states collected so far are dropped with
            // it.
            if (RenderFailure* failure = std::get_if<RenderFailure>(&tracked))
                return std::move(*failure);
            out.shown_before[i] = std::get<bool>(tracked);
        }
        rebuild_node_state(run, node, flags);
        // R9: what the port's interface transition held at this out event or reply.
        const std::optional<PortFrontValues> front = reply_values(run, i, node.po, node.ro);
        // R10: open calls, counted around the locals shown.
        const int sign = provides_event_sign(ctx, node.hop.label);
        // Raised before the locals are chosen and lowered after the state is taken, so both the
        // call and its reply show locals. For a call followed by its reply the count is 1 at both
        // hops and 0 afterwards.
        if (sign == 1)
            ++run.open_calls;
        const std::vector<LocalScope> locals = node_locals(run, node);
        const bool mark = check_queue_order && node.hop.kind.is_queue_in() &&
                          step_break_mark(ctx, walk, i, options);
        out.step_breaks[i] = mark;
        // visible_state is given the context and not the run, so the working state must be in it
        // by then.
        write_back(run);
        if (flags.has_queue_nodes) {
            std::size_t shown = queue_entries_shown(run, node, mark, pending.size());
            // Where the trail ends, every pending event shows: no later state line would show
            // the ones that arrived last.
            if (options.whole_queue_at_end && node.last && shown < pending.size()) {
                shown = pending.size();
                out.whole_queue_shown = true;
            }
            // Takes the oldest entries first, so what is held back is the end of the queue. With
            // no queue hops and nothing queued at the start, the context's entries are left alone.
            set_slot_name_pairs(ctx, std::span(pending).first(shown));
        }
        out.visible_states.push_back(visible_state(ctx, locals, front ? &*front : nullptr));
        if (sign == -1)
            --run.open_calls;
    }
    // True when events are pending beyond those already shown: two pending and one shown give
    // true, one and one give false. It must be computed before the next line moves the list away.
    out.queue_pending = pending.size() > order.shown.size();
    out.shown_left = std::move(order.shown);
    return out;
}

} // namespace corvane::replay::engine

#include "replay/cascade/detail/passthrough.h"
#include "replay/cascade/detail/reproject.h"

#include "compose/outer_interfaces.h"
#include "lib/debug_text.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/iface_lts.h"
#include "replay/labels.h"
#include "replay/lifelines.h"
#include "replay/verdicts.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::replay::cascade {

namespace detail {

// An outer provides port bound straight to a component without behaviour, walked through its
// interface's graph: the nodes the trail may have led to (more than one where the interface is
// nondeterministic), and the automaton state the state lines show.
struct PassthroughPort {
    // What an edge of the port's graph is to the trail: the call, an out event, the reply, a
    // modal or flush step (taken without a trail entry), or a verdict.
    enum class EdgeKind : std::uint8_t { Call, Out, Reply, Modal, Flush, Verdict };

    const compose::OuterInterface* iface = nullptr;
    std::vector<EdgeKind> kinds;                  // by transition
    std::vector<std::vector<std::uint32_t>> from; // transitions by source node, in order
    std::vector<std::uint64_t> nodes{0};
    std::uint32_t shown = 0;
    // The flush just taken without a trail entry, which a trail may still name.
    std::optional<lts::LabelId> flushed;

    bool idle(std::uint64_t node) const { return iface->graph.end_states.contains(node); }
    const lts::Transition& edge(std::uint32_t t) const { return iface->graph.transitions[t]; }
};

} // namespace detail

using detail::PassthroughPort;

namespace {

using EdgeKind = PassthroughPort::EdgeKind;

// What a port event is to the trail, by the hop kind the product step and the replay share: an
// event declared in is the call, one declared out an out event, any other word the reply.
EdgeKind port_edge_kind(HopKind hop) {
    switch (hop) {
    case HopKind::ProvidesIn:
    case HopKind::RequiresCallOut:
        return EdgeKind::Call;
    case HopKind::ProvidesOut:
    case HopKind::RequiresOut:
        return EdgeKind::Out;
    case HopKind::ProvidesReply:
    case HopKind::RequiresReturn:
    case HopKind::Other:
        break;
    }
    return EdgeKind::Reply;
}

PassthroughPort walk_of(const model::ModelContext& ctx, const compose::OuterInterface& iface) {
    PassthroughPort p;
    p.iface = &iface;
    const model::ModelPort& port = ctx.model().ports.at(iface.index);
    p.from.resize(iface.graph.num_states);
    for (std::uint32_t t = 0; t < iface.graph.transitions.size(); ++t) {
        const lts::Transition& tr = iface.graph.transitions[t];
        p.from.at(tr.source).push_back(t);
        const std::string_view text = lts::label_text(tr.label);
        EdgeKind kind = EdgeKind::Verdict;
        if (text.starts_with(iface.port) && text.size() > iface.port.size() &&
            text[iface.port.size()] == '.') {
            const std::string_view event = text.substr(iface.port.size() + 1);
            if (lts::is_modal_event(event))
                kind = EdgeKind::Modal;
            else if (event == lts::text::flush)
                kind = EdgeKind::Flush;
            else
                kind = port_edge_kind(port_hop_kind(port, event));
        }
        p.kinds.push_back(kind);
    }
    return p;
}

// The nodes a port's next trail entry may start from: where it stands, and past a modal step,
// which the trail need not name.
std::vector<std::uint64_t> start_nodes(const PassthroughPort& p) {
    std::vector<std::uint64_t> out = p.nodes;
    for (std::uint64_t n : p.nodes)
        if (p.idle(n))
            for (std::uint32_t t : p.from[n])
                if (p.kinds[t] == EdgeKind::Modal &&
                    std::find(out.begin(), out.end(), p.edge(t).target) == out.end())
                    out.push_back(p.edge(t).target);
    return out;
}

bool all_edges_are(const PassthroughPort& p, const std::vector<std::uint64_t>& nodes,
                   EdgeKind kind) {
    return !nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [&](std::uint64_t n) {
        return !p.from[n].empty() &&
               std::all_of(p.from[n].begin(), p.from[n].end(),
                           [&](std::uint32_t t) { return p.kinds[t] == kind; });
    });
}

std::vector<StateEntry> passthrough_state_entries(const model::ModelContext& ctx,
                                                  const std::vector<PassthroughPort>& ports) {
    auto vars = [&](const PassthroughPort& p) {
        return detail::format_token_list(ctx,
                                         model::iface_state_vars(*p.iface->automaton, p.shown));
    };
    std::vector<StateEntry> out;
    for (const PassthroughPort& p : ports)
        out.push_back({{p.iface->port}, vars(p)});
    for (const PassthroughPort& p : ports) {
        std::vector<std::string> path{"sut"};
        for (std::size_t at = 0, dot = 0; dot != std::string::npos; at = dot + 1) {
            dot = p.iface->far_instance.find('.', at);
            path.push_back(p.iface->far_instance.substr(at, dot - at));
        }
        path.push_back(p.iface->far_port);
        out.push_back({std::move(path), vars(p)});
    }
    return out;
}

// Where the interface makes the call illegal: the arm that says so (as a component providing the
// port reports it), else the system, when no arm takes the call.
frontend::syntax::SrcLoc illegal_location(const model::ModelContext& ctx, const PassthroughPort& p,
                                          std::string_view event) {
    const model::ModelCore& core = ctx.model();
    const model::InterfaceLts& automaton = *p.iface->automaton;
    if (auto id = core.pool->find(event))
        for (const model::IfaceTransition& t :
             model::iface_transitions_on_event(automaton, p.shown, *id))
            if (t.illegal)
                for (model::LocRef r : {t.loc, t.illegal_loc})
                    if (const frontend::syntax::SrcLoc* loc = automaton.location(r))
                        return *loc;
    return core.model_decl.loc;
}

} // namespace

RenderFailure detail::passthrough_refusal(std::string_view label) {
    return render_failure_from_string(
        fmt::format("trace event {} not reachable in this RTC (mid-RTC split or off-LTS)",
                    lib::debug_quoted(label)));
}

detail::PassthroughPorts::PassthroughPorts(const model::ModelContext& system,
                                           std::span<const compose::OuterInterface> ifaces)
    : system_(&system) {
    for (const compose::OuterInterface& iface : ifaces)
        ports_.push_back(walk_of(system, iface));
}

detail::PassthroughPorts::~PassthroughPorts() = default;
detail::PassthroughPorts::PassthroughPorts(detail::PassthroughPorts&&) noexcept = default;
detail::PassthroughPorts&
detail::PassthroughPorts::operator=(detail::PassthroughPorts&&) noexcept = default;

bool detail::PassthroughPorts::has(std::string_view port) const {
    return std::any_of(ports_.begin(), ports_.end(),
                       [&](const PassthroughPort& p) { return p.iface->port == port; });
}

std::vector<StateEntry> detail::PassthroughPorts::entries() const {
    return passthrough_state_entries(*system_, ports_);
}

detail::PassthroughPorts::Took
detail::PassthroughPorts::take(const std::string& t, std::string_view port, std::string_view event,
                               RenderedStep& open, std::string& line) {
    const model::ModelContext& system = *system_;
    const model::ModelCore& core = system.model();
    std::size_t at = 0;
    while (at < ports_.size() && ports_[at].iface->port != port)
        ++at;
    if (at == ports_.size() || (running() && running_ != at))
        return Took::Refused;
    PassthroughPort& p = ports_[at];
    const lts::LabelId label = lts::intern_label(t);
    std::vector<std::uint64_t> next;
    std::optional<EdgeKind> kind;
    for (std::uint64_t n : start_nodes(p))
        for (std::uint32_t e : p.from[n])
            if (lts::plain_label(p.edge(e).label) == label) {
                kind = p.kinds[e];
                if (std::find(next.begin(), next.end(), p.edge(e).target) == next.end())
                    next.push_back(p.edge(e).target);
            }
    if (!kind) {
        // A flush taken on the way back to idle, named by the trail after all.
        if (p.flushed && lts::plain_label(*p.flushed) == label) {
            p.flushed.reset();
            return Took::Passed;
        }
        return Took::Refused;
    }
    // A flush may be named only right after the step it ends.
    for (PassthroughPort& q : ports_)
        q.flushed.reset();
    p.nodes = std::move(next);
    running_ = at;
    const std::string a =
        fmt::format("<external>.sut.{}.{}.{}", p.iface->far_instance, p.iface->far_port, event);
    const std::string b = fmt::format("<external>.{}.{}", port, event);
    switch (*kind) {
    case EdgeKind::Call:
        open.lines.push_back(StepLine::line(StepLineKind::ForwardFrom, b));
        open.lines.push_back(StepLine::line(StepLineKind::ForwardTo, a));
        open.trail.push_back(t);
        if (!all_edges_are(p, p.nodes, EdgeKind::Verdict))
            open.lines.push_back(StepLine::state_line(entries()));
        break;
    case EdgeKind::Out:
    case EdgeKind::Reply:
        open.lines.push_back(StepLine::line(StepLineKind::BackFrom, a));
        open.lines.push_back(StepLine::line(StepLineKind::BackTo, b));
        open.trail.push_back(t);
        break;
    case EdgeKind::Modal:
    case EdgeKind::Flush:
    case EdgeKind::Verdict:
        break;
    }
    if (all_edges_are(p, p.nodes, EdgeKind::Verdict)) {
        // The interface does not go on from here (it refuses the call, or a value leaves its
        // range): the replay ends with that verdict, whatever the trail holds after it.
        const bool range = lts::label_text(p.edge(p.from[p.nodes.front()].front()).label) ==
                           lts::text::range_error;
        const std::string name = range ? "range-error" : "illegal";
        line = model::error_line_text(range ? core.model_decl.loc : illegal_location(system, p, event), name);
        const std::string_view verdict = range ? lts::text::range_error : lts::text::illegal;
        open.lines.push_back(StepLine::line(StepLineKind::Text, std::string(verdict)));
        open.trail.emplace_back(verdict);
        open.state = entries();
        open.lines.push_back(StepLine::state_line(open.state));
        open.note = line;
        return Took::Verdict;
    }
    // A step that has sent its last out event flushes back to idle without a trail entry.
    if (all_edges_are(p, p.nodes, EdgeKind::Flush)) {
        p.flushed = p.edge(p.from[p.nodes.front()].front()).label;
        std::vector<std::uint64_t> idle;
        for (std::uint64_t n : p.nodes)
            for (std::uint32_t e : p.from[n])
                if (std::find(idle.begin(), idle.end(), p.edge(e).target) == idle.end())
                    idle.push_back(p.edge(e).target);
        p.nodes = std::move(idle);
    }
    if (std::all_of(p.nodes.begin(), p.nodes.end(), [&](std::uint64_t n) { return p.idle(n); })) {
        p.shown = static_cast<std::uint32_t>(p.nodes.front());
        running_ = kIdle;
        return Took::Closed;
    }
    return Took::Open;
}

std::vector<std::string> detail::PassthroughPorts::eligible() const {
    // The visible steps of the running port, else of every port.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (running() && running_ != i)
            continue;
        const PassthroughPort& p = ports_[i];
        for (std::uint64_t n : start_nodes(p))
            for (std::uint32_t e : p.from[n]) {
                const EdgeKind kind = p.kinds[e];
                if (kind != EdgeKind::Call && kind != EdgeKind::Out && kind != EdgeKind::Reply)
                    continue;
                if (all_edges_are(p, {p.edge(e).target}, EdgeKind::Verdict))
                    continue;
                std::string text(lts::label_text(p.edge(e).label));
                if (std::find(out.begin(), out.end(), text) == out.end())
                    out.push_back(std::move(text));
            }
    }
    return out;
}

engine::ReplayResult detail::reproject_foreign_passthrough(const model::ModelContext& system,
                                                           std::span<const std::string> trace) {
    const model::ModelCore& core = system.model();
    if (!core.is_system ||
        !std::holds_alternative<frontend::syntax::SystemBody>(core.model_decl.body.kind))
        return render_failure_from_str("not a system / no behavioural leaves (M4, §4.7)");
    auto found = compose::outer_interfaces(system);
    if (const auto* why = std::get_if<std::string>(&found))
        return render_failure_from_string("foreign passthrough: " + *why);
    const std::vector<compose::OuterInterface>& ifaces = std::get<0>(found);
    detail::PassthroughPorts ports(system, ifaces);

    RenderedTrace out;
    out.header = trace_lifelines(system);
    out.start_state = ports.entries();
    out.labels = port_event_labels(system);

    RenderedStep open;
    auto close = [&] {
        if (!open.lines.empty()) {
            std::vector<StateEntry> state = ports.entries();
            open.lines.push_back(StepLine::state_line(state));
            open.state = std::move(state);
            out.steps.push_back(std::move(open));
        }
        open = {};
    };
    for (const std::string& t : trace) {
        const auto split = split_label(system, t);
        if (!split)
            return is_transition_error_label(t) || is_verdict_label(t)
                       ? detail::passthrough_refusal(t)
                       : render_failure_from_string(fmt::format(
                             "foreign passthrough: unparseable token {}", lib::debug_quoted(t)));
        const auto [port, event] = *split;
        if (!ports.has(port))
            return render_failure_from_string(fmt::format(
                "foreign passthrough: token {} not on an outer port", lib::debug_quoted(t)));
        std::string line;
        switch (ports.take(t, port, event, open, line)) {
        case detail::PassthroughPorts::Took::Refused:
            return detail::passthrough_refusal(t);
        case detail::PassthroughPorts::Took::Verdict:
            out.steps.push_back(std::move(open));
            out.diagnostics.push_back(line);
            return out;
        case detail::PassthroughPorts::Took::Closed:
            close();
            break;
        case detail::PassthroughPorts::Took::Open:
        case detail::PassthroughPorts::Took::Passed:
            break;
        }
    }
    close();
    out.eligible = ports.eligible();
    return out;
}

} // namespace corvane::replay::cascade

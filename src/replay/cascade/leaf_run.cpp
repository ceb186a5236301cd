#include "replay/cascade/detail/leaf_run.h"

#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "lts/labels.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/cascade/detail/arm_matching.h"
#include "replay/cascade/detail/cascade_helpers.h"
#include "replay/cascade/detail/leaf_checks.h"
#include "replay/labels.h"
#include "replay/walk/edge_tests.h"
#include "replay/walk/walk_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

namespace corvane::replay::cascade::detail {

namespace {

using RunResult = std::variant<LeafRtcOutcome, RenderFailure>;

constexpr std::string_view choice_kind_text = "leaf observable-choice";

// The shared state of one leaf run and of all the arms it runs.
class LeafRunner {
  public:
    LeafRunner(CascadeState& state, const LeafRtcParams& params)
        : state_(state), p_(params), ctx_(leaf_model(state, params.leaf)) {}

    RunResult run(LeafRtcWalk walk);

  private:
    static const model::ModelContext& leaf_model(const CascadeState& state,
                                                 const std::string& leaf) {
        const auto it = state.leaf_contexts.find(leaf);
        CRV_ASSERT(it != state.leaf_contexts.end(), "no entry found for key: {}", leaf);
        return it->second;
    }

    const model::StateRecord& at(walk::NodeId node, const LeafRtcWalk& walk) const {
        return walk::node_snapshot(p_.lts, p_.state_overrides, node, walk.state);
    }
    bool stable(walk::NodeId node) const { return p_.lts.snapshots.contains(node); }
    // The events waiting in the leaf's port queues in `record` (none in one that holds no
    // state of the leaf's).
    std::size_t queued_events(const model::StateRecord& record) const {
        std::vector<std::uint32_t> offsets;
        if (!model::variable_offsets(ctx_.model(), record.view(), offsets))
            return 0;
        std::size_t n = 0;
        for (const model::PortQueue& q : model::decode_state(ctx_.model(), record.view()).queues)
            n += q.entries.size();
        return n;
    }
    // The events waiting in the queues of the leaf's external ports that another leaf serves
    // (the ports that lead out of the leaves are in the port map).
    std::size_t served_queue_events(const model::StateRecord& record) const {
        std::vector<std::uint32_t> offsets;
        if (!model::variable_offsets(ctx_.model(), record.view(), offsets))
            return 0;
        std::size_t n = 0;
        for (const model::PortQueue& q : model::decode_state(ctx_.model(), record.view()).queues)
            for (const model::QueueEntry& entry : q.entries)
                n += served_external(ctx_.model().text(entry.port)) ? 1 : 0;
        return n;
    }
    bool served_external(std::string_view port) const {
        for (const model::ModelPort& p : ctx_.model().ports)
            if (p.external && p.name == port)
                return !p_.port_map.contains(p.name);
        return false;
    }
    // A plain silent step at rest that is the own step of an external port another leaf serves:
    // it puts events into that port's queue as the interface allows. That leaf sends what its
    // own run sends, and the cascade hands it over: the leaf never takes such a step by itself.
    // Where it leads to a stable node the queues tell the port; where it overflows at once, a
    // leaf whose external ports all lie among the leaves has no other such step.
    bool served_port_step(std::uint32_t e, const LeafRtcWalk& walk) const {
        if (p_.edges.facts(e).cls != lts::LabelClass::Tau || !walk.chain.empty() ||
            !stable(walk.node))
            return false;
        const walk::NodeId target = p_.edges.edge(e).target;
        if (stable(target))
            return served_queue_events(at(target, walk)) > served_queue_events(at(walk.node, walk));
        bool served = false;
        for (const model::ModelPort& p : ctx_.model().ports)
            if (p.external) {
                if (p_.port_map.contains(p.name))
                    return false;
                served = true;
            }
        return served;
    }
    // The run reads entry `i` of the leaf's part of the trace, or the part's end, which is the
    // trace's own.
    void read_leaf_trace(std::uint64_t i) const {
        note_trace_read(state_, i < p_.trace_positions.size() ? p_.trace_positions[i]
                                                              : state_.trace.size());
    }
    // The run reads the next hops up to hop `i` (all of them, and whether the trace ends after
    // them, without one).
    void read_next_hops(TraceDistance i) const {
        const std::uint64_t n = p_.next_hops.size();
        if (i != no_distance)
            note_trace_read(state_, p_.next_hops_from + i);
        else if (n < leaf_rtc_next_hops)
            note_trace_read(state_, state_.trace.size());
        else
            note_trace_read(state_, p_.next_hops_from + n - 1);
    }
    // A label on a port the leaf's part of the trace shows.
    bool on_mapped_port(std::string_view label) const {
        const std::size_t dot = label.find('.');
        return dot != std::string_view::npos &&
               p_.port_map.contains(std::string(label.substr(0, dot)));
    }
    HopKind hop_kind(std::string_view label) const {
        const auto parts = split_at_first_dot(label);
        return parts ? classify_hop(ctx_, parts->first, parts->second) : HopKind::Other;
    }
    bool is_requires_return(std::string_view label) const {
        return split_at_first_dot(label) && hop_kind(label) == HopKind::RequiresReturn;
    }
    // The port bound to another leaf on which every candidate is an event that leaf gives (a
    // reply to the leaf's call, or an out event sent into its queue during the call): the leaf
    // waits for it. None at the start of a run, whose opener is the event given.
    std::optional<std::string> peer_port(const LeafRtcWalk& walk,
                                         std::span<const std::uint32_t> cands) const {
        if (walk.chain.empty() || cands.empty())
            return std::nullopt;
        std::optional<std::string_view> port;
        for (const std::uint32_t e : cands) {
            const std::string_view label = p_.edges.text(e);
            const auto parts = split_at_first_dot(label);
            if (!parts)
                return std::nullopt;
            const HopKind kind = classify_hop(ctx_, parts->first, parts->second);
            if (kind != HopKind::RequiresReturn && kind != HopKind::RequiresOut)
                return std::nullopt;
            if (port && *port != parts->first)
                return std::nullopt;
            port = parts->first;
        }
        const auto route = state_.routes.find(RouteKey{p_.leaf, std::string(*port)});
        if (route == state_.routes.end() || !route->second.leaf())
            return std::nullopt;
        return std::string(*port);
    }
    std::FILE* debug_out() const {
        return state_.driver.options.debug_out ? state_.driver.options.debug_out : stderr;
    }

    // The silent step into the handler of the first event of a group the environment sent on
    // its own: that event leaves the queue there, with no step of its own in the graph.
    void group_entry(LeafRtcWalk& walk) const;
    std::optional<std::uint32_t> owed_reply(const LeafRtcWalk& walk) const;
    LeafRtcOutcome complete(LeafRtcWalk& walk) const;
    std::optional<RenderFailure> take_observable(LeafRtcWalk& walk, std::uint32_t e,
                                                 bool strict) const;
    std::vector<std::uint32_t> candidates(const LeafRtcWalk& walk) const;
    // The chosen candidate; none when the candidates make an observable choice.
    std::optional<std::uint32_t> tie_break(LeafRtcWalk& walk,
                                           std::span<const std::uint32_t> cands) const;
    ReturnChoice return_choice(std::string_view port, const LeafRtcWalk& walk) const;
    std::variant<std::uint32_t, RenderFailure> dispatch_edge(const LeafRtcWalk& walk,
                                                             const walk::PortEvent& dispatch) const;
    // The verdict of a dispatch node that no silent step leaves: the queued event has no
    // handler there.
    std::optional<std::string_view> unhandled_dispatch(const LeafRtcWalk& walk) const;
    bool own_verdict(const LeafRtcWalk& walk, std::string_view label) const;
    LeafRtcOutcome verdict_at(LeafRtcWalk& walk, std::string_view label) const;
    // The run overflows a queue where it stands: the LTS goes on with the event that did not
    // fit only to show it.
    std::optional<LeafRtcOutcome> queue_overflow(LeafRtcWalk& walk) const;
    // An external port's own step inside the run that overflows its queue, once the trace shows
    // nothing more of the leaf: nothing holds the run from it (a replay of the leaf alone ends
    // there too).
    std::optional<LeafRtcOutcome> overflow_ahead(LeafRtcWalk& walk) const;
    // Where the trail claims a livelock: internal steps of the leaf's own (an external port's
    // steps that send nothing, calls on the system's requires ports) lead round a loop from
    // where the run stands, once the trace shows nothing more of the leaf. The run may go round
    // it for ever without the environment.
    std::optional<LeafRtcOutcome> claimed_loop_ahead(LeafRtcWalk& walk) const;
    // A step the system takes without its environment's say: a silent one, or the leaf's call
    // on one of the system's requires ports and what answers it.
    bool internal_step(std::uint32_t e) const {
        if (p_.edges.facts(e).cls == lts::LabelClass::Tau)
            return true;
        const std::optional<std::string> shown = trace_side_label(p_.port_map, p_.edges.text(e));
        return shown && on_system_requires_port(*shown);
    }
    // Entries of the trace past the leaf's own part that no run has taken yet: other leaves'
    // steps still to come.
    bool others_to_come() const {
        const std::uint64_t after_own =
            p_.trace_positions.empty() ? 0 : p_.trace_positions.back() + 1;
        return trace_has(state_, std::max(state_.cursor, after_own));
    }
    RunResult verdict_or_stuck(LeafRtcWalk& walk) const;
    // The silent step a device on an external port (one that leads out of the leaves) takes
    // where the run stands: it puts one event into that port's queue. None when there is none.
    std::optional<std::pair<std::uint32_t, std::string>> device_step(const LeafRtcWalk& walk) const;
    // Edge `e` from where the run stands is a device's step: one that queues its event, or one
    // into its full queue's overflow.
    bool device_edge(const LeafRtcWalk& walk, std::uint32_t e) const;
    // A run that stands where a device may send: first without the device's step; where that
    // way does not follow the trace, with it.
    std::optional<RunResult> around_device_step(LeafRtcWalk& walk);
    RunResult resolve_choice(LeafRtcWalk& walk, std::vector<std::uint32_t> cands);
    // The walk stops where it waits for the peer on `port`.
    LeafRtcOutcome waits(LeafRtcWalk& walk, std::string port) const;
    // A run that comes back to where it stood since it last took an entry of the trace goes
    // round that loop for ever once the trace has ended: it is followed once round and on to
    // the loop's next label the trace would show, and left open there (an open session shows
    // that much; a plain replay shows nothing past its trail). Whether the run has come back,
    // and then whether the loop shows a label the trace would show.
    std::optional<bool> comes_back_round_a_loop(LeafRtcWalk& walk) const;
    // The states of the leaves but this one, as a `PastPlace` keeps them.
    std::uint64_t other_leaf_states() const;
    // A label of the system's trace on an outer port of this leaf's.
    bool on_own_outer_port(std::string_view label) const {
        const auto parts = split_at_first_dot(label);
        return parts && std::any_of(p_.port_map.begin(), p_.port_map.end(),
                                    [&](const auto& p) { return p.second == parts->first; });
    }
    // A label of the system's trace on one of its requires ports: a step that, repeated for ever
    // without the environment's other events, is a livelock.
    bool on_system_requires_port(std::string_view label) const {
        const auto parts = split_at_first_dot(label);
        if (!parts)
            return false;
        const model::ModelPort* port = detail::bound_leaf_port(
            state_.leaf_contexts, state_.outer_ports, std::string(parts->first));
        return port && port->direction == frontend::syntax::PortDirection::Requires;
    }
    // The open end before those of `cands` that the trace would show; none when it shows none.
    std::optional<LeafRtcOutcome> open_before(const LeafRtcWalk& walk,
                                              std::span<const std::uint32_t> cands) const;
    // Arms that agree on the trace and part past it (on to different verdicts, too): the first
    // label past the trace that they share (a plain replay shows nothing past it), or, in an
    // open session, where they part: the environment's to decide, left open with what each arm
    // would do next. None when the arms part on a step the trace would not show.
    // With `environment_parts`, only where they part on what the environment gives (before a
    // verdict one arm reaches: the environment may not lead there).
    std::optional<LeafRtcOutcome> open_where_arms_part(const std::vector<LeafRtcOutcome>& kept,
                                                       bool environment_parts) const;
    // What the environment gives the leaf on a port the trace shows: a call on a provides port,
    // a reply or an out event on a requires port.
    bool environment_gives(std::string_view label) const {
        if (!on_mapped_port(label))
            return false;
        const HopKind kind = hop_kind(label);
        return kind == HopKind::ProvidesIn || kind == HopKind::RequiresReturn ||
               kind == HopKind::RequiresOut;
    }
    // What the arms of a choice (`arms` of them; their outcomes `kept`, `hard` when one failed
    // outside a run) come to.
    RunResult settle(std::vector<LeafRtcOutcome> kept, bool hard, std::size_t arms,
                     std::optional<LeafRtcOutcome> lookahead);
    // The system trace holds an event from the cursor on that the arm `o` did not take (modal
    // and flush steps aside, which no run takes).
    bool trace_goes_on_past(const LeafRtcOutcome& o) const;
    // The trail claims the verdict `o` reaches, right where `o` reaches it.
    bool claims_here(const LeafRtcOutcome& o) const;

  public:
    RunResult resume(std::span<const LeafRtcWalk> waiting, std::string_view label);

  private:
    bool lookahead_allowed(const LeafRtcWalk& walk, std::span<const std::uint32_t> cands) const;
    RenderFailure budget_failure() const {
        return render_failure_from_string(fmt::format(
            "multi-leaf: leaf RTC choice budget exceeded ({} arms)", leaf_rtc_arm_budget));
    }

    CascadeState& state_;
    const LeafRtcParams& p_;
    const model::ModelContext& ctx_;
    std::uint64_t arms_ = 0;
    bool exhausted_ = false;
};

std::optional<std::uint32_t> LeafRunner::owed_reply(const LeafRtcWalk& walk) const {
    const auto opener = split_at_first_dot(p_.opener);
    if (!opener || classify_hop(ctx_, opener->first, opener->second) != HopKind::ProvidesIn)
        return std::nullopt;
    const auto reply_on_port = [&](std::string_view label) {
        const auto parts = split_at_first_dot(label);
        return parts && parts->first == opener->first &&
               classify_hop(ctx_, parts->first, parts->second) == HopKind::ProvidesReply;
    };
    for (const RtcStep& step : walk.chain)
        if (reply_on_port(step.label))
            return std::nullopt;
    for (const std::uint32_t e : p_.edges.out(walk.node))
        if (reply_on_port(p_.edges.text(e)))
            return e;
    return std::nullopt;
}

LeafRtcOutcome LeafRunner::complete(LeafRtcWalk& walk) const {
    LeafRtcOutcome out;
    out.chain = std::move(walk.chain);
    out.positions = std::move(walk.positions);
    // The graph's own record of the stable node: the overrides are states inside a run.
    out.state = p_.lts.snapshots.at(walk.node);
    out.choices = std::move(walk.choices);
    out.modal_start = walk.modal_start;
    out.queue_activity = walk.queue_activity;
    return out;
}

std::optional<RenderFailure> LeafRunner::take_observable(LeafRtcWalk& walk, std::uint32_t e,
                                                         bool strict) const {
    const lts::Transition& t = p_.edges.edge(e);
    const std::string_view label = p_.edges.text(e);
    walk.state = at(t.target, walk);
    walk::StepKind kind = walk::StepKind::observable();
    if (requires_out_label_parts(ctx_, label)) {
        kind = walk::StepKind::queue_in();
        walk.queue_activity = true;
    }
    const std::uint64_t before = walk.pconsumed;
    if (on_mapped_port(label))
        read_leaf_trace(walk.pconsumed);
    if (auto failure = leaf_arm_off_trace(p_.port_map, p_.trace, walk.pconsumed, strict, label))
        return failure;
    walk.chain.push_back(RtcStep{std::string(label), walk.state, std::move(kind), t.target, false});
    walk.positions.push_back(
        walk.pconsumed != before ? std::optional(static_cast<std::int64_t>(before)) : std::nullopt);
    // A step that takes an entry of the trace moves the run on: what it stood at before cannot
    // come back unread.
    if (walk.pconsumed != before && before < p_.trace.size())
        walk.past_trace.clear();
    walk.node = t.target;
    walk.visited.clear();
    return std::nullopt;
}

std::vector<std::uint32_t> LeafRunner::candidates(const LeafRtcWalk& walk) const {
    const bool opener_only = walk.chain.empty() && !p_.opener.starts_with(lts::text::defer);
    std::vector<std::uint32_t> out;
    for (const std::uint32_t e : p_.edges.out(walk.node)) {
        // Plain by the label's text, whatever class the edge was given.
        if (!walk::edge_facts(p_.edges.plain_id(e)).plain)
            continue;
        if (opener_only && p_.edges.text(e) != p_.opener)
            continue;
        out.push_back(e);
    }
    return out;
}

ReturnChoice LeafRunner::return_choice(std::string_view port, const LeafRtcWalk& walk) const {
    ReturnChoice choice{p_.leaf, std::string(port), {}};
    const model::ModelCore& core = ctx_.model();
    const auto it = core.port_index.find(port);
    if (it == core.port_index.end())
        return choice;
    const model::PortIndex index = it->second;
    CRV_ASSERT(index < core.ports.size(), "port index {} beyond {} ports", index,
               core.ports.size());
    const model::DecodedState decoded = model::decode_state(core, walk.state.view());
    const model::ModelPort& mp = core.ports[index];
    if (index >= decoded.port_states.size() || !mp.automaton)
        return choice;
    const auto s = static_cast<std::uint32_t>(decoded.port_states[index]);
    static_cast<void>(mp.automaton->checked_state(s)); // a state beyond it is an internal error
    const std::span<const model::ModelValue> values = mp.automaton->vars(s);
    for (std::size_t i = 0; i < values.size(); ++i)
        choice.bindings.emplace_back(
            StateBinding{std::string(core.text(mp.automaton->var_names[i])),
                         value_display_text(ctx_, values[i])});
    return choice;
}

std::optional<std::uint32_t> LeafRunner::tie_break(LeafRtcWalk& walk,
                                                   std::span<const std::uint32_t> cands) const {
    // The label the trace shows next.
    read_leaf_trace(walk.pconsumed);
    if (walk.pconsumed < p_.trace.size()) {
        const std::vector<std::uint32_t> exact =
            edges_matching_trace_label(p_.edges, cands, p_.port_map, p_.trace[walk.pconsumed]);
        if (exact.size() == 1)
            return exact.front();
    }
    // The label the trace shows soonest; distances decide only once a candidate that is no
    // requires reply shows in the trace at all.
    const std::size_t from = std::min<std::size_t>(walk.pconsumed, p_.trace.size());
    const DistanceContext dc{p_.pending_event, p_.port_map,
                             std::span<const std::string>(p_.trace).subspan(from), p_.next_hops};
    const auto distance = [&](std::uint32_t e) {
        const std::string_view label = p_.edges.text(e);
        const TraceDistance d = trace_distance(dc, label);
        // A mapped port's distance reads the leaf's part up to the label found, or to its end;
        // another port's the next hops.
        if (on_mapped_port(label))
            read_leaf_trace(d == no_distance ? p_.trace.size() : from + d);
        else if (label.find('.') != std::string_view::npos)
            read_next_hops(d);
        return d;
    };
    bool qualifies = false;
    for (const std::uint32_t e : cands)
        if (!is_requires_return(p_.edges.text(e)) && distance(e) != no_distance) {
            qualifies = true;
            break;
        }
    if (qualifies) {
        std::vector<TraceDistance> d;
        for (const std::uint32_t e : cands)
            d.push_back(distance(e));
        const TraceDistance best = *std::min_element(d.begin(), d.end());
        if (std::count(d.begin(), d.end(), best) != 1)
            return std::nullopt;
        return cands[static_cast<std::size_t>(std::find(d.begin(), d.end(), best) - d.begin())];
    }
    // One reply the trace cannot show: taken, and remembered as chosen without evidence. Not
    // where the trace is used up and the environment may send an out event instead: that
    // choice is the environment's, left open.
    std::vector<std::uint32_t> returns;
    for (const std::uint32_t e : cands)
        if (is_requires_return(p_.edges.text(e)))
            returns.push_back(e);
    if (returns.size() != 1)
        return std::nullopt;
    if (walk.pconsumed >= p_.trace.size() &&
        std::any_of(cands.begin(), cands.end(), [&](std::uint32_t e) {
            return e != returns.front() && on_mapped_port(p_.edges.text(e));
        }))
        return std::nullopt;
    const std::string_view label = p_.edges.text(returns.front());
    walk.choices.push_back(return_choice(split_at_first_dot(label)->first, walk));
    return returns.front();
}

std::variant<std::uint32_t, RenderFailure>
LeafRunner::dispatch_edge(const LeafRtcWalk& walk, const walk::PortEvent& dispatch) const {
    std::vector<std::uint32_t> silent;
    for (const std::uint32_t e : p_.edges.out(walk.node))
        if (p_.edges.facts(e).silent)
            silent.push_back(e);
    if (silent.size() >= 2)
        std::erase_if(silent, [&](std::uint32_t e) { return p_.edges.facts(e).modal; });
    // An external port's own step beside the dispatch puts an event into the queue instead of
    // taking one out: the dispatch is the other edge.
    if (silent.size() >= 2) {
        const std::size_t here = queued_events(at(walk.node, walk));
        std::erase_if(silent, [&](std::uint32_t e) {
            return queued_events(at(p_.edges.edge(e).target, walk)) > here;
        });
    }
    if (silent.size() == 1)
        return silent.front();
    if (state_.driver.options.obs_debug) {
        std::FILE* out = debug_out();
        lib::print_stderr(out, "[disp] {} dispatch {}.{} at node {} hops={} pconsumed={}; edges:\n",
                          p_.leaf, dispatch.port, dispatch.event, walk.node, walk.chain.size(),
                          walk.pconsumed);
        for (const std::uint32_t e : p_.edges.out(walk.node))
            lib::print_stderr(out, "[disp]   --{}--> {} kind={}\n", p_.edges.text(e),
                              p_.edges.edge(e).target, lts::debug_name(p_.edges.facts(e).cls));
    }
    return render_failure_from_str(
        "multi-leaf: queue-dispatch node has ambiguous silent continuation");
}

std::optional<std::string_view> LeafRunner::unhandled_dispatch(const LeafRtcWalk& walk) const {
    std::optional<std::string_view> verdict;
    for (const std::uint32_t e : p_.edges.out(walk.node)) {
        if (p_.edges.facts(e).silent)
            return std::nullopt;
        if (!verdict && is_transition_error_label(p_.edges.text(e)))
            verdict = p_.edges.text(e);
    }
    return verdict;
}

// A queue overflow, a second reply or a range error is the verdict of the run that got here; at
// a stable node before the run took a step it is another run's (the environment's event that
// would overflow a full queue), not this one's.
bool LeafRunner::own_verdict(const LeafRtcWalk& walk, std::string_view label) const {
    if (lts::in_label_list(lts::LabelList::RunOwnedVerdict, label))
        return !walk.chain.empty() || !stable(walk.node);
    return true;
}

std::optional<LeafRtcOutcome> LeafRunner::queue_overflow(LeafRtcWalk& walk) const {
    for (const std::uint32_t e : p_.edges.out(walk.node))
        if (p_.edges.text(e) == lts::text::queue_full && own_verdict(walk, lts::text::queue_full))
            return verdict_at(walk, lts::text::queue_full);
    return std::nullopt;
}

std::optional<LeafRtcOutcome> LeafRunner::overflow_ahead(LeafRtcWalk& walk) const {
    if (walk.chain.empty() || walk::edge_dispatch_at(p_.dispatch_nodes, walk.node) != nullptr)
        return std::nullopt;
    // An external port's own step is a plain silent one in the leaf's graph (another port's is
    // its modal step). The environment takes it only on a port that leads out of the leaves: a
    // leaf serving one sends what its own run sends, not what the interface allows.
    const model::ModelCore& core = ctx_.model();
    for (model::PortIndex p = 0; p < core.ports.size(); ++p)
        if (core.ports[p].external && !p_.port_map.contains(core.ports[p].name))
            return std::nullopt;
    // The port may take several steps before its queue overflows (a queue of more than one
    // event): the nearest node silent steps reach, in edge order, that overflows.
    constexpr std::size_t bound = 64;
    std::vector<walk::NodeId> seen{walk.node};
    for (std::size_t k = 0; k < seen.size() && seen.size() < bound; ++k)
        for (const std::uint32_t e : p_.edges.out(seen[k])) {
            if (p_.edges.facts(e).cls != lts::LabelClass::Tau)
                continue;
            const walk::NodeId target = p_.edges.edge(e).target;
            if (std::find(seen.begin(), seen.end(), target) != seen.end())
                continue;
            seen.push_back(target);
            const std::span<const std::uint32_t> next = p_.edges.out(target);
            if (std::none_of(next.begin(), next.end(), [&](std::uint32_t n) {
                    return p_.edges.text(n) == lts::text::queue_full;
                }))
                continue;
            // Only here does the run rest on where the leaf's part of the trace ends.
            read_leaf_trace(walk.pconsumed);
            if (walk.pconsumed < p_.trace.size())
                return std::nullopt;
            walk.state = at(target, walk);
            walk.node = target;
            return verdict_at(walk, lts::text::queue_full);
        }
    return std::nullopt;
}

std::optional<LeafRtcOutcome> LeafRunner::claimed_loop_ahead(LeafRtcWalk& walk) const {
    if (state_.claim != lts::text::livelock)
        return std::nullopt;
    // A depth-first search over the silent edges: a loop is an edge back to a node on the path.
    constexpr std::size_t bound = 64;
    std::vector<walk::NodeId> done;
    std::vector<std::pair<walk::NodeId, std::size_t>> path{{walk.node, 0}};
    bool loops = false;
    while (!path.empty() && !loops && done.size() < bound) {
        auto& [node, next] = path.back();
        const std::span<const std::uint32_t> out = p_.edges.out(node);
        if (next == out.size()) {
            done.push_back(node);
            path.pop_back();
            continue;
        }
        const std::uint32_t e = out[next++];
        if (!internal_step(e))
            continue;
        const walk::NodeId target = p_.edges.edge(e).target;
        loops = std::any_of(path.begin(), path.end(),
                            [&](const auto& entry) { return entry.first == target; });
        if (!loops && std::find(done.begin(), done.end(), target) == done.end())
            path.emplace_back(target, 0);
    }
    if (!loops)
        return std::nullopt;
    read_leaf_trace(walk.pconsumed);
    if (walk.pconsumed < p_.trace.size() || others_to_come())
        return std::nullopt;
    return verdict_at(walk, lts::text::livelock);
}

LeafRtcOutcome LeafRunner::verdict_at(LeafRtcWalk& walk, std::string_view label) const {
    LeafRtcOutcome out;
    out.state = at(walk.node, walk);
    out.verdict =
        LeafVerdict{p_.leaf, std::string(label), out.state, walk.chain, walk.node, std::nullopt};
    out.chain = std::move(walk.chain);
    out.positions = std::move(walk.positions);
    out.choices = std::move(walk.choices);
    out.modal_start = walk.modal_start;
    out.queue_activity = walk.queue_activity;
    out.verdict_reached = true;
    return out;
}

RunResult LeafRunner::verdict_or_stuck(LeafRtcWalk& walk) const {
    for (const std::uint32_t e : p_.edges.out(walk.node)) {
        const std::string_view label = p_.edges.text(e);
        if (is_transition_error_label(label) && own_verdict(walk, label))
            return verdict_at(walk, label);
    }
    std::string message =
        fmt::format("multi-leaf: leaf RTC stuck (off-LTS / mid-RTC) [opener={} node={} hops={}]",
                    p_.opener, walk.node, walk.chain.size());
    return walk.mid_rtc ? render_failure_mid_rtc(std::move(message))
                        : render_failure_from_string(std::move(message));
}

std::optional<std::pair<std::uint32_t, std::string>>
LeafRunner::device_step(const LeafRtcWalk& walk) const {
    const model::ModelCore& core = ctx_.model();
    const auto queues = [&](const model::StateRecord& record) {
        std::vector<model::PortQueue> out;
        std::vector<std::uint32_t> offsets;
        if (model::variable_offsets(core, record.view(), offsets))
            out = model::decode_state(core, record.view()).queues;
        return out;
    };
    const std::vector<model::PortQueue> here = queues(at(walk.node, walk));
    for (const std::uint32_t e : p_.edges.out(walk.node)) {
        if (p_.edges.facts(e).cls != lts::LabelClass::Tau)
            continue;
        for (const model::PortQueue& q : queues(at(p_.edges.edge(e).target, walk))) {
            const std::string port(core.text(q.port_name));
            const auto p = core.port_index.find(port);
            if (p == core.port_index.end() || !core.ports[p->second].external ||
                !p_.port_map.contains(port))
                continue;
            const auto was = std::find_if(here.begin(), here.end(), [&](const auto& o) {
                return o.port_name == q.port_name;
            });
            const std::size_t before = was == here.end() ? 0 : was->entries.size();
            if (q.entries.size() != before + 1 || q.entries.size() > ctx_.queue_size_external)
                continue;
            return std::pair{e, fmt::format("{}.{}", port, core.text(q.entries.back().event))};
        }
    }
    return std::nullopt;
}

bool LeafRunner::device_edge(const LeafRtcWalk& walk, std::uint32_t e) const {
    if (p_.edges.facts(e).cls != lts::LabelClass::Tau)
        return false;
    const model::ModelCore& core = ctx_.model();
    if (std::none_of(core.ports.begin(), core.ports.end(), [&](const model::ModelPort& p) {
            return p.external && p_.port_map.contains(p.name);
        }))
        return false;
    if (const auto step = device_step(walk); step && step->first == e)
        return true;
    const std::span<const std::uint32_t> next = p_.edges.out(p_.edges.edge(e).target);
    return std::any_of(next.begin(), next.end(), [&](std::uint32_t n) {
        return p_.edges.text(n) == lts::text::queue_full;
    });
}

std::optional<RunResult> LeafRunner::around_device_step(LeafRtcWalk& walk) {
    if (walk.chain.empty() || walk.device_passed.contains(walk.node))
        return std::nullopt;
    const std::optional<std::pair<std::uint32_t, std::string>> step = device_step(walk);
    if (!step)
        return std::nullopt;
    // A way follows the trace unless it fails or reaches a verdict the trail does not claim
    // there (the trail may go on past it, or end without it, where the other way goes on).
    const auto follows = [&](const RunResult& r) {
        const auto* o = std::get_if<LeafRtcOutcome>(&r);
        return o && (!o->verdict_reached || claims_here(*o));
    };
    LeafRtcWalk without = walk;
    without.device_passed.insert(walk.node);
    RunResult first = run(std::move(without));
    if (follows(first) || exhausted_)
        return first;
    LeafRtcWalk with = walk;
    const walk::NodeId target = p_.edges.edge(step->first).target;
    with.state = at(target, with);
    with.node = target;
    with.queue_activity = true;
    with.chain.push_back(
        RtcStep{step->second, with.state, walk::StepKind::silent_arrival(), target, false});
    with.positions.push_back(std::nullopt);
    with.visited.clear();
    RunResult second = run(std::move(with));
    return follows(second) ? std::move(second) : std::move(first);
}

void LeafRunner::group_entry(LeafRtcWalk& walk) const {
    if (!walk.modal_start || walk.chain.empty() ||
        !std::all_of(walk.chain.begin(), walk.chain.end(),
                     [](const RtcStep& step) { return step.kind.is_queue_in(); }))
        return;
    const auto parts = split_at_first_dot(walk.chain.front().label);
    if (!parts)
        return;
    walk.chain.push_back(
        RtcStep{std::string(lts::text::tau), walk.state,
                walk::StepKind::dispatch(std::string(parts->first), std::string(parts->second)),
                walk.node, false});
    walk.positions.push_back(std::nullopt);
}

RunResult LeafRunner::run(LeafRtcWalk walk) {
    for (;;) {
        // A deferred block that shows no step of its own ends where its marker leads, at rest.
        const bool silent_block = walk.chain.empty() && p_.opener.starts_with(lts::text::defer) &&
                                  walk.node != p_.lts.root;
        if ((!walk.chain.empty() || silent_block) && stable(walk.node)) {
            if (const std::optional<std::uint32_t> reply = owed_reply(walk)) {
                if (auto failure = take_observable(walk, *reply, walk.mid_rtc))
                    return std::move(*failure);
                continue;
            }
            return complete(walk);
        }
        // Before the run notes where it stands: each way goes on from here.
        if (std::optional<RunResult> around = around_device_step(walk))
            return std::move(*around);
        if (!walk.endless)
            if (const std::optional<bool> shows = comes_back_round_a_loop(walk)) {
                const bool trace_ended = walk.pconsumed >= p_.trace.size();
                // A loop that shows nothing of the trace never reads it (the LTS shows it as a
                // loop of silent steps): once the trace has ended, the run goes round it for ever
                // without the environment, a livelock; before, the run is stuck there.
                if (!*shows)
                    return trace_ended ? RunResult(verdict_at(walk, lts::text::livelock))
                                       : verdict_or_stuck(walk);
                // One that shows labels of the trace goes on round for ever once the trace has
                // ended; before, the trace leads it round.
                if (trace_ended) {
                    // What the run does from here on rests on the trace ending here.
                    read_leaf_trace(walk.pconsumed);
                    walk.endless = true;
                }
            }
        if (walk.chain.size() > leaf_rtc_max_steps)
            return render_failure_from_str("multi-leaf: leaf RTC chain too long");
        if (std::optional<LeafRtcOutcome> overflow = queue_overflow(walk))
            return std::move(*overflow);
        if (std::optional<LeafRtcOutcome> overflow = overflow_ahead(walk))
            return std::move(*overflow);
        if (std::optional<LeafRtcOutcome> loop = claimed_loop_ahead(walk))
            return std::move(*loop);

        std::vector<std::uint32_t> cands = candidates(walk);
        if (walk.endless)
            if (std::optional<LeafRtcOutcome> open = open_before(walk, cands))
                return std::move(*open);
        if (std::optional<std::string> port = peer_port(walk, cands))
            return waits(walk, std::move(*port));
        if (cands.size() == 1) {
            if (auto failure = take_observable(walk, cands.front(), walk.mid_rtc))
                return std::move(*failure);
            continue;
        }
        if (cands.size() >= 2) {
            if (const std::optional<std::uint32_t> chosen = tie_break(walk, cands)) {
                if (auto failure = take_observable(walk, *chosen, walk.mid_rtc))
                    return std::move(*failure);
                continue;
            }
            return resolve_choice(walk, std::move(cands));
        }

        if (const walk::NodeDispatch* d = walk::edge_dispatch_at(p_.dispatch_nodes, walk.node)) {
            if (std::optional<std::string_view> verdict = unhandled_dispatch(walk)) {
                // The event leaves the queue, and no handler takes it: the run ends there.
                walk.queue_activity = true;
                walk.chain.push_back(RtcStep{std::string(lts::text::tau), walk.state,
                                             walk::StepKind::dispatch(d->pair.port, d->pair.event),
                                             walk.node, false});
                walk.positions.push_back(std::nullopt);
                return verdict_at(walk, *verdict);
            }
            const auto edge = dispatch_edge(walk, d->pair);
            if (const auto* failure = std::get_if<RenderFailure>(&edge))
                return *failure;
            const lts::Transition& t = p_.edges.edge(std::get<std::uint32_t>(edge));
            walk.state = at(t.target, walk);
            walk.queue_activity = true;
            walk.chain.push_back(
                RtcStep{std::string(p_.edges.text(std::get<std::uint32_t>(edge))), walk.state,
                        walk::StepKind::dispatch(d->pair.port, d->pair.event), t.target, false});
            walk.positions.push_back(std::nullopt);
            walk.node = t.target;
            walk.visited.clear();
            continue;
        }

        std::vector<std::uint32_t> silent;
        for (const std::uint32_t e : p_.edges.out(walk.node))
            if (p_.edges.facts(e).silent && !walk.visited.contains(p_.edges.edge(e).target) &&
                !served_port_step(e, walk))
                silent.push_back(e);
        // At the start of a run, a device's own step beside the modal step that leads on to the
        // opener is the device's to take, not this run's (the trail shows it where it is taken).
        if (silent.size() >= 2 && walk.chain.empty())
            std::erase_if(silent, [&](std::uint32_t e) { return device_edge(walk, e); });
        if (silent.size() >= 2) {
            const bool all_modal = std::all_of(silent.begin(), silent.end(), [&](std::uint32_t e) {
                return p_.edges.facts(e).modal;
            });
            if (!walk.chain.empty() || !all_modal)
                return render_failure_from_str("multi-leaf: leaf RTC internal non-determinism");
            // At the start of a run, the modal step that leads on to the opener. A step that
            // comes back here (a modal arm that does nothing) leads nowhere by itself.
            const lts::LabelId opener = lts::intern_label(p_.opener);
            std::erase_if(silent, [&](std::uint32_t e) {
                return !walk::reaches_plain_edge(p_.edges, p_.edges.edge(e).target, opener,
                                                 walk.node);
            });
            if (silent.size() != 1)
                return render_failure_from_str("multi-leaf: leaf RTC internal non-determinism");
        }
        if (silent.size() == 1) {
            const std::uint32_t e = silent.front();
            const walk::NodeId target = p_.edges.edge(e).target;
            if (walk.chain.empty() && p_.edges.facts(e).modal)
                walk.modal_start = true;
            walk.state = at(target, walk);
            walk.visited.insert(target);
            walk.node = target;
            if (p_.edges.facts(e).cls == lts::LabelClass::Tau)
                group_entry(walk);
            continue;
        }
        return verdict_or_stuck(walk);
    }
}

bool LeafRunner::lookahead_allowed(const LeafRtcWalk& walk,
                                   std::span<const std::uint32_t> cands) const {
    // The trace shows nothing more of this leaf, so nothing in it decides between labels on the
    // leaf's outer ports. Labels of other leaves that remain come before the choice (in the
    // runs of the leaves this one calls) or not at all, and then the replay's end refuses them.
    read_leaf_trace(walk.pconsumed);
    if (walk.pconsumed < p_.trace.size() || p_.port_map.empty())
        return false;
    CRV_ASSERT(state_.cursor <= state_.trace.size(), "trace cursor {} beyond {} labels",
               state_.cursor, state_.trace.size());
    return std::all_of(cands.begin(), cands.end(), [&](std::uint32_t e) {
        const auto parts = split_at_first_dot(p_.edges.text(e));
        return parts && p_.port_map.contains(std::string(parts->first));
    });
}

RunResult LeafRunner::resolve_choice(LeafRtcWalk& walk, std::vector<std::uint32_t> cands) {
    if (state_.driver.options.obs_debug)
        for (const std::uint32_t e : cands)
            lib::print_stderr(debug_out(), "[obs9] {} node {} {} -> {} (pconsumed={})\n", p_.leaf,
                              walk.node, p_.edges.text(e), p_.edges.edge(e).target, walk.pconsumed);

    const bool trace_used_up = lookahead_allowed(walk, cands);
    // A plain replay whose trace is used up stops at the choice: the trace decides nothing more,
    // also where every edge has the same label (arms that part later, past anything a trail
    // could show, are not followed).
    if (trace_used_up && ctx_.extend_mode == 0)
        if (std::optional<LeafRtcOutcome> open = open_before(walk, cands))
            return std::move(*open);
    std::optional<LeafRtcOutcome> lookahead;
    if (trace_used_up)
        lookahead = lookahead_choice(LookaheadContext{p_.edges, cands, p_.port_map, walk.node, walk,
                                                      p_.lts, p_.state_overrides});

    std::vector<LeafRtcOutcome> kept;
    bool hard = false;
    for (const std::uint32_t e : cands) {
        if (exhausted_ || ++arms_ > leaf_rtc_arm_budget) {
            exhausted_ = true;
            return budget_failure();
        }
        LeafRtcWalk arm = walk;
        arm.mid_rtc = true;
        std::optional<RenderFailure> failure = take_observable(arm, e, true);
        RunResult result = failure ? RunResult(std::move(*failure)) : run(std::move(arm));
        if (exhausted_)
            return budget_failure();
        if (auto* outcome = std::get_if<LeafRtcOutcome>(&result))
            kept.push_back(std::move(*outcome));
        else if (!std::get<RenderFailure>(result).mid_rtc)
            hard = true;
    }
    return settle(std::move(kept), hard, cands.size(), std::move(lookahead));
}

std::uint64_t LeafRunner::other_leaf_states() const {
    std::uint64_t h = 0;
    for (const auto& [leaf, record] : state_.leaf_states)
        if (leaf != p_.leaf)
            h = (h ^ model::state_hash(record.view())) * 0x100000001b3ull;
    return h;
}

std::optional<bool> LeafRunner::comes_back_round_a_loop(LeafRtcWalk& walk) const {
    // Where the system's requires-port steps left another leaf in a state it was not in here
    // before, the system stands elsewhere: a place is the node with the other leaves' states.
    const auto [first, fresh] = walk.past_trace.try_emplace(
        PastPlace{walk.node, other_leaf_states()}, walk.chain.size(), state_.cursor);
    if (fresh)
        return std::nullopt;
    // The leaves the run called took entries of the trace since that the system's own steps on
    // its requires ports do not account for (the environment's events on other ports): the
    // trace leads the run on, it has not come back. (Its own entries are the run's to count.)
    for (std::uint64_t i = first->second.second; i < state_.cursor; ++i)
        if (const std::string& label = trace_at(state_, i);
            !on_system_requires_port(label) && !on_own_outer_port(label)) {
            first->second = {walk.chain.size(), state_.cursor};
            return std::nullopt;
        }
    return std::any_of(
        walk.chain.begin() + static_cast<std::ptrdiff_t>(first->second.first), walk.chain.end(),
        [&](const RtcStep& step) { return trace_side_label(p_.port_map, step.label).has_value(); });
}

std::optional<LeafRtcOutcome> LeafRunner::open_before(const LeafRtcWalk& walk,
                                                      std::span<const std::uint32_t> cands) const {
    std::vector<std::string> labels;
    for (const std::uint32_t e : cands)
        if (std::optional<std::string> shown = trace_side_label(p_.port_map, p_.edges.text(e));
            shown && std::find(labels.begin(), labels.end(), *shown) == labels.end())
            labels.push_back(std::move(*shown));
    if (labels.empty())
        return std::nullopt;
    return open_outcome(walk, at(walk.node, walk), std::move(labels));
}

std::optional<LeafRtcOutcome>
LeafRunner::open_where_arms_part(const std::vector<LeafRtcOutcome>& kept,
                                 bool environment_parts) const {
    // An arm may itself end open or wait for a peer further on: only the steps before the
    // parting count.
    if (kept.size() < 2)
        return std::nullopt;
    const LeafRtcOutcome& first = kept.front();
    // The steps all arms take alike: equal, or one out event the environment sends into the
    // queue on edges that differ in its own state only.
    std::size_t common = 0;
    std::optional<std::size_t> first_alike; // the first of those that differ in state
    for (;; ++common) {
        bool equal = true;
        const bool alike = std::all_of(kept.begin(), kept.end(), [&](const LeafRtcOutcome& o) {
            if (o.chain.size() <= common)
                return false;
            const RtcStep& a = o.chain[common];
            const RtcStep& b = first.chain[common];
            if (walk::steps_equal(a, b))
                return true;
            equal = false;
            return a.kind.is_queue_in() && walk::steps_alike(a, b);
        });
        if (!alike)
            break;
        if (!equal && !first_alike)
            first_alike = common;
    }
    const std::uint64_t trace_end = p_.trace.size();
    const auto past_trace = [&](const LeafRtcOutcome& o, std::size_t i) {
        return trace_side_label(p_.port_map, o.chain[i].label) && o.positions[i] &&
               static_cast<std::uint64_t>(*o.positions[i]) >= trace_end;
    };
    if (environment_parts && !std::all_of(kept.begin(), kept.end(), [&](const LeafRtcOutcome& o) {
            return o.chain.size() > common && environment_gives(o.chain[common].label);
        }))
        return std::nullopt;
    std::size_t cut = common;
    std::vector<std::string> labels;
    std::size_t shown = 0; // a plain replay's first label past the trace
    while (shown < first.chain.size() && !past_trace(first, shown))
        ++shown;
    // An open session stops before such an out event too: the environment sends it.
    if (ctx_.extend_mode != 0 && first_alike && past_trace(first, *first_alike) &&
        environment_gives(first.chain[*first_alike].label))
        shown = *first_alike;
    else if (ctx_.extend_mode != 0)
        shown = common;
    if (shown < common) {
        cut = shown;
        labels.push_back(*trace_side_label(p_.port_map, first.chain[shown].label));
    } else {
        for (const LeafRtcOutcome& o : kept) {
            if (o.chain.size() <= cut || !past_trace(o, cut))
                return std::nullopt;
            std::string label = *trace_side_label(p_.port_map, o.chain[cut].label);
            if (std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(std::move(label));
        }
    }
    if (cut == 0)
        return std::nullopt;
    LeafRtcOutcome out;
    out.chain.assign(first.chain.begin(), first.chain.begin() + static_cast<std::ptrdiff_t>(cut));
    out.positions.assign(first.positions.begin(),
                         first.positions.begin() + static_cast<std::ptrdiff_t>(cut));
    out.state = out.chain.back().state;
    out.choices = first.choices;
    out.open_choices = std::move(labels);
    out.modal_start = first.modal_start;
    out.queue_activity = std::any_of(out.chain.begin(), out.chain.end(), [](const RtcStep& step) {
        return step.kind.is_queue_in() || step.kind.as_dispatch();
    });
    return out;
}

LeafRtcOutcome LeafRunner::waits(LeafRtcWalk& walk, std::string port) const {
    LeafRtcOutcome out;
    out.chain = walk.chain;
    out.positions = walk.positions;
    out.state = at(walk.node, walk);
    out.choices = walk.choices;
    out.modal_start = walk.modal_start;
    out.queue_activity = walk.queue_activity;
    out.waiting_port = std::move(port);
    out.waiting.push_back(std::move(walk));
    return out;
}

namespace {

// Two runs that end alike but for the leaf's state: no verdict, nothing open, none waiting, the
// same steps (label and kind).
bool same_but_state(const LeafRtcOutcome& a, const LeafRtcOutcome& b) {
    const auto plain = [](const LeafRtcOutcome& o) {
        return !o.verdict_reached && !o.verdict && !o.open_choices && o.waiting.empty();
    };
    return plain(a) && plain(b) && a.modal_start == b.modal_start &&
           std::equal(a.chain.begin(), a.chain.end(), b.chain.begin(), b.chain.end(),
                      [](const RtcStep& x, const RtcStep& y) {
                          return x.label == y.label && x.kind == y.kind;
                      });
}

} // namespace

RunResult LeafRunner::settle(std::vector<LeafRtcOutcome> kept, bool hard, std::size_t arms,
                             std::optional<LeafRtcOutcome> lookahead) {
    // Arms that come to the same steps and then wait for the same peer wait together: what the
    // peer gives decides between them.
    if (!hard && kept.size() >= 2 &&
        std::all_of(kept.begin(), kept.end(), [&](const LeafRtcOutcome& o) {
            return !o.waiting.empty() && o.waiting_port == kept.front().waiting_port &&
                   o.modal_start == kept.front().modal_start &&
                   o.chain.size() == kept.front().chain.size() &&
                   std::equal(o.chain.begin(), o.chain.end(), kept.front().chain.begin(),
                              walk::steps_equal);
        })) {
        LeafRtcOutcome& first = kept.front();
        for (auto it = kept.begin() + 1; it != kept.end(); ++it)
            first.waiting.insert(first.waiting.end(), std::make_move_iterator(it->waiting.begin()),
                                 std::make_move_iterator(it->waiting.end()));
        first.queue_activity = std::any_of(
            kept.begin(), kept.end(), [](const LeafRtcOutcome& o) { return o.queue_activity; });
        return std::move(first);
    }
    if (!hard)
        if (std::optional<LeafRtcOutcome> open = open_where_arms_part(kept, true))
            return std::move(*open);
    // A verdict ends the system's run: an arm that reaches one while the trace goes on with an
    // event it did not take is not the trace's, where an arm without a verdict is left.
    if (std::any_of(kept.begin(), kept.end(),
                    [](const LeafRtcOutcome& o) { return !o.verdict_reached; }))
        std::erase_if(kept, [&](const LeafRtcOutcome& o) {
            return o.verdict_reached && trace_goes_on_past(o);
        });
    if (std::any_of(kept.begin(), kept.end(),
                    [](const LeafRtcOutcome& o) { return o.verdict_reached; })) {
        std::erase_if(kept, [](const LeafRtcOutcome& o) { return !o.verdict_reached; });
        // An arm whose verdict comes before a label of the trace that another arm takes on its
        // way to a verdict is not the trace's: the trace goes on past it. A label past the
        // trace's end (the model's own reply) is no label of the trace.
        const std::int64_t trace_end = static_cast<std::int64_t>(p_.trace.size());
        const auto taken = [&](const LeafRtcOutcome& o) {
            return std::count_if(
                o.positions.begin(), o.positions.end(),
                [&](const std::optional<std::int64_t>& p) { return p && *p < trace_end; });
        };
        std::ptrdiff_t most = 0;
        for (const LeafRtcOutcome& o : kept)
            most = std::max(most, taken(o));
        std::erase_if(kept, [&](const LeafRtcOutcome& o) { return taken(o) < most; });
    }
    const std::size_t n = kept.size();

    if (!hard) {
        if (n == 0)
            return render_failure_mid_rtc(fmt::format(
                "multi-leaf: trace diverges from all {} {} arms", arms, choice_kind_text));
        if (std::all_of(kept.begin() + 1, kept.end(),
                        [&](const LeafRtcOutcome& o) { return outcomes_agree(kept.front(), o); }))
            return std::move(kept.front());
        if (state_.defer_lookahead) {
            CRV_ASSERT(state_.choice_count != nullptr && state_.choice_widths != nullptr,
                       "enumerated choice without a choice counter");
            const std::uint64_t k = (*state_.choice_count)++;
            std::vector<std::uint64_t>& widths = *state_.choice_widths;
            if (widths.size() < k + 1)
                widths.resize(k + 1, 0);
            widths[k] = n;
            const std::uint64_t forced = k < state_.choices.size() ? state_.choices[k] : 0;
            return std::move(kept[std::min<std::uint64_t>(forced, n - 1)]);
        }
    }
    if (lookahead)
        return std::move(*lookahead);
    if (!hard)
        if (std::optional<LeafRtcOutcome> open = open_where_arms_part(kept, false))
            return std::move(*open);
    // Arms the trail cannot tell apart, which part only in what the leaf holds: the first, as
    // a replay of the leaf alone takes it.
    if (!hard && n >= 2 && std::all_of(kept.begin() + 1, kept.end(), [&](const LeafRtcOutcome& o) {
            return same_but_state(kept.front(), o);
        }))
        return std::move(kept.front());
    return render_failure_from_string(
        fmt::format("multi-leaf: {} trace-consistent {} arms — genuine non-determinism (§6.2/§9)",
                    std::max<std::size_t>(n, 1), choice_kind_text));
}

bool LeafRunner::claims_here(const LeafRtcOutcome& o) const {
    return o.verdict && state_.claim && !trace_goes_on_past(o) &&
           claim_names(*state_.claim, o.verdict->label);
}

bool LeafRunner::trace_goes_on_past(const LeafRtcOutcome& o) const {
    std::vector<std::uint64_t> taken;
    for (const std::optional<std::int64_t>& p : o.positions)
        if (p && static_cast<std::uint64_t>(*p) < p_.trace_positions.size())
            taken.push_back(p_.trace_positions[static_cast<std::size_t>(*p)]);
    for (std::uint64_t i = state_.cursor; trace_has(state_, i); ++i) {
        const lts::LabelClass cls = lts::classify_label(trace_at(state_, i));
        // A delivery's "<external>" label is the driver's to take, where the event leaves its
        // queue, as modal and flush steps are no run's.
        if (cls == lts::LabelClass::Optional || cls == lts::LabelClass::Inevitable ||
            cls == lts::LabelClass::Flush || cls == lts::LabelClass::External)
            continue;
        if (std::find(taken.begin(), taken.end(), i) == taken.end())
            return true;
    }
    return false;
}

RunResult LeafRunner::resume(std::span<const LeafRtcWalk> waiting, std::string_view label) {
    std::vector<std::pair<const LeafRtcWalk*, std::uint32_t>> arms;
    for (const LeafRtcWalk& w : waiting)
        for (const std::uint32_t e : candidates(w))
            if (p_.edges.text(e) == label)
                arms.emplace_back(&w, e);
    std::vector<LeafRtcOutcome> kept;
    std::optional<RenderFailure> first_failure;
    bool hard = false;
    for (const auto& [w, e] : arms) {
        if (exhausted_ || ++arms_ > leaf_rtc_arm_budget) {
            exhausted_ = true;
            return budget_failure();
        }
        LeafRtcWalk arm = *w;
        // Among several ways on, one off the trace is only an arm that fails.
        arm.mid_rtc = arm.mid_rtc || arms.size() > 1;
        const bool strict = arm.mid_rtc;
        std::optional<RenderFailure> failure = take_observable(arm, e, strict);
        RunResult result = failure ? RunResult(std::move(*failure)) : run(std::move(arm));
        if (exhausted_)
            return budget_failure();
        if (auto* outcome = std::get_if<LeafRtcOutcome>(&result)) {
            kept.push_back(std::move(*outcome));
            continue;
        }
        RenderFailure& f = std::get<RenderFailure>(result);
        hard = hard || !f.mid_rtc;
        if (!first_failure)
            first_failure = std::move(f);
    }
    if (kept.empty())
        return first_failure
                   ? std::move(*first_failure)
                   : render_failure_from_string(fmt::format(
                         "multi-leaf: {} to leaf {} fits no run the trail allows", label, p_.leaf));
    if (kept.size() == 1)
        return std::move(kept.front());
    return settle(std::move(kept), hard, arms.size(), std::nullopt);
}

} // namespace

bool claim_names(std::string_view claim, std::string_view label) {
    return claim == label || (lts::in_label_list(lts::LabelList::IllegalLoop, claim) &&
                              lts::in_label_list(lts::LabelList::IllegalLoop, label));
}

bool outcomes_agree(const LeafRtcOutcome& a, const LeafRtcOutcome& b) {
    const auto verdict_label = [](const LeafRtcOutcome& o) {
        return o.verdict ? std::optional<std::string_view>(o.verdict->label) : std::nullopt;
    };
    if (a.verdict_reached != b.verdict_reached || a.open_choices != b.open_choices ||
        a.modal_start != b.modal_start || a.state != b.state ||
        verdict_label(a) != verdict_label(b) || a.chain.size() != b.chain.size() ||
        a.waiting.empty() != b.waiting.empty() || a.waiting_port != b.waiting_port)
        return false;
    for (std::size_t i = 0; i < a.chain.size(); ++i)
        if (!walk::steps_equal(a.chain[i], b.chain[i]))
            return false;
    return true;
}

std::variant<LeafRtcOutcome, RenderFailure>
run_leaf_rtc(CascadeState& state, const LeafRtcParams& params, LeafRtcWalk walk) {
    LeafRunner runner(state, params);
    return runner.run(std::move(walk));
}

std::variant<LeafRtcOutcome, RenderFailure> resume_leaf_rtc(CascadeState& state,
                                                            const LeafRtcParams& params,
                                                            std::span<const LeafRtcWalk> waiting,
                                                            std::string_view label) {
    LeafRunner runner(state, params);
    return runner.resume(waiting, label);
}

} // namespace corvane::replay::cascade::detail

#include "replay/cascade/detail/boundary.h"

#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "lib/failure.h"
#include "lts/label_lists.h"
#include "lts/labels.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/cascade/detail/leaf_run.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/cascade/detail/walks.h"
#include "replay/engine/leaf_verdict.h"
#include "replay/engine/queue_traffic.h"
#include "replay/labels.h"
#include "replay/visible_state.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

namespace corvane::replay::cascade::detail {

namespace {

// The leaf's interpreter session, made on first use: the replay's exact states, the options the
// cascade was given.
exec::Session& leaf_session(CascadeState& state, const std::string& leaf,
                            const model::ModelContext& ctx) {
    std::map<std::string, exec::Session>& sessions = state.leaf_sessions.map();
    auto it = sessions.find(leaf);
    if (it == sessions.end()) {
        exec::Session session(exec::compile_exec_program(ctx.core), state.exec_options);
        session.exact_states = true;
        it = sessions.emplace(leaf, std::move(session)).first;
    }
    return it->second;
}

// The status without the pending blocks whose recorded values its variables no longer hold;
// none when every block still applies. Leaves `ctx` holding the pruned status.
std::optional<model::StateRecord> pruned_status(model::ModelContext& ctx,
                                                const model::StateRecord& status) {
    const model::DecodedState decoded = model::decode_state(ctx.model(), status.view());
    const auto stale = [&](const model::DeferredBlock& block) {
        return exec::is_stale_pending_entry(block, decoded.slot_values);
    };
    if (std::none_of(decoded.defer_queue.begin(), decoded.defer_queue.end(), stale))
        return std::nullopt;
    model::restore_model_state(ctx, status.view());
    std::erase_if(ctx.defer_queue.blocks(), stale);
    return model::snapshot_model_state(ctx);
}

// The leaf's part of the whole trace, sifted once per replay: the trace and the routes do not
// change while the cascade runs.
const LeafTraceLabels& leaf_trace(CascadeState& state, const std::string& leaf,
                                  const PortMap& port_map) {
    auto it = state.leaf_traces.find(leaf);
    if (it == state.leaf_traces.end())
        it = state.leaf_traces.emplace(leaf, leaf_trace_labels(state.trace, port_map)).first;
    return it->second;
}

// Leaf port -> outer name, for the leaf's ports that lead out of the set of leaves.
PortMap external_port_map(const CascadeState& state, const std::string& leaf) {
    PortMap out;
    for (const auto& [key, route] : state.routes)
        if (key.first == leaf)
            if (const Route::External* ext = route.external())
                out.emplace(key.second, ext->outer_port);
    return out;
}

// The run's end state with the interface values each port's last parked out event recorded,
// as the leaf's next run will find it.
model::StateRecord boundary_capture(model::ModelContext& ctx, const model::StateRecord& end,
                                    const exec::StepRecorder& recorded) {
    model::restore_model_state(ctx, end.view());
    const std::size_t ports = ctx.model().ports.size();
    // Keyed by node first: the later checkpoint of a port is applied last and wins.
    for (const auto& [key, values] : recorded.recorded_port_values) {
        const model::PortIndex port = values.first;
        if (port >= ports)
            continue;
        const std::span<model::ModelValue> vars = ctx.port_vars(port);
        std::copy_n(values.second.begin(), std::min(vars.size(), values.second.size()),
                    vars.begin());
    }
    return model::snapshot_model_state(ctx);
}

// The texts of a verdict the replay engine words, found while the run's exploration is at hand.
// Where the engine cannot place it, the cascade words it at the end (as before).
void word_verdict(model::ModelContext& ctx, LeafVerdict& verdict,
                  const exec::RecordedExploration& explored, const walk::RecordedGraph& graph,
                  const model::StateRecord& status, std::span<const frontend::syntax::Decl> decls,
                  const exec::NoncomplianceDetail* expectation) {
    if (!engine::leaf_run_verdict_worded(verdict.label))
        return;
    std::variant<engine::LeafRunVerdict, RenderFailure> worded =
        engine::leaf_run_verdict(ctx, verdict.label, explored, graph, verdict.chain, status,
                                 verdict.state, verdict.node, decls, expectation);
    if (auto* text = std::get_if<engine::LeafRunVerdict>(&worded))
        verdict.worded = std::move(*text);
}

// The walk body of a run's outcome: its hops with the leaf's visible state after each (a leaf
// run keeps each hop's own state at a dispatch and shows the recorded locals of every hop; the
// queue order was the runner's to follow, so it is not checked again). Leaves `ctx` holding the
// outcome's last hop.
std::variant<LeafWalkBody, RenderFailure> walk_body(model::ModelContext& ctx,
                                                    LeafRtcOutcome outcome,
                                                    const exec::RecordedExploration& explored,
                                                    const model::StateRecord& status) {
    walk::WalkOutcome shown;
    shown.hops = outcome.chain;
    shown.state = outcome.state;
    shown.sp_open = outcome.modal_start;
    engine::QueueDisplayOptions options;
    options.leaf_run = true;
    std::variant<engine::QueueTraffic, RenderFailure> traffic = engine::render_queue_traffic(
        ctx, shown, explored.recorded, status, options, false, nullptr);
    if (auto* failure = std::get_if<RenderFailure>(&traffic))
        return std::move(*failure);
    return LeafWalkBody{std::move(outcome.chain), std::move(outcome.positions),
                        std::move(std::get<engine::QueueTraffic>(traffic).visible_states),
                        std::move(outcome.state), nullptr};
}

// A run that does not follow the trail: it fails, or reaches a verdict the trail does not claim
// there (an entry of the leaf's part of it comes after, or the trail ends without the claim).
bool leaves_the_trail(const CascadeState& state, const LeafRtcParams& params,
                      const std::variant<LeafRtcOutcome, RenderFailure>& run) {
    const auto* o = std::get_if<LeafRtcOutcome>(&run);
    if (!o)
        return true;
    if (!o->verdict_reached)
        return false;
    std::size_t next = 0;
    for (const std::optional<std::int64_t>& p : o->positions)
        if (p)
            next = std::max(next, static_cast<std::size_t>(*p) + 1);
    return next < params.trace.size() || !o->verdict || !state.claim ||
           !claim_names(*state.claim, o->verdict->label);
}

// The delivery of an event waiting in an external queue that another leaf fills: its steps
// (the port's modal step, the event, its `<external>` delivery) from the run's start to a
// stable node, all silent in the system's trail.
struct SilentDelivery {
    std::string port;
    std::string event;
    model::StateRecord after;
};

// What the end of a leaf's run asks of the replay: an open choice, a verdict, or the status its
// next run starts from.
void take_run_end(CascadeState& state, const std::string& leaf,
                  const std::optional<std::vector<std::string>>& open_choices,
                  const std::optional<LeafVerdict>& verdict,
                  const std::optional<model::StateRecord>& latest) {
    if (open_choices)
        state.driver.only_leaf = OnlyLeaf{leaf, *open_choices};
    // The replay ends where the trace leaves a choice open (the environment's to make, in an
    // open session too); its labels may come next.
    if (open_choices && !state.end_request)
        state.end_request = EndRequest{{}, *open_choices};
    if (verdict)
        state.run_verdicts.insert_or_assign(leaf, *verdict);
    else
        state.run_verdicts.erase(leaf);
    if (latest)
        state.latest_states.insert_or_assign(leaf, *latest);
}

} // namespace

// What a leaf's run goes through, kept while the run waits for a peer: the exploration and its
// graph, the status it started from, and the run's inputs but the leaf's part of the trace
// (read again from the replay's, which only grows at its end, from the run's cursor).
struct LeafRunInputs {
    std::string leaf;
    std::string opener;
    exec::RecordedExploration explored;
    walk::RecordedGraph graph;
    std::optional<walk::EdgeIndex> index; // over `graph.graph.edges`, which do not move
    model::StateRecord status;
    std::optional<exec::NoncomplianceDetail> expectation;
    PortMap port_map;
    std::vector<std::string> next_hops;
    std::optional<std::string> hint;
    std::uint64_t cursor = 0;

    LeafRtcParams params(CascadeState& state) const {
        const LeafTraceLabels& part = leaf_trace(state, leaf, port_map);
        return LeafRtcParams{leaf,
                             opener,
                             graph.graph,
                             *index,
                             graph.snapshot_overrides,
                             graph.dispatch_map,
                             port_map,
                             next_hops,
                             hint,
                             part.from(cursor),
                             part.positions_from(cursor),
                             cursor};
    }
};

} // namespace corvane::replay::cascade::detail

// Declared beside the walk that holds it; its parts are this file's.
namespace corvane::replay::cascade {
struct WaitingRun {
    std::shared_ptr<const detail::LeafRunInputs> inputs;
    std::vector<detail::LeafRtcWalk> walks;
    std::string port;
    // The return choices of the run so far, which the driver has.
    std::size_t choices = 0;
};
} // namespace corvane::replay::cascade

namespace corvane::replay::cascade::detail {

namespace {

std::optional<SilentDelivery> silent_delivery(const CascadeState& state,
                                              const LeafRunInputs& inputs) {
    const walk::ExploredGraph& g = inputs.graph.graph;
    const walk::EdgeIndex& index = *inputs.index;
    const auto leaf_port = [&](std::string_view label) -> std::optional<std::string> {
        const auto parts = split_at_first_dot(label);
        if (!parts)
            return std::nullopt;
        const auto route = state.routes.find(RouteKey{inputs.leaf, std::string(parts->first)});
        if (route == state.routes.end() || !route->second.leaf())
            return std::nullopt;
        return std::string(parts->first);
    };
    const std::string delivered = std::string(lts::text::external_suffix).substr(1);
    // The steps of one port from the root: at most its modal step, the event, the delivery.
    for (const std::uint32_t first : index.out(g.root)) {
        const std::optional<std::string> port = leaf_port(index.text(first));
        if (!port)
            continue;
        std::vector<std::uint32_t> path{first};
        std::optional<std::string> event;
        bool taken = false;
        while (path.size() <= 3) {
            const std::string_view label = index.text(path.back());
            const std::string_view rest = label.substr(port->size() + 1);
            if (rest == delivered)
                taken = true;
            else if (!lts::is_modal_event(rest))
                event = std::string(rest);
            const walk::NodeId at = index.edge(path.back()).target;
            if (taken || g.snapshots.contains(at))
                break;
            const std::span<const std::uint32_t> out = index.out(at);
            if (out.size() != 1 || leaf_port(index.text(out.front())) != port)
                break;
            path.push_back(out.front());
        }
        const walk::NodeId end = index.edge(path.back()).target;
        if (!taken || !event || !g.snapshots.contains(end))
            continue;
        return SilentDelivery{*port, *event, g.snapshots.at(end)};
    }
    return std::nullopt;
}

// What the replay takes of a run's outcome (`choices_before` of its return choices it took
// before): its end, and the walk body, which waits when the run does.
std::variant<LeafWalkBody, RenderFailure>
take_outcome(CascadeState& state, const std::shared_ptr<const LeafRunInputs>& inputs,
             LeafRtcOutcome outcome, std::size_t choices_before) {
    const std::string& leaf = inputs->leaf;
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    if (outcome.queue_activity)
        state.driver.queue_activity = true;
    state.driver.return_choices.insert(
        state.driver.return_choices.end(),
        outcome.choices.begin() +
            static_cast<std::ptrdiff_t>(std::min(choices_before, outcome.choices.size())),
        outcome.choices.end());
    // A run that waits for another leaf has not ended: where it goes on, its end counts.
    std::optional<model::StateRecord> latest;
    if (!outcome.open_choices && !outcome.verdict_reached && outcome.waiting.empty())
        latest = boundary_capture(ctx, outcome.state, inputs->explored.recorded);
    std::optional<LeafVerdict> verdict;
    if (outcome.verdict_reached && outcome.verdict) {
        verdict = outcome.verdict;
        word_verdict(ctx, *verdict, inputs->explored, inputs->graph, inputs->status, state.decls,
                     inputs->expectation ? &*inputs->expectation : nullptr);
    }
    take_run_end(state, leaf, outcome.open_choices, verdict, latest);
    std::shared_ptr<WaitingRun> waiting;
    if (!outcome.waiting.empty())
        waiting = std::make_shared<WaitingRun>(WaitingRun{inputs, std::move(outcome.waiting),
                                                          std::move(outcome.waiting_port),
                                                          outcome.choices.size()});
    std::variant<LeafWalkBody, RenderFailure> body =
        walk_body(ctx, std::move(outcome), inputs->explored, inputs->status);
    if (auto* taken = std::get_if<LeafWalkBody>(&body))
        taken->waiting = std::move(waiting);
    return body;
}

} // namespace

LeafWalk leaf_walk_of(LeafWalkBody body, model::StateRecord start_state, std::uint64_t pos) {
    return LeafWalk{std::move(body.hops),       std::move(body.hop_positions),
                    std::move(body.hop_states), std::move(body.end_state),
                    std::move(start_state),     pos,
                    std::move(body.waiting)};
}

std::variant<LeafWalkBody, RenderFailure>
handle_defer_boundary(CascadeState& state, const std::string& leaf, const std::string& opener) {
    model::StateRecord status = required_entry(state.leaf_states, leaf);
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    if (std::optional<model::StateRecord> pruned = pruned_status(ctx, status)) {
        status = std::move(*pruned);
        set_pending_count(state, leaf, status);
    }

    CRV_ASSERT(state.cursor <= state.trace.size(), "trace cursor {} beyond {} labels", state.cursor,
               state.trace.size());
    const std::span<const std::string> rest = std::span(state.trace).subspan(state.cursor);
    std::vector<std::string> next_hops(
        rest.begin(),
        rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), leaf_rtc_next_hops)));

    // The instance queue holds only what a run put there: whatever a display left in it must not
    // be worked off by this exploration's runs.
    model::reset_queues(ctx);
    for (std::vector<model::PendingCall>& queue : ctx.pending)
        queue.clear();
    exec::Session& session = leaf_session(state, leaf, ctx);
    session.initial_pending.clear();
    if (auto pending = state.pending_external.find(leaf); pending != state.pending_external.end()) {
        for (const auto& [port, event] : pending->second)
            session.initial_pending.push_back(
                {ctx.model().intern(port), ctx.model().intern(event), std::nullopt});
        state.pending_external.erase(pending);
    }
    auto inputs = std::make_shared<LeafRunInputs>();
    inputs->leaf = leaf;
    inputs->opener = opener;
    inputs->explored = exec::explore_state_recorded(session, ctx, status.view());
    inputs->graph = walk::graph_of_exploration(inputs->explored, ctx.model());
    const walk::ExploredGraph& g = inputs->graph.graph;
    const walk::EdgeIndex& index = inputs->index.emplace(g.edges);

    walk::NodeId start = g.root;
    const auto root = g.snapshots.find(start);
    if (root == g.snapshots.end())
        return render_failure_from_str("multi-leaf: leaf source has no snapshot");
    model::StateRecord start_record = root->second;
    if (opener.starts_with(lts::text::defer)) {
        const std::span<const std::uint32_t> out = index.out(start);
        const auto defer = std::find_if(out.begin(), out.end(), [&](std::uint32_t e) {
            return index.facts(e).cls == lts::LabelClass::Defer;
        });
        if (defer == out.end())
            return render_failure_from_str("multi-leaf: no Defer edge at the boundary");
        start = index.edge(*defer).target;
        start_record = walk::node_snapshot(g, inputs->graph.snapshot_overrides, start, start_record);
    }

    inputs->status = std::move(status);
    if (session.notes.noncompliance_detail)
        inputs->expectation = *session.notes.noncompliance_detail;
    inputs->port_map = external_port_map(state, leaf);
    inputs->next_hops = std::move(next_hops);
    inputs->hint = state.driver.pending_event;
    inputs->cursor = state.cursor;
    LeafRtcWalk walk;
    walk.state = std::move(start_record);
    walk.node = start;
    std::variant<LeafRtcOutcome, RenderFailure> run =
        run_leaf_rtc(state, inputs->params(state), std::move(walk));
    // Where the run does not follow the trail, an event another leaf left in the leaf's
    // external queue may be taken first: a step at rest that the system's trail does not show.
    if (leaves_the_trail(state, inputs->params(state), run))
        if (std::optional<SilentDelivery> delivery = silent_delivery(state, *inputs)) {
            const model::StateRecord before = state.leaf_states.at(leaf);
            state.leaf_states.insert_or_assign(leaf, delivery->after);
            std::variant<LeafWalkBody, RenderFailure> again =
                handle_defer_boundary(state, leaf, opener);
            if (std::holds_alternative<LeafWalkBody>(again)) {
                cascade_dispatch_event(state, leaf, delivery->port, delivery->event);
                model::ModelContext& leaf_ctx = required_entry(state.leaf_contexts, leaf);
                model::restore_model_state(leaf_ctx, delivery->after.view());
                store_leaf_state(state, leaf, visible_state(leaf_ctx));
                return again;
            }
            state.leaf_states.insert_or_assign(leaf, before);
        }
    if (auto* failure = std::get_if<RenderFailure>(&run))
        return std::move(*failure);
    return take_outcome(state, inputs, std::move(std::get<LeafRtcOutcome>(run)), 0);
}

std::optional<model::StateRecord> device_arrival(CascadeState& state, const std::string& leaf,
                                                 const std::string& port,
                                                 const std::string& event) {
    const model::StateRecord status = required_entry(state.leaf_states, leaf);
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    model::reset_queues(ctx);
    for (std::vector<model::PendingCall>& queue : ctx.pending)
        queue.clear();
    exec::Session& session = leaf_session(state, leaf, ctx);
    session.initial_pending.clear();
    const exec::RecordedExploration explored =
        exec::explore_state_recorded(session, ctx, status.view());
    const walk::RecordedGraph graph = walk::graph_of_exploration(explored, ctx.model());
    const model::ModelCore& core = ctx.model();
    const auto queued = [&](const model::StateRecord& record) {
        std::vector<model::QueueEntry> out;
        std::vector<std::uint32_t> offsets;
        if (!model::variable_offsets(core, record.view(), offsets))
            return out;
        for (const model::PortQueue& q : model::decode_state(core, record.view()).queues)
            if (core.text(q.port_name) == port)
                out = q.entries;
        return out;
    };
    const std::vector<model::QueueEntry> before = queued(status);
    if (!before.empty())
        return std::nullopt;
    // The port's own step at rest: a silent edge from the root to a stable node whose queue of
    // the port holds the event behind what it held.
    for (const lts::Transition& t : graph.graph.edges) {
        if (t.source != graph.graph.root || lts::label_text(t.label) != lts::text::tau)
            continue;
        const auto target = graph.graph.snapshots.find(t.target);
        if (target == graph.graph.snapshots.end())
            continue;
        const std::vector<model::QueueEntry> after = queued(target->second);
        if (after.size() == before.size() + 1 &&
            std::equal(before.begin(), before.end(), after.begin()) &&
            core.text(after.back().event) == event)
            return target->second;
    }
    return std::nullopt;
}

std::optional<LeafVerdict> device_overflow_at_rest(CascadeState& state, const std::string& leaf) {
    const model::StateRecord status = required_entry(state.leaf_states, leaf);
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    const model::ModelCore& core = ctx.model();
    // A device sends only on an external port that leads out of the leaves, and overflows only
    // a full queue.
    const PortMap outward = external_port_map(state, leaf);
    model::restore_model_state(ctx, status.view());
    std::optional<model::PortIndex> full;
    for (model::PortIndex p = 0; p < core.ports.size() && !full; ++p) {
        if (!core.ports[p].external || !outward.contains(core.ports[p].name))
            continue;
        std::uint64_t queued = 0;
        for (const model::PortQueue& q : ctx.queues)
            if (q.port_name == core.ports[p].name_id)
                queued += q.entries.size();
        if (queued >= ctx.queue_size_external)
            full = p;
    }
    if (!full)
        return std::nullopt;
    const model::ModelPort& port = core.ports[*full];
    model::reset_queues(ctx);
    for (std::vector<model::PendingCall>& queue : ctx.pending)
        queue.clear();
    exec::Session& session = leaf_session(state, leaf, ctx);
    session.initial_pending.clear();
    const exec::RecordedExploration explored =
        exec::explore_state_recorded(session, ctx, status.view());
    const walk::RecordedGraph graph = walk::graph_of_exploration(explored, ctx.model());
    const walk::EdgeIndex index(graph.graph.edges);
    const bool overflows = std::any_of(
        index.out(graph.graph.root).begin(), index.out(graph.graph.root).end(),
        [&](std::uint32_t e) {
            if (index.facts(e).cls != lts::LabelClass::Tau)
                return false;
            const std::span<const std::uint32_t> next = index.out(index.edge(e).target);
            return std::any_of(next.begin(), next.end(), [&](std::uint32_t n) {
                return index.text(n) == lts::text::queue_full;
            });
        });
    if (!overflows)
        return std::nullopt;
    // The event that does not fit: the first the port's own arm sends. The leaves are shown as
    // they rest.
    std::optional<frontend::syntax::SrcLoc> loc;
    for (const model::PortArm& arm : port.arms) {
        if (!lts::is_modal_event(arm.event))
            continue;
        std::int64_t first = 1;
        if ((loc = arm.sites.nth_call(std::nullopt, first)))
            break;
    }
    if (!loc)
        return std::nullopt;
    LeafVerdict verdict;
    verdict.leaf = leaf;
    verdict.label = std::string(lts::text::queue_full);
    verdict.state = status;
    verdict.node = graph.graph.root;
    verdict.overflow_parked = false;
    const std::string line = model::error_line_text(*loc, "queue-full in component " + leaf);
    verdict.worded = engine::LeafRunVerdict{verdict.label, line, {line}, state.leaf_visible[leaf]};
    return verdict;
}

void extend_leaf_traces(CascadeState& state, std::size_t sifted) {
    for (auto& [leaf, part] : state.leaf_traces)
        append_leaf_trace_labels(part, state.trace, sifted, external_port_map(state, leaf));
}

void rewalk_for_callback(CascadeState& state, const std::string& leaf, const std::string& port,
                         const std::string& event) {
    const auto walk = state.walks.find(leaf);
    if (walk == state.walks.end() || walk->second.hops.empty())
        return;
    const std::string opener = walk->second.hops.front().label;
    const std::uint64_t pos = walk->second.pos;
    std::optional<model::StateRecord> previous;
    if (const auto base = state.leaf_states.find(leaf); base != state.leaf_states.end())
        previous = base->second;
    state.leaf_states.insert_or_assign(leaf, walk->second.start_state);

    // The hint and an open choice belong to this run alone.
    std::optional<std::string> pending = std::exchange(state.driver.pending_event, event);
    std::optional<OnlyLeaf> only = std::exchange(state.driver.only_leaf, std::nullopt);
    std::optional<EndRequest> end = state.end_request;
    std::optional<LeafVerdict> verdict;
    if (auto v = state.run_verdicts.find(leaf); v != state.run_verdicts.end())
        verdict = v->second;
    std::variant<LeafWalkBody, RenderFailure> rerun = handle_defer_boundary(state, leaf, opener);
    state.driver.only_leaf = std::move(only);
    state.end_request = std::move(end);
    state.driver.pending_event = std::move(pending);

    const std::string label = port + "." + event;
    LeafWalkBody* body = std::get_if<LeafWalkBody>(&rerun);
    if (body && pos < body->hops.size() && body->hops[pos].kind.is_queue_in() &&
        body->hops[pos].label == label) {
        walk->second = leaf_walk_of(std::move(*body), required_entry(state.leaf_states, leaf), pos);
        return;
    }
    // A failed or different run changes nothing the caller looks at; the caller reports.
    if (previous)
        state.leaf_states.insert_or_assign(leaf, std::move(*previous));
    if (verdict)
        state.run_verdicts.insert_or_assign(leaf, std::move(*verdict));
    else
        state.run_verdicts.erase(leaf);
}

std::optional<RenderFailure> take_peer_event(CascadeState& state, const std::string& leaf,
                                             const std::string& port, const std::string& event) {
    const auto found = state.walks.find(leaf);
    if (found == state.walks.end())
        return std::nullopt;
    LeafWalk& walk = found->second;
    if (walk.pos < walk.hops.size() || !walk.waiting)
        return std::nullopt;
    // Held: the walk it belongs to is replaced below.
    const std::shared_ptr<const WaitingRun> waiting = walk.waiting;
    const std::string label = port + "." + event;
    if (port != waiting->port)
        return render_failure_from_string(
            fmt::format("multi-leaf: {} to leaf {} fits no run the trail allows", label, leaf));
    const std::shared_ptr<const LeafRunInputs>& inputs = waiting->inputs;
    std::variant<LeafRtcOutcome, RenderFailure> run =
        resume_leaf_rtc(state, inputs->params(state), waiting->walks, label);
    if (auto* failure = std::get_if<RenderFailure>(&run))
        return std::move(*failure);
    std::variant<LeafWalkBody, RenderFailure> body = take_outcome(
        state, inputs, std::move(std::get<LeafRtcOutcome>(run)), waiting->choices);
    if (auto* failure = std::get_if<RenderFailure>(&body))
        return std::move(*failure);
    walk = leaf_walk_of(std::move(std::get<LeafWalkBody>(body)), std::move(walk.start_state),
                        walk.pos);
    return std::nullopt;
}

} // namespace corvane::replay::cascade::detail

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
#include "replay/cascade/detail/walks.h"
#include "replay/engine/leaf_verdict.h"
#include "replay/engine/queue_traffic.h"
#include "replay/walk/graph.h"
#include "replay/walk/walk_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

namespace corvane::replay::cascade {

// File-local, named apart from the other cascade files' helpers (they share a unity batch).
namespace boundary_run {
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
    std::erase_if(ctx.defer_queue, stale);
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
                  const exec::RecordedExploration& explored, const RecordedGraph& graph,
                  const model::StateRecord& status, std::span<const frontend::Decl> decls,
                  const exec::NoncomplianceDetail* expectation) {
    if (!leaf_run_verdict_worded(verdict.label))
        return;
    std::variant<LeafRunVerdict, RenderFailure> worded =
        leaf_run_verdict(ctx, verdict.label, explored, graph, verdict.chain, status, verdict.state,
                         verdict.node, decls, expectation);
    if (auto* text = std::get_if<LeafRunVerdict>(&worded))
        verdict.worded = std::move(*text);
}

// The walk body of a run's outcome: its hops with the leaf's visible state after each (a leaf
// run keeps each hop's own state at a dispatch and shows the recorded locals of every hop; the
// queue order was the runner's to follow, so it is not checked again), and the bodies of the
// arms a callee's reply chooses from. Leaves `ctx` holding the outcome's last hop.
// The verdicts of the arms are worded on the way.
std::variant<LeafWalkBody, RenderFailure>
walk_body(model::ModelContext& ctx, LeafRtcOutcome outcome,
          const exec::RecordedExploration& explored, const RecordedGraph& graph,
          const model::StateRecord& status, std::span<const frontend::Decl> decls,
          const exec::NoncomplianceDetail* expectation) {
    std::vector<LeafReplyArm> arms;
    for (LeafRtcOutcome& arm : outcome.reply_arms) {
        LeafReplyArm taken;
        if (!arm.open_choices && !arm.verdict_reached && arm.reply_arms.empty())
            taken.latest = boundary_capture(ctx, arm.state, explored.recorded);
        if (arm.verdict_reached && arm.verdict) {
            taken.verdict = arm.verdict;
            word_verdict(ctx, *taken.verdict, explored, graph, status, decls, expectation);
        }
        taken.open_choices = arm.open_choices;
        std::variant<LeafWalkBody, RenderFailure> body =
            walk_body(ctx, std::move(arm), explored, graph, status, decls, expectation);
        if (auto* failure = std::get_if<RenderFailure>(&body))
            return std::move(*failure);
        taken.walk = leaf_walk_of(std::move(std::get<LeafWalkBody>(body)), {}, 0);
        arms.push_back(std::move(taken));
    }
    WalkOutcome shown;
    shown.hops = outcome.chain;
    shown.state = outcome.state;
    shown.sp_open = outcome.modal_start;
    QueueDisplayOptions options;
    options.leaf_run = true;
    std::variant<QueueTraffic, RenderFailure> traffic =
        render_queue_traffic(ctx, shown, explored.recorded, status, options, false, nullptr);
    if (auto* failure = std::get_if<RenderFailure>(&traffic))
        return std::move(*failure);
    return LeafWalkBody{std::move(outcome.chain), std::move(outcome.positions),
                        std::move(std::get<QueueTraffic>(traffic).visible_states),
                        std::move(outcome.state), std::move(arms)};
}

// What the end of a leaf's run asks of the replay: an open choice, a verdict, or the status its
// next run starts from.
void take_run_end(CascadeState& state, const std::string& leaf, const model::ModelContext& ctx,
                  const std::optional<std::vector<std::string>>& open_choices,
                  const std::optional<LeafVerdict>& verdict,
                  const std::optional<model::StateRecord>& latest) {
    if (open_choices)
        state.driver.only_leaf = OnlyLeaf{leaf, *open_choices};
    // A plain replay ends where the trace leaves a choice open; its labels may come next.
    if (open_choices && ctx.extend_mode == 0 && !state.end_request)
        state.end_request = EndRequest{{}, *open_choices};
    if (verdict)
        state.run_verdicts.insert_or_assign(leaf, *verdict);
    else
        state.run_verdicts.erase(leaf);
    if (latest)
        state.latest_states.insert_or_assign(leaf, *latest);
}

} // namespace
} // namespace boundary_run

LeafWalk leaf_walk_of(LeafWalkBody body, model::StateRecord start_state, std::uint64_t pos) {
    return LeafWalk{std::move(body.hops),       std::move(body.hop_positions),
                    std::move(body.hop_states), std::move(body.end_state),
                    std::move(start_state),     pos,
                    std::move(body.reply_arms)};
}

std::variant<LeafWalkBody, RenderFailure>
handle_defer_boundary(CascadeState& state, const std::string& leaf, const std::string& opener) {
    using namespace boundary_run;
    model::StateRecord status = required_entry(state.leaf_states, leaf);
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    if (std::optional<model::StateRecord> pruned = pruned_status(ctx, status)) {
        status = std::move(*pruned);
        set_pending_count(state, leaf, status);
    }

    CRV_ASSERT(state.cursor <= state.trace.size(), "trace cursor {} beyond {} labels",
               state.cursor, state.trace.size());
    const std::span<const std::string> rest = std::span(state.trace).subspan(state.cursor);
    std::vector<std::string> next_hops(
        rest.begin(),
        rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), leaf_rtc_next_hops)));
    const std::optional<std::string> hint = state.driver.pending_event;
    const PortMap port_map = external_port_map(state, leaf);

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
    const exec::RecordedExploration explored =
        exec::explore_state_recorded(session, ctx, status.view());
    const RecordedGraph graph = graph_of_exploration(explored, ctx.model());
    const EdgeIndex index(graph.graph.edges);

    NodeId start = graph.graph.root;
    const auto root = graph.graph.snapshots.find(start);
    if (root == graph.graph.snapshots.end())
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
        start_record = node_snapshot(graph.graph, graph.snapshot_overrides, start, start_record);
    }

    const LeafTraceLabels& part = leaf_trace(state, leaf, port_map);
    const LeafRtcParams params{leaf,
                               opener,
                               graph.graph,
                               index,
                               graph.snapshot_overrides,
                               graph.dispatch_map,
                               port_map,
                               std::move(next_hops),
                               hint,
                               part.from(state.cursor),
                               part.positions_from(state.cursor),
                               state.cursor};
    LeafRtcWalk walk;
    walk.state = std::move(start_record);
    walk.node = start;
    std::variant<LeafRtcOutcome, RenderFailure> run = run_leaf_rtc(state, params, std::move(walk));
    if (auto* failure = std::get_if<RenderFailure>(&run))
        return std::move(*failure);
    LeafRtcOutcome& outcome = std::get<LeafRtcOutcome>(run);

    if (outcome.queue_activity)
        state.driver.queue_activity = true;
    state.driver.return_choices.insert(state.driver.return_choices.end(), outcome.choices.begin(),
                                       outcome.choices.end());
    // A run that waits for another leaf's reply has not ended: its chosen arm's end counts.
    std::optional<model::StateRecord> latest;
    if (!outcome.open_choices && !outcome.verdict_reached && outcome.reply_arms.empty())
        latest = boundary_capture(ctx, outcome.state, explored.recorded);
    const exec::NoncomplianceDetail* expectation =
        session.notes.noncompliance_detail ? &*session.notes.noncompliance_detail : nullptr;
    std::optional<LeafVerdict> verdict;
    if (outcome.verdict_reached && outcome.verdict) {
        verdict = outcome.verdict;
        word_verdict(ctx, *verdict, explored, graph, status, state.decls, expectation);
    }
    take_run_end(state, leaf, ctx, outcome.open_choices, verdict, latest);
    return walk_body(ctx, std::move(outcome), explored, graph, status, state.decls, expectation);
}

void extend_leaf_traces(CascadeState& state, std::size_t sifted) {
    for (auto& [leaf, part] : state.leaf_traces)
        append_leaf_trace_labels(part, state.trace, sifted,
                                 boundary_run::external_port_map(state, leaf));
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

std::optional<RenderFailure> take_reply_arm(CascadeState& state, const std::string& leaf,
                                            const std::string& port, const std::string& event) {
    const auto found = state.walks.find(leaf);
    if (found == state.walks.end())
        return std::nullopt;
    LeafWalk& walk = found->second;
    if (walk.pos < walk.hops.size() || walk.reply_arms.empty())
        return std::nullopt;
    const std::string label = port + "." + event;
    for (LeafReplyArm& arm : walk.reply_arms) {
        if (walk.pos >= arm.walk.hops.size() || arm.walk.hops[walk.pos].label != label)
            continue;
        LeafReplyArm chosen = std::move(arm);
        chosen.walk.start_state = std::move(walk.start_state);
        chosen.walk.pos = walk.pos;
        walk = std::move(chosen.walk);
        boundary_run::take_run_end(state, leaf, required_entry(state.leaf_contexts, leaf),
                                   chosen.open_choices, chosen.verdict, chosen.latest);
        return std::nullopt;
    }
    return render_failure_from_string(
        fmt::format("multi-leaf: reply {} to leaf {} fits no run the trail allows", label, leaf));
}

} // namespace corvane::replay::cascade

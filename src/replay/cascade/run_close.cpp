/*
 * Closes a leaf's run by logging its port states, matches boundary events against the trace,
 * decides when the replay ends ahead of one, and resumes a caller's walk after a cross reply. The
 * functions share one CascadeState, chiefly its walks, latest states, trace cursor and records.
 * match_boundary_event moves the cursor past flush labels and the matched event, while
 * stop_before_boundary just looks ahead. resume_caller_walk advances the caller's walk and then
 * hands over to drive_leaf_hop, which closes the run with its end state if no hop is left.
 */
#include "replay/cascade/detail/run_close.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/cascade/detail/reproject.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/cascade/detail/walks.h"
#include "replay/labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace corvane::replay::cascade::detail {

namespace {

constexpr std::string_view kFlushSuffix = lts::text::flush_suffix;

// One (port, variables) pair per port the leaf's component declares, in declaration order, read
// from `port_states` (a status's leading words or the model's current port states).
std::vector<std::pair<std::string, std::vector<StateVar>>>
declared_port_states(const model::ModelContext& ctx, std::span<const std::uint32_t> port_states) {
    std::vector<std::pair<std::string, std::vector<StateVar>>> out;
    // A port that has no automaton still gets its pair, with an empty variable list, so the result
    // has one entry per declaration.
    for (const frontend::syntax::Port& decl : ctx.model().model_decl.ports)
        out.emplace_back(decl.name, leaf_node_lookup(ctx, port_states, decl.name));
    return out;
}

// The port and event of the last observable hop that sends an out event on a provides port.
std::optional<std::pair<std::string, std::string>>
last_provides_out_hop(const model::ModelContext& ctx, const std::vector<RtcStep>& hops) {
    // Searched from the back: if the run sent api.ok and later api.done, the result is api and
    // done. A label without a dot is passed over.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        if (!it->kind.is_observable())
            continue;
        auto parts = split_at_first_dot(it->label);
        if (parts && classify_hop(ctx, parts->first, parts->second) == HopKind::ProvidesOut)
            return std::pair{std::string(parts->first), std::string(parts->second)};
    }
    return std::nullopt;
}

// Moves the port's interface automaton along its spontaneous transition that emits `event`,
// when the port has an automaton and its current state has one.
void take_out_event_transition(model::ModelContext& ctx, std::string_view port,
                               std::string_view event) {
    const model::ModelCore& core = ctx.model();
    auto found = core.port_index.find(port);
    if (found == core.port_index.end())
        return;
    const model::PortIndex p = found->second;
    const model::InterfaceLts* lts = core.ports.at(p).automaton.get();
    if (!lts)
        return;
    // A name the pool has never seen is emitted by no transition.
    std::optional<model::TextId> name = core.pool->find(event);
    if (!name)
        return;
    std::optional<model::IfaceTransition> t =
        model::iface_transition_with_name(*lts, ctx.port_states[p], *name);
    if (!t)
        return;
    lts->checked_state(t->target);
    // The state index and the port's variables describe the same automaton state, so both are
    // taken from the target.
    ctx.port_states[p] = t->target;
    auto values = lts->vars(t->target);
    auto vars = ctx.port_vars(p);
    // Copies as many values as both sides have: with two values and three slots, the third slot
    // keeps what it held.
    std::copy_n(values.begin(), std::min(values.size(), vars.size()), vars.begin());
}

void append_rtc_close(CascadeState& state, std::uint64_t step, const std::string& leaf,
                      bool provides_out,
                      std::vector<std::pair<std::string, std::vector<StateVar>>> port_states) {
    CascadeEvent close;
    close.step = step;
    close.kind = CascadeEvent::Kind::RtcClose;
    close.leaf = leaf;
    close.provides_out = provides_out;
    close.port_states = std::move(port_states);
    add_cascade_event(state, std::move(close));
}

} // namespace

// Logs a run close for the leaf, in one of two ways. When its walk has no hops left, the model is
// restored to the run's final state, which also refreshes the visible state and may set the end
// verdict. With hops still to come, or no walk at all, the model is left alone and the port states
// are read from the stored status.
void drive_leaf_hop(CascadeState& state, const std::string& leaf) {
    // The close event's step is the number of records so far, which is also the index the next
    // pushed record gets: with seven records, step 7.
    const std::uint64_t n = state.records.size();
    auto walk = state.walks.find(leaf);
    if (walk != state.walks.end() && walk->second.pos >= walk->second.hops.size()) {
        // Nothing below touches the walks, so the hops are read in place.
        const std::vector<RtcStep>& hops = walk->second.hops;
        model::StateRecord end = walk->second.end_state;
        set_pending_count(state, leaf, end);
        // A status captured at a deferred-block boundary knows the park checkpoints the end
        // state lacks; the pending count still follows the run's end.
        auto boundary = state.latest_states.find(leaf);
        const model::StateRecord& load =
            boundary != state.latest_states.end() ? boundary->second : end;
        model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
        // The whole walk is searched, as every hop of it has been replayed by now.
        const auto out_hop = last_provides_out_hop(ctx, hops);
        model::restore_model_state(ctx, load.view());
        // This has to follow the restore, because the transition starts from the port state found
        // in the context and a later restore would overwrite its result.
        if (out_hop)
            take_out_event_transition(ctx, out_hop->first, out_hop->second);
        state.leaf_visible[leaf] = visible_state(ctx);
        // Read from the context and not from the loaded record, so that the transition just taken
        // shows in the close event.
        append_rtc_close(state, n, leaf, out_hop.has_value(),
                         declared_port_states(ctx, ctx.port_states));
        // The display has shown the whole run: the verdict it ends in ends the replay (the
        // first one shown, when several leaves' runs end in one).
        if (auto verdict = state.run_verdicts.find(leaf);
            verdict != state.run_verdicts.end() && !state.end_verdict)
            state.end_verdict = verdict->second;
        return;
    }

    // The newest status wins over the leaf's base state. A leaf that has neither gets a close
    // event with an empty port list.
    const model::StateRecord* status = nullptr;
    if (auto it = state.latest_states.find(leaf); it != state.latest_states.end())
        status = &it->second;
    else if (auto base = state.leaf_states.find(leaf); base != state.leaf_states.end())
        status = &base->second;
    std::vector<std::pair<std::string, std::vector<StateVar>>> port_states;
    if (status)
        port_states =
            declared_port_states(required_entry(state.leaf_contexts, leaf), status->words);
    append_rtc_close(state, n, leaf, false, std::move(port_states));
}

// Moves the cursor to the next label that is no flush label, or to the end of the trace. The first
// flush label skipped is remembered in the driver, and later ones do not replace it while it is
// set.
void skip_flush_labels(CascadeState& state) {
    while (trace_has(state, state.cursor) &&
           trace_at(state, state.cursor).ends_with(kFlushSuffix)) {
        if (!state.driver.first_flush_label)
            state.driver.first_flush_label = trace_at(state, state.cursor);
        ++state.cursor;
    }
}

// Compares the first label after any flush labels with the port and event. With the cursor at 4 on
// a flush label and api.done at 5, matching api.done leaves the cursor at 6 and appends it to the
// trail. On a mismatch the cursor rests on the label found and the trail is unchanged, but the
// flush labels before it stay consumed.
std::optional<RenderFailure> match_boundary_event(CascadeState& state, std::string_view port,
                                                  std::string_view event) {
    DriverState& driver = state.driver;
    skip_flush_labels(state);
    std::string expected = fmt::format("{}.{}", port, event);
    if (trace_has(state, state.cursor)) {
        const std::string& found = trace_at(state, state.cursor);
        if (found != expected) {
            // The driver gets the found label just while open_rtc is set; otherwise it appears in
            // the failure message alone.
            if (driver.open_rtc)
                driver.got_label = found;
            return render_failure_from_string(
                fmt::format("multi-leaf: boundary event {} not at trace position {} (got {})",
                            expected, state.cursor, found));
        }
        // An event really found in the trace clears open_rtc; one taken as matched at the end of
        // the trace leaves it set.
        driver.open_rtc.reset();
        ++state.cursor;
    }
    // At the end of the trace the event is taken as matched; the cursor stays at the end.
    state.trail.push_back(std::move(expected));
    return std::nullopt;
}

// The first leaf context answers for the whole cascade. With no contexts the answer is false, so
// stop_before_boundary never stops there.
bool plain_replay(const CascadeState& state) {
    return !state.leaf_contexts.empty() && state.leaf_contexts.begin()->second.extend_mode == 0;
}

// Asks for the replay to end before this event when the trace holds nothing but flush labels from
// the cursor on, which includes an empty rest. The cursor is not moved. True is returned even if
// request_end_before keeps an older request.
bool stop_before_boundary(CascadeState& state, std::string_view port, std::string_view event) {
    if (!plain_replay(state))
        return false;
    for (std::uint64_t i = state.cursor; trace_has(state, i); ++i)
        if (!trace_at(state, i).ends_with(kFlushSuffix))
            return false;
    request_end_before(state, fmt::format("{}.{}", port, event));
    return true;
}

// The first request normally stands. It is replaced when its labels equal those of
// driver.only_leaf and that leaf's walk still has hops left; other labels, a missing walk or an
// exhausted one keep the old request.
void request_end_before(CascadeState& state, std::string label) {
    if (state.end_request) {
        const std::optional<OnlyLeaf>& open = state.driver.only_leaf;
        if (!open || state.end_request->labels != open->labels)
            return;
        auto walk = state.walks.find(open->leaf);
        if (walk == state.walks.end() || walk->second.pos >= walk->second.hops.size())
            return;
    }
    state.end_request = EndRequest{{}, {std::move(label)}};
}

// Gives the formatted variables of one port's automaton in the state that `port_states` holds for
// it. The list is empty for an unknown port, a port index beyond the span, or a port without an
// automaton.
std::vector<StateVar> leaf_node_lookup(const model::ModelContext& ctx,
                                       std::span<const std::uint32_t> port_states,
                                       std::string_view port) {
    const model::ModelCore& core = ctx.model();
    auto found = core.port_index.find(port);
    if (found == core.port_index.end() || found->second >= port_states.size())
        return {};
    const model::InterfaceLts* lts = core.ports.at(found->second).automaton.get();
    if (!lts)
        return {};
    return format_token_list(ctx, model::iface_state_vars(*lts, port_states[found->second]));
}

// Takes the caller past the requires-return hop it was suspended on. The walk's current hop must
// be that return, or the reply is refused with a failure.
std::optional<RenderFailure> resume_caller_walk(CascadeState& state, const std::string& caller) {
    // Every check comes before the first change: a refused reply leaves the state as it was.
    auto found = state.walks.find(caller);
    if (found == state.walks.end())
        return render_failure_from_str("multi-leaf: cross reply with no suspended caller walk");
    const LeafWalk& walk = found->second;
    const std::uint64_t pos = walk.pos;
    if (pos >= walk.hops.size()) {
        RenderFailure exhausted;
        exhausted.message = "multi-leaf: cross reply but caller walk is exhausted";
        return exhausted;
    }
    // The visible states run parallel to the hops, so a missing one is an internal error and not a
    // refused reply.
    if (pos >= walk.hop_states.size())
        lib::internal_error("caller {}: no visible state for hop {}", caller, pos);
    // Copies, because the state and view are moved into the cascade state below while the walk
    // keeps its own.
    const std::string label = walk.hops[pos].label;
    model::StateRecord step_state = walk.hops[pos].state;
    std::vector<StateEntry> view = walk.hop_states[pos];
    auto parts = split_at_first_dot(label);
    if (!parts)
        return render_failure_from_str("multi-leaf: unparseable caller return label");
    const std::string port(parts->first);
    const std::string event(parts->second);
    if (classify_hop(required_entry(state.leaf_contexts, caller), port, event) !=
        HopKind::RequiresReturn)
        return render_failure_from_string(fmt::format(
            "multi-leaf: cross reply: caller hop {} is {}, not its requires-return", pos, label));

    // The event reads the port's variables from the view, so it must be logged before the view is
    // moved away.
    log_cascade_event(state, CascadeEvent::Kind::Return, caller, port, view_entry_vars(view, port));
    state.records.push_back(
        StepRecord::line(StepLineKind::BackTo, leaf_step_label(caller, port, event)));
    set_pending_count(state, caller, std::move(step_state));
    state.leaf_visible[caller] = std::move(view);
    // drive_leaf_hop compares the walk's position with its hop count, so the advance comes first.
    // On the last of three hops, position 2 becomes 3 and the run closes with its end state.
    advance_walk(state, caller);
    drive_leaf_hop(state, caller);
    push_snapshot_record(state);
    return std::nullopt;
}

} // namespace corvane::replay::cascade::detail

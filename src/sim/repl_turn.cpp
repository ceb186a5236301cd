/*
 * Turns the newest requested trail of a session into all that the session shows for it. A replay
 * runs on a copy of the prepared context, the walk's closing lines are added to its trace, and
 * from trace and context come the verdict, the offers, the labels and the reply. Open replays
 * (extend mode 1) and closed ones (mode 0) each keep a place to resume from, so a finished trace
 * is handed back to the replays that made it before the next turn renders. When the newest trail
 * stops midway, a snapshot of the last good turn stands in.
 */
#include "sim/repl_turn.h"

#include "lib/failure.h"
#include "lib/utf8.h"
#include "lts/label_lists.h"
#include "replay/cascade/entry.h"
#include "replay/enabled.h"
#include "replay/engine/walk_end.h"
#include "replay/projection.h"
#include "sim/check_trace.h"
#include "sim/json_writer.h"
#include "sim/simulate.h"
#include "sim/text.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

namespace corvane::sim {

namespace {

constexpr std::string_view kStatePrefix = "(state";

// True when `test` accepts at least one label of one step; a trace without steps, or whose steps
// have empty trails, gives false.
bool any_step_label(const replay::RenderedTrace& trace, auto&& test) {
    return std::any_of(trace.steps.begin(), trace.steps.end(), [&](const replay::RenderedStep& s) {
        return std::any_of(s.trail.begin(), s.trail.end(), test);
    });
}

// A verdict the trace itself concluded, not one a failed "<match>" claimed.
bool concludes_verdict(const replay::RenderedTrace& trace) {
    return reaches_verdict(trace) && !has_match_mark(trace) && !reports_no_match(trace);
}

// Joins the closing lines with line breaks, so "a" and "b" become one text of two lines. No lines
// at all give nullopt, while a single empty line gives an empty text; a trace with a match mark or
// a "no match" line has no closing message whatever its diagnostics hold.
std::optional<std::string> closing_message(const replay::RenderedTrace& trace) {
    if (trace.diagnostics.empty() || has_match_mark(trace) || reports_no_match(trace))
        return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < trace.diagnostics.size(); ++i) {
        if (i != 0)
            text += '\n';
        text += trace.diagnostics[i];
    }
    return text;
}

// `labels` as a list in messages: ["a", "b"].
std::string label_list_text(const std::vector<std::string>& labels) {
    std::string out = "[";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i != 0)
            out += ", ";
        // Each label is written as a JSON string, so one that contains a comma still reads as a
        // single entry.
        append_json_string(out, labels[i]);
    }
    out += ']';
    return out;
}

// The turn's own trail, with its seed, must replay to exactly itself.
void check_closure(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                   const ReplState& state) {
    // The labels are compared, not the whole traces: for a turn that shows a and b, the seed
    // followed by a and b is replayed and must again yield a and b. No resume point is passed, so
    // the session's own replays keep their place.
    const std::vector<std::string> own = trail_labels(state.output.steps);
    std::vector<std::string> trail = state.seed;
    trail.insert(trail.end(), own.begin(), own.end());
    model::ModelContext copy = state.base_context;
    // Mode 1 is the one run_turn tries first for a trail; another mode could extend the walk
    // differently and report a difference that is none.
    set_extend_mode(copy, 1);
    replay::engine::ReplayResult result = replay_clean(rs, model, copy, trail);
    // A trail the turn has just shown must render, so a failure here is an internal error; the
    // std::get below counts on a trace being there.
    if (const auto* failure = std::get_if<replay::RenderFailure>(&result))
        lib::internal_error(
            "repl closure violated: re-render of the turn's own trail {} bailed ({})",
            label_list_text(own), failure->message);
    const std::vector<std::string> again =
        trail_labels(std::get<replay::RenderedTrace>(result).steps);
    if (again != own)
        lib::internal_error("assertion `left == right` failed: repl closure violated: trail is not "
                            "a fixed point\n  left: {}\n right: {}",
                            label_list_text(own), label_list_text(again));
}

bool listed_in_turn(const std::vector<std::string>& list, const std::string& label) {
    return std::find(list.begin(), list.end(), label) != list.end();
}

// Keeps the order of `list` and adds the new labels in the order of `more`. As the list is
// searched again for each label, a repeat in `more` goes in once: a with b, a, b gives a, b.
void append_missing(std::vector<std::string>& list, const std::vector<std::string>& more) {
    for (const std::string& label : more)
        if (!listed_in_turn(list, label))
            list.push_back(label);
}

// The port `map` names, or null when the name is not in it. An index past the port table is a
// broken model and trips the assertion. The pointer goes into `core.ports` and lasts only as long
// as that vector is left alone.
const model::ModelPort* port_by_index(const model::ModelCore& core,
                                      const model::TextMap<model::PortIndex>& map,
                                      std::string_view name) {
    auto it = map.find(name);
    if (it == map.end())
        return nullptr;
    CRV_ASSERT(it->second < core.ports.size(), "port index {} beyond {} ports", it->second,
               core.ports.size());
    return &core.ports[it->second];
}

} // namespace

replay::engine::ReplayResult replay_clean(replay::engine::ReplaySession& rs,
                                          const load::LoadedModel& model, model::ModelContext& ctx,
                                          std::span<const std::string> trail,
                                          replay::engine::ReplayResume* resume) {
    // The values taken are dropped on purpose. The same holds for the next call: whoever wants
    // this replay's closing lines has to run finish_render before anything else is replayed on
    // `rs`.
    rs.slots().take_messages();
    rs.slots().take_label();
    return replay::cascade::render_trace_entry(rs, model, ctx, trail, resume);
}

bool has_match_mark(const replay::RenderedTrace& trace) {
    return any_step_label(trace, [](const std::string& l) { return l == lts::text::match; });
}

bool reports_no_match(const replay::RenderedTrace& trace) {
    // A substring test, so the words count anywhere in a line, but only in this lower-case
    // spelling.
    return std::any_of(
        trace.diagnostics.begin(), trace.diagnostics.end(),
        [](const std::string& line) { return line.find("no match") != std::string::npos; });
}

namespace {

// Closing lines, short enum values, and no offers after a verdict other than a deadlock. The
// steps before `fresh_from` came from a trace finished so before.
void finish_render(replay::engine::ReplaySession& rs, const model::ModelContext& ctx,
                   replay::RenderedTrace& trace, std::size_t fresh_from = 0) {
    // `ctx` has to be the context this very replay ran on. The diagnostics are replaced, not added
    // to, and closing_message reads them afterwards.
    trace.diagnostics = replay::engine::render_walk_end(rs, ctx, trace);
    // Steps below `fresh_from` were shortened when an earlier turn rendered them: with 3, steps 0
    // to 2 are left as they are.
    replay::strip_rendered_enum_qualifiers(trace, fresh_from);
    if (reaches_verdict(trace) && !marks_deadlock(trace))
        trace.eligible.clear();
}

// The session's prepared context as a turn's replay with `extend_mode` takes it.
model::ModelContext turn_context(const ReplState& state, std::uint8_t extend_mode) {
    // The prepared context itself is never replayed on, so each turn starts from the same state
    // however the one before ended.
    model::ModelContext copy = state.base_context;
    copy.repl_mode = false;
    set_extend_mode(copy, extend_mode);
    return copy;
}

// The outcome of `result`, replayed on `ctx`.
std::variant<TrailOutcome, std::string> outcome_of(replay::engine::ReplaySession& rs,
                                                   const model::ModelContext& ctx,
                                                   replay::engine::ReplayResult result) {
    if (auto* failure = std::get_if<replay::RenderFailure>(&result))
        return std::move(failure->message);
    TrailOutcome outcome;
    outcome.output = std::get<replay::RenderedTrace>(std::move(result));
    // Must come before the next two lines, since both the verdict and the message depend on the
    // diagnostics set here.
    finish_render(rs, ctx, outcome.output);
    outcome.verdict = concludes_verdict(outcome.output);
    outcome.message = closing_message(outcome.output);
    return outcome;
}

} // namespace

std::variant<RenderedTurn, replay::RenderFailure>
render_turn(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
            const ReplState& state, const SharedTrail& trail, std::uint8_t extend_mode,
            TrailReplays* replays) {
    model::ModelContext copy = turn_context(state, extend_mode);
    // Without `replays` the resume pointer is null and the trail is replayed from its start.
    replay::engine::ReplayResult result =
        replay_clean(rs, model, copy, trail.entries(), replays ? replays->before(trail) : nullptr);
    if (auto* failure = std::get_if<replay::RenderFailure>(&result))
        return std::move(*failure);
    auto& trace = std::get<replay::RenderedTrace>(result);
    // The count is read after the replay, when it is known how many steps were taken over; without
    // `replays` it is 0 and every step is treated as fresh.
    finish_render(rs, copy, trace, replays ? replays->reused_steps() : 0);
    return RenderedTurn{std::move(trace), std::move(copy)};
}

std::variant<TrailOutcome, std::string> render_outcome(replay::engine::ReplaySession& rs,
                                                       const load::LoadedModel& model,
                                                       const model::ModelContext& ctx,
                                                       std::span<const std::string> trail) {
    model::ModelContext copy = ctx;
    replay::engine::ReplayResult result = replay_clean(rs, model, copy, trail);
    return outcome_of(rs, copy, std::move(result));
}

TurnOffers turn_offers(const replay::RenderedTrace& output, const model::ModelContext& ctx) {
    TurnOffers offers;
    offers.eligible = eligible_after_render(output, ctx);
    offers.modal = replay::enabled_modal_triggers(ctx);
    // The label is offered once, however many blocks wait in the queue.
    if (!ctx.defer_queue.empty())
        offers.modal.emplace_back(lts::text::defer);
    return offers;
}

std::vector<std::string> event_vocabulary(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    std::vector<std::string> out;
    // An empty prefix gives the bare name: the event go of a port p is listed as "p.go" with the
    // prefix and as "go" without.
    const auto in_events = [&](const model::ModelPort& port, std::string_view prefix) {
        for (const frontend::syntax::Event& e : port.events)
            if (e.direction == frontend::syntax::EventDirection::In)
                out.push_back(prefix.empty() ? e.name : fmt::format("{}.{}", prefix, e.name));
    };
    if (core.is_interface) {
        // An interface whose default port is not in the index has an empty vocabulary.
        if (const model::ModelPort* port =
                port_by_index(core, core.port_index, core.default_port_name))
            in_events(*port, {});
        return out;
    }
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        // The outer index is asked first and the general one only when it lacks the name; a
        // declared port found in neither adds nothing. Walking the declarations, not the maps, is
        // what gives the list its order.
        const model::ModelPort* port = port_by_index(core, core.outer_port_index, decl.name);
        if (!port)
            port = port_by_index(core, core.port_index, decl.name);
        if (port && port->direction == frontend::syntax::PortDirection::Provides)
            in_events(*port, decl.name);
    }
    return out;
}

namespace {

// The turn before's trace goes back to the replays that rendered it: this turn's replays of
// longer trails start where those stood.
void hand_back_output(ReplState& state) {
    using From = ReplState::OutputFrom;
    // An output marked Snapshot belongs to neither set of replays and is not given to them; it is
    // simply overwritten later.
    if (state.output_from == From::Open)
        state.open_replays.give_back(std::move(state.output));
    else if (state.output_from == From::Closed)
        state.closed_replays.give_back(std::move(state.output));
    // The output has been moved from by now in the other two cases. The mark keeps a second call
    // from handing it back again, and stands unless a render of this turn succeeds.
    state.output_from = From::Snapshot;
}

// The snapshot's trace and context, replayed again when its own went back to the replays.
RenderedTurn snapshot_turn(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                           ReplState& state) {
    // Needs a snapshot to be present. Its trace and context are filled together, so testing the
    // trace answers for both.
    TurnSnapshot& snap = *state.snapshot;
    if (!snap.output) {
        // Replayed with the mode the good turn was shown in and without the resuming replays,
        // whose place therefore does not move.
        auto again = render_turn(rs, model, state, snap.trail, snap.extend_mode);
        auto* turn = std::get_if<RenderedTurn>(&again);
        if (!turn)
            lib::internal_error("the last good turn's trail no longer replays ({})",
                                std::get<replay::RenderFailure>(again).message);
        snap.output = std::move(turn->output);
        snap.context = std::move(turn->context);
    }
    // Copies, not moves: several fallbacks in a row can show the same snapshot without replaying
    // it again.
    return RenderedTurn{*snap.output, *snap.context};
}

// `trail` probed on `ctx`, a copy of the open turn's context.
replay::engine::ReplayResult probe_on(replay::engine::ReplaySession& rs,
                                      const load::LoadedModel& model, ReplState& state,
                                      model::ModelContext& ctx, const SharedTrail& trail) {
    // The output is lent only when the open replays rendered it; a closed or snapshot trace does
    // not carry their steps.
    replay::RenderedTrace* lent =
        state.output_from == ReplState::OutputFrom::Open ? &state.output : nullptr;
    TrailReplays::Probe probe =
        state.open_replays.probe(trail, lent, [&](replay::engine::ReplayResume* resume) {
            return replay_clean(rs, model, ctx, trail.entries(), resume);
        });
    if (!probe.lent_whole) {
        // The output's steps went with the point: the last good turn's trail renders them.
        state.output = std::move(snapshot_turn(rs, model, state).output);
        // The replacement was not rendered by the open replays, so the next turn must not hand it
        // back to them.
        state.output_from = ReplState::OutputFrom::Snapshot;
    }
    return std::move(probe.result);
}

} // namespace

replay::engine::ReplayResult probe_turn(replay::engine::ReplaySession& rs,
                                        const load::LoadedModel& model, ReplState& state,
                                        const SharedTrail& trail) {
    // Mode 1, as in the first render of run_turn, so the open replays' resume point fits this
    // context.
    model::ModelContext copy = turn_context(state, 1);
    return probe_on(rs, model, state, copy, trail);
}

std::variant<TrailOutcome, std::string> probe_outcome(replay::engine::ReplaySession& rs,
                                                      const load::LoadedModel& model,
                                                      ReplState& state, const SharedTrail& trail) {
    // The prepared context as it is but for the switch that says a session runs, which no
    // replay reads: where its extension is the open turn's, the replay resumes where theirs
    // stand.
    model::ModelContext copy = state.base_context;
    copy.repl_mode = false;
    // The extend mode stays as the session was prepared with, where probe_turn sets it to 1; that
    // is the difference between the two.
    replay::engine::ReplayResult result = probe_on(rs, model, state, copy, trail);
    return outcome_of(rs, copy, std::move(result));
}

// Works in a fixed order: find a trail that renders, settle between open and closed trace, work
// out offers and eligible list, take the snapshot, then bring the trail fields up to date. Later
// parts read what earlier ones stored in `state`. The history must hold at least one entry on
// entry.
TurnResult run_turn(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                    ReplState& state, bool self_check) {
    using From = ReplState::OutputFrom;
    // Origin and seed of the old output are saved first, because the hand-back resets the one and
    // the loop below rewrites the other; both decide later how much of the old trail can be kept.
    const From before = state.output_from;
    const std::vector<std::string> seed_before = state.seed;
    hand_back_output(state);
    std::optional<RenderedTurn> rendered;
    bool fell_back = false;
    // Each pass renders the newest entry and either leaves the loop or drops that entry, so it
    // ends at the latest when one entry is left.
    for (;;) {
        const SharedTrail& trail = state.history.back().trail;
        // Set anew in each pass, since a dropped entry may leave a trail with another first label.
        // Only the first entry can be a seed.
        state.seed.clear();
        if (!trail.empty() && trail.entries().front().starts_with(kStatePrefix))
            state.seed.push_back(trail.entries().front());
        auto first = render_turn(rs, model, state, trail, 1, &state.open_replays);
        if (auto* turn = std::get_if<RenderedTurn>(&first)) {
            rendered = std::move(*turn);
            state.output_from = From::Open;
            break;
        }
        replay::RenderFailure failure = std::get<replay::RenderFailure>(std::move(first));
        // An entry whose verdict was accepted gets a second try in closed mode before its failure
        // counts.
        if (state.history.back().verdict_accepted) {
            auto closed = render_turn(rs, model, state, trail, 0, &state.closed_replays);
            if (auto* turn = std::get_if<RenderedTurn>(&closed)) {
                rendered = std::move(*turn);
                state.output_from = From::Closed;
                break;
            }
        }
        // Inside a step, or where the trail so far leaves a leaf's choice open (a later label
        // may settle it), the turn shows the last good one's trace and keeps the label.
        if ((failure.mid_rtc || replay::cascade::parts_at_a_leaf_choice(failure)) &&
            state.snapshot) {
            fell_back = true;
            break;
        }
        // The last entry cannot be dropped, as there would be no trail left to show; the session
        // ends instead.
        if (state.history.size() == 1)
            return TurnFatal{fmt::format("render::engine: render bailed ({})", failure.message)};
        // Copied before the pop, because `trail` refers into the entry that is about to go.
        const std::string removed = trail.empty() ? std::string() : trail.entries().back();
        state.history.pop_back();
        // If several entries are dropped in one turn, each message replaces the one before, so the
        // reply names the last label dropped.
        state.carried_error =
            fmt::format("render::engine: render bailed ({}); {} dropped", failure.message, removed);
    }
    // Bound only now, after the loop has stopped dropping entries; the history does not change
    // again below, so the reference holds.
    const HistoryEntry& top = state.history.back();

    state.fallback = fell_back;
    // `rendered` is empty in this case, and only the other branch may read it.
    if (fell_back) {
        RenderedTurn shown = snapshot_turn(rs, model, state);
        state.output = std::move(shown.output);
        state.context = std::move(shown.context);
        state.verdict = false;
    } else {
        state.output = std::move(rendered->output);
        state.context = std::move(rendered->context);
        state.verdict = concludes_verdict(state.output);
        // A verdict the session reached only by running on past the requests (a way of its own
        // choosing) is none the trail names: where the trail replayed as the batch replays it
        // goes without one, that is the turn; and a verdict the trail claims is concluded
        // where the trail claims it, as the batch replay concludes it.
        if (state.verdict) {
            const bool claims = !top.trail.empty() && is_verdict_marker(top.trail.entries().back());
            auto closed = render_turn(rs, model, state, top.trail, 0, &state.closed_replays);
            if (auto* turn = std::get_if<RenderedTurn>(&closed);
                turn && (claims || !concludes_verdict(turn->output))) {
                state.open_replays.give_back(std::move(state.output));
                state.output = std::move(turn->output);
                state.context = std::move(turn->context);
                state.output_from = From::Closed;
                // Not final: the closed replay further down decides again, and may set the verdict
                // once the offers are known.
                state.verdict = false;
            } else if (turn) {
                state.closed_replays.give_back(std::move(turn->output));
            }
        }
    }

    // Left out where the output is not an ordinary open walk: a fallback, an accepted verdict, a
    // match or "no match" result, or a trace that reaches a verdict.
    if (self_check && !fell_back && !top.verdict_accepted && !has_match_mark(state.output) &&
        !reports_no_match(state.output) && !reaches_verdict(state.output))
        check_closure(rs, model, state);

    TurnOffers offers = turn_offers(state.output, state.context);
    const bool nothing_offered = offers.none();

    // A trail that stops where the model can go on by itself may conclude a verdict when it is
    // replayed closed.
    if (!fell_back && !state.verdict) {
        // The closed trace replaces the output only if it concludes a verdict and either nothing
        // was offered or one of its labels is an error verdict other than queue_full. With offers
        // still standing, a verdict without such a label leaves the output as it is.
        auto closed = render_turn(rs, model, state, top.trail, 0, &state.closed_replays);
        if (auto* turn = std::get_if<RenderedTurn>(&closed);
            turn && concludes_verdict(turn->output) &&
            (nothing_offered || any_step_label(turn->output, [](const std::string& l) {
                 return is_error_verdict_label(l) && l != lts::text::queue_full;
             }))) {
            state.open_replays.give_back(std::move(state.output));
            state.output = std::move(turn->output);
            state.context = std::move(turn->context);
            state.output_from = From::Closed;
            // Offers depend on both trace and context, and both have just been exchanged.
            offers = turn_offers(state.output, state.context);
            state.verdict = true;
        } else if (turn) {
            state.closed_replays.give_back(std::move(turn->output));
        }
    }

    // The replays that rendered the output resumed from the output before when it went back to
    // them; the steps they kept are that output's.
    state.output_unchanged = 0;
    // Steps count as unchanged only if the same set of replays made both outputs; a turn that goes
    // from open to closed, or follows a fallback, counts 0.
    if (state.output_from == before && before == From::Open)
        state.output_unchanged = state.open_replays.reused_steps();
    else if (state.output_from == before && before == From::Closed)
        state.output_unchanged = state.closed_replays.reused_steps();

    const bool ending = state.verdict && any_step_label(state.output, [](const std::string& l) {
                            return is_error_verdict_label(l);
                        });
    const std::vector<std::string> vocabulary = event_vocabulary(state.context);

    state.eligible.clear();
    state.finished = false;
    if (fell_back) {
        // The snapshot is sure to be there, since the loop falls back only when it has one. The
        // offers computed above are not used here.
        state.eligible = state.snapshot->eligible;
    } else if (state.verdict && ending) {
        // An error verdict ends the session with nothing eligible, not even the vocabulary.
        state.finished = true;
    } else if (state.verdict && offers.none()) {
        // After a verdict that is no error the client may still send events; the session is
        // finished only when the model has none to send.
        append_missing(state.eligible, vocabulary);
        state.finished = vocabulary.empty();
    } else {
        state.eligible = std::move(offers.eligible);
        // The render's labels come first, then the modal triggers, then vocabulary not yet listed:
        // p.go offered and a vocabulary of p.go and p.stop give p.go, p.stop.
        state.eligible.insert(state.eligible.end(), offers.modal.begin(), offers.modal.end());
        append_missing(state.eligible, vocabulary);
    }

    // Taken after the eligible list is complete, as it stores a copy. Trace and context stay empty
    // because `state` still holds them; snapshot_turn replays them if they are needed. A fallback
    // leaves the older snapshot in place.
    if (!fell_back)
        state.snapshot = TurnSnapshot{
            top.trail, state.output_from == From::Closed ? std::uint8_t{0} : std::uint8_t{1},
            state.eligible, std::nullopt, std::nullopt};
    state.message = closing_message(state.output);

    // The trail and the full trail: the labels of the steps the output shares with the turn
    // before's are there already, unless the turn before fell back or had another seed.
    const bool grows = !fell_back && state.seed == seed_before;
    const std::size_t keep =
        grows ? std::min(state.output_unchanged, state.trail_ends.size()) : std::size_t{0};
    // `trail_ends[i]` is the number of trail labels up to and including step i. Steps showing 1, 0
    // and 2 labels give 1, 1, 3; keeping two steps then keeps one label, and the rest is cut off.
    const std::size_t kept_labels = keep == 0 ? 0 : state.trail_ends[keep - 1];
    state.trail_ends.resize(keep);
    state.trail.resize(kept_labels);
    if (!fell_back) {
        for (std::size_t i = keep; i < state.output.steps.size(); ++i) {
            for (const std::string& label : state.output.steps[i].trail)
                if (shows_in_trail(label))
                    state.trail.push_back(label);
            // Written for a step without shown labels too, so that the list keeps one entry per
            // step.
            state.trail_ends.push_back(state.trail.size());
        }
    } else {
        // A fallback shows the requested labels, not those of the trace on display. `trail_ends`
        // stays empty, which makes the next turn build its trail from the start.
        for (const std::string& entry : top.trail.entries())
            if (!lib::trim_white_space_start(entry).starts_with(kStatePrefix))
                state.trail.push_back(entry);
    }
    // Taken once the trail has stopped growing, as another push_back could move the labels this
    // span points to.
    const std::span<const std::string> fresh =
        std::span<const std::string>(state.trail).subspan(kept_labels);
    // The full trail begins with the seed: with one seed entry and three kept labels, its first
    // four entries stay and only the fresh labels are added. That is sound only because `keep` is
    // 0 whenever the seed has changed.
    state.full_trail = keep != 0
                           ? state.full_trail.first(state.seed.size() + kept_labels).extended(fresh)
                           : top.trail.with(state.seed, state.trail);
    // Covered: a top trail that begins the full trail is (its seed aside) some of the trail.
    const auto entries_covered = [&] {
        const std::span<const std::string> entries = top.trail.entries();
        return std::all_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return entry.starts_with(kStatePrefix) || listed_in_turn(state.trail, entry);
        });
    };
    // The comparison entry by entry runs only when the shared-trail test fails. A fallback is
    // never covered, as its labels have not been replayed to a trace.
    state.covered =
        !fell_back &&
        ((top.trail.shares(state.full_trail) && top.trail.size() <= state.full_trail.size()) ||
         entries_covered());

    TurnReply reply;
    reply.ok = !state.carried_error.has_value();
    // A dropped request takes precedence over the closing message, and a fallback without one
    // reports no error, though `state.message` is still set from the trace shown.
    if (state.carried_error)
        reply.error = std::move(state.carried_error);
    else if (!fell_back)
        reply.error = state.message;
    // Moving from an optional leaves it holding a value, so without this reset the next turn would
    // report a failure again.
    state.carried_error.reset();
    return reply;
}

} // namespace corvane::sim

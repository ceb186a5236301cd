// Steps that no provides call starts: the first deferred block of a state ("<defer>") and the
// delivery of the head event of an external port's queue. Both complete their outcomes the same
// way: cross-port compliance, flush markers, and the successor state.
#include "exec/detail/tries.h"
#include "lib/failure.h"

#include <algorithm>

namespace corvane::exec::detail {

using lts::LabelId;
using known = lts::known_label;

// Finishes outcome `i` of a deferred block or a delivery. The callers have already put the prefix
// edges into `out`, and the run's labels join the prefix here only to be judged, so only `tail` is
// emitted, starting at the run's end state x. `mark` is the index in `out.transitions` where this
// step's own edges begin.
void complete_queue_step(Session& s, ModelContext& ctx, const Outcomes& outcomes, std::size_t i,
                         std::span<const LabelId> prefix, std::span<const std::uint32_t> pre_states,
                         std::size_t mark, Successors& out) {
    const ExecProgram& program = s.program();
    // Both callers still hold a lease while this runs, and `outcomes` and `pre_states` lie in
    // their buffers. This lease must therefore be another scratch, or filling `chain` and `after`
    // here would overwrite what the enumeration is still using.
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    // The redirect loop at the end starts at `mark`, so a mark past the end would silently skip
    // it.
    if (mark > out.transitions.size())
        lib::internal_error("queue step mark {} beyond {} transitions", mark,
                            out.transitions.size());
    const Outcomes::Record& r = outcomes[i];
    const std::uint64_t x = r.state_id;
    // 1.
    load_outcome(ctx, outcomes, i, true);
    // 2. The analysis chain.
    std::vector<LabelId>& chain = buf.chain;
    chain.assign(prefix.begin(), prefix.end());
    const auto run_labels = outcomes.labels(i);
    chain.insert(chain.end(), run_labels.begin(), run_labels.end());
    std::vector<LabelId>& tail = buf.tail;
    tail.clear();
    // 3. A verdict of the run ends the chain in its sink.
    if (r.verdict) {
        append_outcome_verdict(tail, r);
        // Target 0 is the sink for chains that end in an error. No state is captured on this path,
        // so x is not registered as a successor.
        emit_chain(out, x, 0, tail);
        return;
    }
    // 4. The run's own transitions already end in a verdict.
    if (lts::has_error_label(chain))
        return;
    // 5. Cross-port compliance, else the flush markers.
    if (scan_from_pre_states(ctx, program, pre_states, chain, std::nullopt)) {
        tail.push_back(crossport_verdict(s, ctx, chain));
    } else {
        // The flush labels are appended to `chain` itself. The old length is kept to cut them out
        // again: with 4 labels before and 6 after, `tail` receives the last 2.
        const std::size_t before = chain.size();
        queue_flush_labels(program, ctx, chain);
        tail.assign(chain.begin() + static_cast<std::ptrdiff_t>(before), chain.end());
        apply_flush_markers(ctx, program, tail);
    }
    // 6. Register and emit.
    std::vector<std::uint32_t>& after = buf.after;
    // The capture has to follow the flush markers, so that the successor is looked up by the state
    // they leave behind.
    s.capture(ctx, after);
    // Only the last label decides whether the tail leads to the sink. The emptiness test comes
    // first because `back()` needs an element.
    if (!tail.empty() && lts::has_error_label(std::span(&tail.back(), 1))) {
        emit_chain(out, x, 0, tail);
        return;
    }
    if (!tail.empty()) {
        // With markers to emit, x stays as the state before them, and the captured state gets its
        // own id at the end of the tail.
        const std::uint64_t target = out.intern(after);
        emit_chain(out, x, target, tail);
        return;
    }
    // Without a tail, x itself stands for the captured state. It is registered under its own id if
    // the state is new; otherwise the existing id must take its place.
    const std::optional<std::uint64_t> known_id = out.find(after);
    if (!known_id) {
        out.add(x, after);
        return;
    }
    if (*known_id == x)
        return;
    // The step's own edges into the run's end are turned to the known state; only when there
    // is none does a "tau" link the two.
    bool changed = false;
    // Edges before `mark` belong to earlier steps and stay as they are. For example, with mark 10
    // and 14 transitions, only 10 to 13 are examined, and one leading to x now leads to the known
    // id.
    for (std::size_t k = mark; k < out.transitions.size(); ++k)
        if (out.transitions[k].target == x) {
            out.transitions[k].target = *known_id;
            changed = true;
        }
    if (!changed)
        out.transitions.push_back(lts::Transition{x, *known_id, known::tau});
}

// Runs the block from `state`, which need not be what the context holds on entry. False means the
// step was refused or could not be enumerated; in either case `out` and the context are left as
// they were found.
bool try_deferred_block(Session& s, ModelContext& ctx, const model::DeferredBlock& entry,
                        std::uint64_t state_id, std::span<const std::uint32_t> state,
                        Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    // 1. Refusals.
    if (core.is_system || core.is_interface || entry.comp_idx != 0)
        return false;
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    // 2.
    std::vector<std::uint32_t>& before = buf.before;
    s.capture(ctx, before);
    // Taken before the defer edge is added, so that a rollback removes that edge and the redirect
    // loop can reach it.
    const Successors::Mark mark = out.mark();
    const std::uint64_t e = out.next_id;
    // 3. The block leaves the queue.
    model::restore_model_state(ctx, state);
    if (!ctx.defer_queue.empty())
        ctx.defer_queue.pop_front();
    // 4. The recorded values come back, except the block's own names and, with a capture
    // list, the names outside it.
    auto in = [](std::span<const TextId> names, TextId n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    // With a, b and c captured, restore names a and b, and own name b, only a is written to the
    // slot: c fails the first test and b the second. b becomes a local further down instead.
    for (const Binding& b : entry.captured) {
        if (entry.restore_names && !in(*entry.restore_names, b.name))
            continue;
        if (in(entry.own_names, b.name))
            continue;
        const auto& names = core.slots[0].var_names;
        auto values = ctx.slot_vars(0);
        // A variable that is absent in the current state stays absent, and a captured name the
        // slot does not have is dropped.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == b.name && !values[k].is_absent()) {
                values[k] = b.value;
                break;
            }
    }
    // 5. The block's own names start as locals with their recorded values.
    std::vector<Binding>& scope = buf.scope;
    scope.clear();
    // Locals enter the scope in the order of `own_names`, each with its first captured binding. An
    // own name that was not captured gets none.
    for (TextId own : entry.own_names)
        for (const Binding& b : entry.captured)
            if (b.name == own) {
                scope.push_back(b);
                break;
            }
    // 6.-8.
    ctx.pending[0].clear();
    expect_spontaneous_out_values(ctx, program);
    std::vector<std::uint32_t>& pre_states = buf.pre_states;
    // A copy, because loading an outcome replaces the context's state while compliance is judged
    // from the port states before the run.
    pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
    // 9.-10.
    const ListId body = program.defer_bodies.at(entry.body);
    std::vector<std::uint32_t>& after = buf.after;
    // Every run of the block starts from this state, so the pop and the restored values must
    // already be in place.
    s.capture(ctx, after);
    const model::SavedSlotLists slots = model::save_slot_lists(ctx);
    // 11. The block starts at E.
    out.next_id = e + 1;
    out.transitions.push_back(lts::Transition{state_id, e, known::defer});
    // 12.-15.
    EnumerateRequest rq{.start_state = after,
                        .start_slot_lists = &slots,
                        .body = body,
                        .state_id = e,
                        .expanded_id = state_id,
                        .recorder = out.recorder};
    if (!scope.empty())
        rq.initial_scope = std::span<const Binding>(scope);
    const LabelId prefix[] = {known::defer};
    const bool ok =
        for_each_arm_outcome(s, ctx, rq, lts::text::defer, out, buf.outcomes, [&](std::size_t i) {
            complete_queue_step(s, ctx, buf.outcomes, i, prefix, pre_states, mark.transitions, out);
        });
    if (!ok) {
        // Outcomes completed before the failure have already added edges and states, and these go
        // too.
        out.rollback(mark);
        model::restore_model_state(ctx, before);
        return false;
    }
    model::restore_model_state(ctx, before);
    return true;
}

// Removes one queued event and runs every handler enabled for it. An event without a handler still
// counts as a completed step and returns true; false means a refusal or a failed enumeration, with
// `out` and the context put back.
bool try_external_delivery(Session& s, ModelContext& ctx, TextId port, std::size_t queue_pos,
                           std::size_t item_pos, std::uint64_t state_id, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    const ExecProgram& program = s.program();
    // 1. Refusals.
    if (core.is_system || core.is_interface || queue_pos >= ctx.queues.size() ||
        item_pos >= ctx.queues[queue_pos].entries.size())
        return false;
    auto lease = s.scratch().tries.lease();
    TryScratch& buf = *lease;
    // 2.-3.
    const TextId ev = ctx.queues[queue_pos].entries[item_pos].event;
    std::vector<std::uint32_t>& before = buf.before;
    s.capture(ctx, before);
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    // 4. The enabled handlers.
    std::vector<std::uint32_t>& arms = buf.arms;
    enabled_arms(s, ctx, port, ev, arms);
    // 5.
    const Successors::Mark mark = out.mark();
    const std::uint64_t n = out.next_id;
    std::vector<std::uint32_t>& pre_states = buf.pre_states;
    pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
    // Undoes whatever the handler selection changed in the context. It precedes the erase, since
    // restoring afterwards would bring back the state with the event still queued.
    model::restore_model_state(ctx, before);
    // 6.-8.
    auto& entries = ctx.queues[queue_pos].entries;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(item_pos));
    ctx.pending[0].clear();
    std::vector<std::uint32_t>& after = buf.after;
    s.capture(ctx, after);
    const model::SavedSlotLists slots = model::save_slot_lists(ctx);
    // 9. The delivery chain to E = N + 2.
    const LabelId event_label = program.event_label(port, ev);
    const LabelId prefix[] = {program.modal_label(port, lts::Modality::Inevitable), event_label,
                              program.external_label(port)};
    out.transitions.push_back(lts::Transition{state_id, n, prefix[0]});
    out.transitions.push_back(lts::Transition{n, n + 1, prefix[1]});
    out.transitions.push_back(lts::Transition{n + 1, n + 2, prefix[2]});
    // With n = 40 the chain runs from `state_id` through 40 and 41 to 42, the runs start at 42,
    // and the next free id is 43.
    out.next_id = n + 3;
    const std::uint64_t e = n + 2;
    // 10. Nobody takes the event.
    if (arms.empty()) {
        const LabelId chain[] = {known::tau, known::illegal};
        emit_chain(out, e, 0, chain);
        model::restore_model_state(ctx, before);
        return true;
    }
    // 11.
    if (arms.size() > 1) {
        auto& amb = s.notes.ambiguous_triggers;
        const std::string_view text = lts::label_text(event_label);
        // The same state and event label are noted once, even if this delivery is tried again.
        if (std::none_of(amb.begin(), amb.end(),
                         [&](const auto& a) { return a.first == state_id && a.second == text; }))
            amb.emplace_back(state_id, std::string(text));
    }
    // 12. Every enabled handler, each from its own "tau" when there are several.
    for (std::uint32_t a : arms) {
        // A single handler starts at e itself. With several, each takes a fresh id when its turn
        // comes, after the ids used by the handlers before it.
        std::uint64_t start = e;
        if (arms.size() > 1) {
            start = out.next_id++;
            out.transitions.push_back(lts::Transition{e, start, known::tau});
        }
        const EnumerateRequest rq{.start_state = after,
                                  .start_slot_lists = &slots,
                                  .body = program.arm_bodies[0][a],
                                  .state_id = start,
                                  .expanded_id = state_id,
                                  .trigger_port = port,
                                  .recorder = out.recorder};
        // The trigger text names the edge that leads into the run's start state: the external
        // label for a single handler, the "tau" for several.
        const std::string_view trigger =
            arms.size() == 1 ? lts::label_text(prefix[2]) : lts::text::tau;
        const bool ok =
            for_each_arm_outcome(s, ctx, rq, trigger, out, buf.outcomes, [&](std::size_t i) {
                complete_queue_step(s, ctx, buf.outcomes, i, prefix, pre_states, mark.transitions,
                                    out);
            });
        if (!ok) {
            // One handler that cannot be enumerated discards the whole delivery, including the
            // finished runs of earlier handlers and the three prefix edges.
            out.rollback(mark);
            model::restore_model_state(ctx, before);
            return false;
        }
    }
    // 13.
    model::restore_model_state(ctx, before);
    return true;
}

} // namespace corvane::exec::detail

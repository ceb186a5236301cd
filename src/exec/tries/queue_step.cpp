// Steps that no provides call starts: the first deferred block of a state ("<defer>") and the
// delivery of the head event of an external port's queue. Both complete their outcomes the same
// way: cross-port compliance, flush markers, and the successor state.
#include "lib/failure.h"
#include "exec/detail/generation.h"
#include "exec/detail/tries.h"
#include "exec/diagnostics.h"

#include <algorithm>

namespace corvane::exec::detail {

using lts::LabelId;
namespace known = lts::known_label;

// Runs a deferred block or a queued event's handlers and turns each result into transitions of the
// sink. Both tries snapshot the context, mark the sink, prepare a start state, write the lead-in
// edges, let enumerate_successors run the body and hand each outcome to complete_queue_step. That
// function overwrites the context, so the tries restore their snapshot after the last outcome. If
// an enumeration fails, the sink goes back to the mark and the try returns false. The mark's
// transition count must be taken before the lead-in edges, because it bounds which edges may later
// be redirected.
void complete_queue_step(ModelContext& ctx, const ExecProgram& program, const Outcomes& outcomes,
                         std::size_t i, std::span<const LabelId> prefix,
                         std::span<const std::uint32_t> pre_states, std::size_t mark,
                         Successors& out) {
    if (mark > out.transitions.size())
        lib::internal_error("queue step mark {} beyond {} transitions", mark,
                            out.transitions.size());
    const Outcomes::Record& r = outcomes[i];
    const std::uint64_t x = r.state_id;
    // 1.
    load_outcome(ctx, outcomes, i, true);
    // 2. The analysis chain.
    thread_local std::vector<LabelId> chain;
    // The chain is for analysis only: its prefix and run labels are already transitions in the
    // sink. Whatever still has to be emitted goes into tail.
    chain.assign(prefix.begin(), prefix.end());
    const auto run_labels = outcomes.labels(i);
    chain.insert(chain.end(), run_labels.begin(), run_labels.end());
    thread_local std::vector<LabelId> tail;
    tail.clear();
    // 3. A verdict of the run ends the chain in its sink.
    if (r.verdict) {
        append_outcome_verdict(tail, r);
        emit_chain(out, x, 0, tail);
        return;
    }
    // 4. The run's own transitions already end in a verdict.
    if (lts::has_error_label(chain))
        return;
    // 5. Cross-port compliance, else the flush markers.
    if (scan_from_pre_states(ctx, program, pre_states, chain, std::nullopt)) {
        tail.push_back(crossport_verdict(program, ctx, chain));
    } else {
        // The old length separates the new markers from the rest: with 5 labels in the chain and 2
        // markers queued, tail receives entries 5 and 6.
        const std::size_t before = chain.size();
        queue_flush_labels(program, ctx, chain);
        tail.assign(chain.begin() + static_cast<std::ptrdiff_t>(before), chain.end());
        apply_flush_markers(ctx, program, tail);
    }
    // 6. Register and emit.
    thread_local std::vector<std::uint32_t> after;
    // Captured after the flush markers have moved the ports, so the state looked up or registered
    // below is the flushed one.
    model::capture_model_state(ctx, after);
    // The last label decides: an error verdict leads to state 0 and the captured state is not
    // registered. The emptiness test must come first, since back() needs an element.
    if (!tail.empty() && lts::has_error_label(std::span(&tail.back(), 1))) {
        emit_chain(out, x, 0, tail);
        return;
    }
    if (!tail.empty()) {
        const std::uint64_t target = out.intern(after);
        emit_chain(out, x, target, tail);
        return;
    }
    // Without a tail, no edge is needed for a new state: the run's end x itself becomes its
    // number.
    const std::optional<std::uint64_t> s = out.find(after);
    if (!s) {
        out.add(x, after);
        return;
    }
    if (*s == x)
        return;
    // The step's own edges into the run's end are turned to the known state; only when there
    // is none does a "tau" link the two.
    bool changed = false;
    // Starting at mark leaves the transitions of earlier steps alone. With mark 10, x 42 and the
    // known state 7, an edge 41 to 42 at index 10 or later becomes 41 to 7.
    for (std::size_t k = mark; k < out.transitions.size(); ++k)
        if (out.transitions[k].target == x) {
            out.transitions[k].target = *s;
            changed = true;
        }
    if (!changed)
        out.transitions.push_back(lts::Transition{x, *s, known::tau});
}

// Returns false either on a refusal, before anything is touched, or after a failed run whose
// traces in sink and context have been undone. True means that all outcomes have been completed.
bool try_deferred_block(ModelContext& ctx, const ExecProgram& program,
                        const model::DeferredBlock& entry, std::uint64_t state_id,
                        std::span<const std::uint32_t> state, Successors& out) {
    const model::ModelCore& core = *ctx.core;
    // 1. Refusals.
    if (core.is_system || core.is_interface || entry.comp_idx != 0)
        return false;
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    // 2.
    thread_local std::vector<std::uint32_t> before;
    model::capture_model_state(ctx, before);
    const Successors::Mark mark = out.mark();
    const std::uint64_t e = out.next_id;
    // 3. The block leaves the queue.
    model::restore_model_state(ctx, state);
    // The block being run must be the front of the queue in state. The entry is still read after
    // this erase, so it has to live outside ctx.defer_queue.
    if (!ctx.defer_queue.empty())
        ctx.defer_queue.erase(ctx.defer_queue.begin());
    // 4. The recorded values come back, except the block's own names and, with a capture
    // list, the names outside it.
    auto in = [](std::span<const TextId> names, TextId n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    // Without restore_names every captured name qualifies. With a, b and c captured, restore_names
    // {a, b} and own_names {b}, only a is written back to the slot; b becomes a local below and c
    // keeps its current value.
    for (const Binding& b : entry.captured) {
        if (entry.restore_names && !in(*entry.restore_names, b.name))
            continue;
        if (in(entry.own_names, b.name))
            continue;
        const auto& names = core.slots[0].var_names;
        auto values = ctx.slot_vars(0);
        // An absent variable is passed over, so the recorded value goes to the first present one
        // of that name, or nowhere.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == b.name && !values[k].is_absent()) {
                values[k] = b.value;
                break;
            }
    }
    // 5. The block's own names start as locals with their recorded values.
    thread_local std::vector<Binding> scope;
    scope.clear();
    // Locals follow the order of own_names, and the first recorded value of a name wins. A name
    // without a recorded value gets no binding here.
    for (TextId own : entry.own_names)
        for (const Binding& b : entry.captured)
            if (b.name == own) {
                scope.push_back(b);
                break;
            }
    // 6.-8.
    ctx.pending[0].clear();
    expect_spontaneous_out_values(ctx, program);
    thread_local std::vector<std::uint32_t> pre_states;
    // Taken before the body runs, as the baseline for the cross-port scan of each outcome.
    pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
    // 9.-10.
    const ListId body = program.defer_bodies.at(entry.body);
    thread_local std::vector<std::uint32_t> after;
    // The start state and the slot lists are saved only now, so that the run begins with the
    // shortened queue, the restored values and the emptied pending list.
    model::capture_model_state(ctx, after);
    const model::SavedSlotLists slots = model::save_slot_lists(ctx);
    // 11. The block starts at E.
    out.next_id = e + 1;
    out.transitions.push_back(lts::Transition{state_id, e, known::defer});
    // 12.-13.
    const DebugArm armed = arm_debug_target(state_id, lts::text::defer);
    EnumerateRequest rq{.start_state = after,
                        .start_slot_lists = &slots,
                        .body = body,
                        .state_id = e,
                        .expanded_id = state_id,
                        .recorder = out.recorder};
    // The request only views scope, which therefore must not change until the enumeration is done.
    if (!scope.empty())
        rq.initial_scope = std::span<const Binding>(scope);
    thread_local Outcomes outcomes;
    const bool ok = enumerate_successors(ctx, program, rq, out.transitions, out.next_id, outcomes);
    // Comes before the test of ok, so that the values prepared for this run are dropped on failure
    // too.
    model::clear_eval_caches(ctx.eval_caches);
    // 14.
    if (!ok) {
        // Also takes back the "<defer>" edge and the number E, both added after the mark.
        out.rollback(mark);
        model::restore_model_state(ctx, before);
        return false;
    }
    // 15.
    const LabelId prefix[] = {known::defer};
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        complete_queue_step(ctx, program, outcomes, i, prefix, pre_states, mark.transitions, out);
    model::restore_model_state(ctx, before);
    return true;
}

// Unlike the deferred block, this takes no state argument: the context must already hold the state
// being expanded. An event that no handler accepts still returns true, because its "illegal" chain
// is a result; false means a refusal or a failed run.
bool try_external_delivery(ModelContext& ctx, const ExecProgram& program, TextId port,
                           std::size_t queue_pos, std::size_t item_pos, std::uint64_t state_id,
                           Successors& out) {
    const model::ModelCore& core = *ctx.core;
    // 1. Refusals.
    if (core.is_system || core.is_interface || queue_pos >= ctx.queues.size() ||
        item_pos >= ctx.queues[queue_pos].entries.size())
        return false;
    // 2.-3.
    const TextId ev = ctx.queues[queue_pos].entries[item_pos].event;
    thread_local std::vector<std::uint32_t> before;
    model::capture_model_state(ctx, before);
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    // 4. The enabled handlers.
    thread_local std::vector<std::uint32_t> arms;
    arms.clear();
    const auto& slot_arms = core.slots[0].arms;
    // Guards are judged while the event is still in its queue; it is removed further down. The
    // index is kept rather than the arm, because the bodies are looked up by it.
    for (std::uint32_t a = 0; a < slot_arms.size(); ++a)
        if (slot_arms[a].port_id == port && slot_arms[a].event_id == ev &&
            arm_guard_holds(ctx, slot_arms[a]))
            arms.push_back(a);
    // 5.
    const Successors::Mark mark = out.mark();
    const std::uint64_t n = out.next_id;
    thread_local std::vector<std::uint32_t> pre_states;
    pre_states.assign(ctx.port_states.begin(), ctx.port_states.end());
    model::restore_model_state(ctx, before);
    // 6.-8.
    auto& entries = ctx.queues[queue_pos].entries;
    // Removes only this entry, which need not be the front one; the others keep their order.
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(item_pos));
    ctx.pending[0].clear();
    thread_local std::vector<std::uint32_t> after;
    model::capture_model_state(ctx, after);
    const model::SavedSlotLists slots = model::save_slot_lists(ctx);
    // 9. The delivery chain to E = N + 2.
    const LabelId event_label = program.event_label(port, ev);
    const LabelId prefix[] = {modal_label(program, port, lts::Modality::Inevitable), event_label,
                              external_label(program, port)};
    out.transitions.push_back(lts::Transition{state_id, n, prefix[0]});
    out.transitions.push_back(lts::Transition{n, n + 1, prefix[1]});
    out.transitions.push_back(lts::Transition{n + 1, n + 2, prefix[2]});
    // With N at 20, the edges run from state_id to 20, 21 and 22, the handlers start at E = 22,
    // and the next free number is 23.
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
        // Noted once per pair of state and event label, so delivering the same event again from
        // this state adds no duplicate.
        auto& amb = ctx.notes.ambiguous_triggers;
        const std::string_view text = lts::label_text(event_label);
        if (std::none_of(amb.begin(), amb.end(),
                         [&](const auto& a) { return a.first == state_id && a.second == text; }))
            amb.emplace_back(state_id, std::string(text));
    }
    // 12. Every enabled handler, each from its own "tau" when there are several.
    thread_local Outcomes outcomes;
    for (std::uint32_t a : arms) {
        std::uint64_t start = e;
        // With two handlers and E at 22, the first starts at 23 behind a "tau", and the second at
        // whatever number is free after the first has been completed. A single handler starts at E
        // directly.
        if (arms.size() > 1) {
            start = out.next_id++;
            out.transitions.push_back(lts::Transition{e, start, known::tau});
        }
        const DebugArm armed =
            arm_debug_target(state_id, arms.size() == 1 ? lts::label_text(prefix[2]) : lts::text::tau);
        // Every handler starts from the same saved state and slot lists, although completing the
        // previous one has left its last outcome in the context.
        EnumerateRequest rq{.start_state = after,
                            .start_slot_lists = &slots,
                            .body = program.arm_bodies[0][a],
                            .state_id = start,
                            .expanded_id = state_id,
                            .trigger_port = port,
                            .recorder = out.recorder};
        if (!enumerate_successors(ctx, program, rq, out.transitions, out.next_id, outcomes)) {
            // One failing handler discards the whole delivery, including the edges and states of
            // handlers already completed.
            out.rollback(mark);
            model::restore_model_state(ctx, before);
            return false;
        }
        // Completed before the next handler runs, since the outcomes buffer is reused. The mark
        // stays that of the whole delivery, so edges of earlier handlers are searched as well, but
        // only those into this outcome's end are redirected.
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            complete_queue_step(ctx, program, outcomes, i, prefix, pre_states, mark.transitions,
                                out);
    }
    // 13.
    model::restore_model_state(ctx, before);
    return true;
}

} // namespace corvane::exec::detail

#pragma once
// The tries of the executor, one per kind of trigger, and their completions. Each try starts
// from the stored state held by the context, appends its transitions and successor states to the
// sink, and leaves the context in the stored state. False is a bail: what the try added has been
// taken back and the caller ends the process with the try's internal error.
#include "lts/label_table.h"
#include "exec/behaviour.h"
#include "exec/expand.h"
#include "exec/interpreter.h"
#include "exec/program.h"
#include "exec/session.h"
#include "exec/detail/scratch.h"
#include "model/state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::exec::detail {

// Loads the stored state `words` as a state between runs: no event waits in an instance's
// queue. A run that ends in a verdict before its queue drains leaves its events there, and no
// later try or arm may handle them.
inline void restore_at_rest(ModelContext& ctx, std::span<const std::uint32_t> words) {
    model::restore_model_state(ctx, words);
    for (std::vector<model::PendingCall>& queue : ctx.pending)
        queue.clear();
}

// ---- provides events ----

class ProvidesRecording;

// The context holds the state restored from `state`; `before` is its capture (the same for every
// event of one expansion, so the caller captures it once). With `rec`, what the try does to
// `out` is noted there for the outcome cache.
bool try_provides_event(Session& s, ModelContext& ctx, TextId port, TextId event,
                        std::uint64_t state_id, std::span<const std::uint32_t> before,
                        Successors& out, ProvidesRecording* rec = nullptr);

// The interface's verdict on a call of `event` on port `pi` in its current state, when it
// forbids it: "<explicit-illegal>" when a transition on it is illegal, "<range-error>" when all
// of them end in one; nothing when the call may go ahead (or the port has no automaton).
std::optional<lts::LabelId> forbidden_call_verdict(const ExecProgram& program,
                                                   const ModelContext& ctx, PortIndex pi,
                                                   TextId event);

struct LeafRequest {
    TextId port = kNoText;
    TextId event = kNoText;
    std::span<const std::uint32_t> pre_states;
    bool void_reply = true; // the event's reply type is "void"
    lts::LabelId trigger_label;
};
// Completes outcome `i`.
void complete_leaf(Session& s, ModelContext& ctx, const Outcomes& outcomes, std::size_t i,
                   const LeafRequest& request, LeafCompletion& out);

// ---- deferred blocks and external delivery ----

bool try_deferred_block(Session& s, ModelContext& ctx, const model::DeferredBlock& entry,
                        std::uint64_t state_id, std::span<const std::uint32_t> state,
                        Successors& out);
bool try_external_delivery(Session& s, ModelContext& ctx, TextId port, std::size_t queue_pos,
                           std::size_t item_pos, std::uint64_t state_id, Successors& out);
// Finishes outcome `i` of a deferred block or an external delivery (`prefix`: the try's own
// leading labels; `mark`: the length of the transitions when the try started).
void complete_queue_step(Session& s, ModelContext& ctx, const Outcomes& outcomes, std::size_t i,
                         std::span<const lts::LabelId> prefix,
                         std::span<const std::uint32_t> pre_states, std::size_t mark,
                         Successors& out);

// ---- spontaneous events ----

// One enabled spontaneous trigger of a requires port, as the expansion hands it to a try.
struct PortTrigger {
    lts::Modality modality = lts::Modality::Optional;
    std::span<const TextId> events;
    // The interface's step ends in a range error (after `events`, the ones it sent before).
    bool range_error = false;
    // The automaton's own transition; null for a port without automaton.
    const model::SpontaneousTransition* step = nullptr;
};

bool try_spontaneous_requires_event(Session& s, ModelContext& ctx, TextId port,
                                    const PortTrigger& trigger, std::uint64_t state_id,
                                    Successors& out);
struct SpontaneousRequest {
    std::span<const std::uint32_t> pre_states; // every port's interface state before the step
    std::span<const lts::LabelId> chain;       // modal label, event labels, flush, "tau"
};
// The end of one outcome of a spontaneous step: its verdict, the compliance of what it sent on
// provides ports, its flush labels, and the state it comes to.
void complete_spontaneous_leaf(Session& s, ModelContext& ctx, const Outcomes& outcomes,
                               std::size_t i, const SpontaneousRequest& request, Successors& out);
bool try_interface_spontaneous(Session& s, ModelContext& ctx, lts::Modality modality,
                               std::uint64_t state_id, std::span<const std::uint32_t> state,
                               Successors& out);
void enqueue_async_event(Session& s, ModelContext& ctx, TextId port, PortIndex port_index,
                         const PortTrigger& trigger, std::uint64_t state_id, Successors& out);

// ---- initial pending entries ----

bool expand_initial_pending(Session& s, ModelContext& ctx,
                            std::vector<model::PendingCall> pending, std::uint64_t state_id,
                            std::span<const std::uint32_t> state, Successors& out);

// ---- state-level steps ----

// The in-process compliance verdicts of the state itself (refusal, inevitable), as self-loops
// on `state_id`.
void native_compliance_step(Session& s, ModelContext& ctx, std::uint64_t state_id,
                            Successors& out);

// ---- shared helpers ----

// Enumerates one handler body (`request`) in the session and hands the index of every outcome,
// in the order the runs finished, to `complete`. A trace armed by lts-diagnose for the trigger
// `trigger` of the expanded state lasts for this enumeration only. The out events of the
// enumeration's last step are forgotten before the completions. False on a bail (nothing
// completed; the caller takes back what the try added).
template <class Complete>
bool for_each_arm_outcome(Session& s, ModelContext& ctx, const EnumerateRequest& request,
                          std::string_view trigger, Successors& out, Outcomes& outcomes,
                          Complete&& complete) {
    {
        const Session::DebugArm armed = s.arm_debug_target(request.expanded_id, trigger);
        if (!enumerate_successors(s, ctx, request, out.transitions, out.next_id, outcomes))
            return false;
    }
    model::clear_eval_caches(ctx.eval_caches);
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        complete(i);
    return true;
}

// The first arms of instance 0 on (`port`, `event`) whose guard is absent or holds, into `out`
// (cleared first).
void enabled_arms(Session& s, const ModelContext& ctx, TextId port, TextId event,
                  std::vector<std::uint32_t>& out);

// Puts outcome `i` into the context: its state, its slot lists and (when asked) its reply.
void load_outcome(ModelContext& ctx, const Outcomes& outcomes, std::size_t i, bool with_reply);

// The labels with a verdict's chain appended (the overflow marker, its event and "<illegal>").
void append_outcome_verdict(std::vector<lts::LabelId>& labels, const Outcomes::Record& r);

// The chain of `labels` from `source` to `target` (0 for a chain that ends in its verdict).
inline void emit_chain(Successors& out, std::uint64_t source, std::uint64_t target,
                       std::span<const lts::LabelId> labels);

// Whether a label is in one of the fixed lists.
bool any_in(std::span<const lts::LabelId> labels, lts::LabelList list);

// Whether the label names an out event of port `p` (declared name `name`).
bool is_out_event_label(const ExecProgram& program, lts::LabelId label, TextId name, PortIndex p);

// Runs the cross-port compliance test with every port in its pre-try state; puts the current
// states back afterwards.
bool scan_from_pre_states(ModelContext& ctx, const ExecProgram& program,
                          std::span<const std::uint32_t> pre_states,
                          std::span<const lts::LabelId> labels, std::optional<TextId> skip);

// The verdict of a step whose out events on some provides port that port's protocol does not
// explain: "<non-compliance-crossport>" under in-process compliance when the last such event is
// one the port only sends spontaneously from its initial state, else "<non-compliance>".
lts::LabelId crossport_verdict(const Session& s, const ModelContext& ctx,
                               std::span<const lts::LabelId> labels);

// Each "{port}.<flush>" marker among `markers` moves its provides port along the flush step of
// its current state, so that the successor holds the port at rest. The marker is more than a
// label: left in the transient state its out event put it in, the port would explain none of
// its events again, and every later call on it would be declaratively illegal.
void apply_flush_markers(ModelContext& ctx, const ExecProgram& program,
                         std::span<const lts::LabelId> markers);

// A guard of a handler arm of instance 0 (absent or true), evaluated with one empty scope.
bool arm_guard_holds(Session& s, const ModelContext& ctx, const model::HandlerArm& arm);

// Per provides port with an automaton whose current state has a spontaneous transition with
// per-event values: those values become the port's pending out values, position 0.
void expect_spontaneous_out_values(ModelContext& ctx, const ExecProgram& program);

// The in-transition of a state on an event that the run took: the one with the run's reply and
// out events, else one with its out events, else the first with out events when the run sent
// some, else the first; null when the state has none on the event. `on`: the positions of the
// state's transitions on the event. An enumeration reply matches by its literal alone.
const model::IfaceTransition* match_transition(const model::IfaceState& st,
                                               std::span<const std::uint32_t> on,
                                               std::span<const TextId> outs,
                                               const std::optional<ModelValue>& reply);

// Calls `f` with each spontaneous trigger port `p` offers now: its automaton's spontaneous
// transitions of the current state, or the behaviour's enabled triggers without automaton.
template <class F> void for_each_trigger(const ModelContext& ctx, PortIndex p, F&& f) {
    const model::ModelPort& port = ctx.core->ports[p];
    if (port.automaton) {
        const auto& spontaneous = port.automaton->states.at(ctx.port_states[p]).spontaneous;
        for (const model::SpontaneousTransition& sp : spontaneous)
            f(PortTrigger{sp.modality, sp.emitted, sp.transition.range_error, &sp});
        return;
    }
    for (const EnabledTrigger& t : enabled_triggers(ctx, p))
        f(PortTrigger{t.modality, t.events, t.range_error, nullptr});
}

} // namespace corvane::exec::detail

#include "lts/label_chain.h"

namespace corvane::exec::detail {
inline void emit_chain(Successors& out, std::uint64_t source, std::uint64_t target,
                       std::span<const lts::LabelId> labels) {
    lts::rewrite_special_labels(out.transitions, out.next_id, source, target, labels);
}
} // namespace corvane::exec::detail

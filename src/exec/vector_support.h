#pragma once
// What the vector generator (search/vector) takes of the executor besides the step level of
// interpreter.h: the executor's own routines, so that a run spread over several states ends in
// the same labels, verdicts and states as the executor's run-to-completion tries, and the words
// of its run records for a state key.
//
// The trigger sections run whole: each appends its transitions from the stored state
// `state_id` to `out` (fresh ids from `out.next_id`), as the state expansion does.
#include "exec/expand.h"
#include "exec/interpreter.h"
#include "exec/program.h"
#include "exec/run.h"
#include "exec/session.h"
#include "model/core.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corvane::exec {

// ---- words of run records ----

// A value as four words; equal values give equal words.
void append_value_words(std::vector<std::uint32_t>& out, const ModelValue& v);
// The context's slot lists as words, and a saved form of them as words.
void append_slot_list_words(std::vector<std::uint32_t>& out, const ModelContext& ctx);
void append_saved_slot_list_words(std::vector<std::uint32_t>& out,
                                  const model::SavedSlotLists& saved);
// SipHash-1-3 with both keys zero over the words' bytes.
std::uint64_t words_siphash(std::span<const std::uint32_t> words);

// ---- one run ----

// Ends the run with a verdict (every frame dropped).
void finish_run_with(ExecRun& run, lts::LabelId verdict);
// Stores `value` under `name` as an assignment does: the innermost scope holding it, else the
// run's instance variable; nothing when neither has it.
void assign_variable(ModelContext& ctx, ExecRun& run, TextId name, const ModelValue& value);
// The port's interface does not allow the event now.
bool port_forbids(const ModelContext& ctx, PortIndex port, TextId event);

// The labels of the provides calls the component refuses now (`enabled`: the calls it takes):
// every in-event of a provides port, in declaration order, that is not enabled and that the
// port's behaviour has an arm for (a port without arms: every in-event).
std::vector<lts::LabelId> refused_call_labels(const ModelContext& ctx, const ExecProgram& program,
                                              std::span<const std::pair<TextId, TextId>> enabled);

// ---- starting runs ----

// What starting a provides event's handlers needs, as the provides try has it.
struct ProvidesStart {
    lts::LabelId trigger;
    // The interface's verdict on the call in its current state ("<explicit-illegal>" or
    // "<range-error>"), when it forbids it: no handler runs.
    std::optional<lts::LabelId> forbidden;
    std::vector<std::uint32_t> arms; // the arms of instance 0 that accept the call
    std::vector<std::uint32_t> pre_states;
    bool void_reply = true;
    CallPromise promise; // what the call promises its caller (`call_promise`)
};
ProvidesStart provides_start(Session& s, ModelContext& ctx, TextId port, TextId event);
// Puts the context (in the state before the call) in the state the handler of `arm` starts
// from; returns the handler's slot lists. The context is left in the state before the call,
// with the call's announced out values.
model::SavedSlotLists prepare_provides_arm(Session& s, ModelContext& ctx, TextId port,
                                           TextId event, std::span<const std::uint32_t> before);

// A deferred block's start, as its try has it: the block leaves the queue, its recorded values
// come back; the context is left in the state the block runs from.
struct DeferredStart {
    ListId body = kEmptyList;
    std::vector<Binding> scope; // the block's own names with their recorded values
    std::vector<std::uint32_t> pre_states;
};
// Nothing for a block of another instance than the first, or in an interface.
std::optional<DeferredStart> start_deferred_block(Session& s, ModelContext& ctx);

// ---- completing runs ----

// The completion of a finished provides run (outcome `i`), as the provides try completes it:
// the labels after the run's own and whether they end in a verdict.
struct ProvidesCompletion {
    std::vector<lts::LabelId> labels;
    bool terminal = false;
};
ProvidesCompletion complete_provides_run(Session& s, ModelContext& ctx, const Outcomes& outcomes,
                                         std::size_t i, TextId port, TextId event,
                                         std::span<const std::uint32_t> pre_states,
                                         bool void_reply, lts::LabelId trigger);
// The completion of a finished deferred block's run, into `out` from the outcome's state id.
void complete_deferred_run(Session& s, ModelContext& ctx, const Outcomes& outcomes, std::size_t i,
                           std::span<const std::uint32_t> pre_states, std::size_t mark,
                           Successors& out);

// ---- whole sections ----

// The in-process compliance verdicts of the state (self-loops on `state_id`).
void state_compliance_step(Session& s, ModelContext& ctx, std::uint64_t state_id,
                           Successors& out);
// Every spontaneous event of the non-external requires ports, each run to completion; the
// context holds `state` before each.
void spontaneous_requires_section(Session& s, ModelContext& ctx, std::uint64_t state_id,
                                  std::span<const std::uint32_t> state, Successors& out);
// External requires ports: the delivery of each queue's head, and what their interfaces send.
void external_ports_section(Session& s, ModelContext& ctx, std::uint64_t state_id,
                            std::span<const std::uint32_t> state, Successors& out);
// An interface's own modal steps.
void interface_steps_section(Session& s, ModelContext& ctx, std::uint64_t state_id,
                             std::span<const std::uint32_t> state, Successors& out);

// The chain of `labels` from `source` to `target`, in the shapes of a step's chain (a verdict
// ends it in its sink).
void append_chain(Successors& out, std::uint64_t source, std::uint64_t target,
                  std::span<const lts::LabelId> labels);

} // namespace corvane::exec

#pragma once
// The statement interpreter: runs one handler body on a model context and enumerates every way
// it can end.
//
// The usual entry is `enumerate_successors`: from one stored state it runs the handler body
// breadth-first, branching at every suspension (a choice of replies, of values, of whether an
// external port fires first), merging equal intermediate runs, and appending every step as a
// transition into a fresh intermediate state. It returns the finished runs (`Outcomes`) or false
// when the body met a construct the interpreter does not support (a bail; the caller reports it).
//
// The step-level entries (`branch_exec_run`, `load_run`, `step_one`, `commit`, `save_run`) are for
// callers that drive runs themselves, such as a generator that keeps runs as checkpoints.
#include "lts/transition.h"
#include "exec/program.h"
#include "exec/run.h"
#include "exec/session.h"
#include "model/core.h"
#include "model/state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::exec {

// Model-function calls of one run may nest this deep. Recursion that changes the state on
// every call is not caught by the revisit check; past this depth the run stops
// (`lib::stop_run`) with "calls of model function `f' nest deeper than 10000".
inline constexpr std::size_t kMaxCallDepth = 10'000;

struct EnumerateRequest {
    // The state the run starts from and its slot lists (null: the context's current lists).
    std::span<const std::uint32_t> start_state;
    const model::SavedSlotLists* start_slot_lists = nullptr;
    // The handler body: an arm's body (`program.arm_bodies`), a deferred body, or kEmptyList.
    ListId body = kEmptyList;
    // The id of the state the run starts in: the source of its first transition.
    std::uint64_t state_id = 0;
    // The state under expansion, whose try runs the body: the state a traced run names.
    std::uint64_t expanded_id = kNoState;
    SlotIndex instance_index = 0;
    // The port whose event started the run (kNoText when none).
    TextId trigger_port = kNoText;
    // A provides call's promise on `trigger_port` (`call_promise`); none for other runs.
    CallPromise promise = {};
    // The handler's parameter bindings; when given, the run starts with exactly these locals.
    std::optional<std::span<const Binding>> initial_scope = std::nullopt;
    // Present while an exploration is recorded for the replay.
    StepRecorder* recorder = nullptr;
};

// Enumerates every outcome of the body in the session. Transitions are appended to
// `transitions`, fresh ids taken from `next_id`; `out` is cleared and receives the finished runs
// in the order they finished. False on a bail (`out` empty; what was appended stays). A level of
// runs larger than the session's step budget stops the run (`lib::stop_run`) with the
// state-explosion message, which the entry of the caller's library hands back as its error.
// On return the context holds whatever the last step left in it.
bool enumerate_successors(Session& session, ModelContext& ctx, const EnumerateRequest& request,
                          std::vector<lts::Transition>& transitions, std::uint64_t& next_id,
                          Outcomes& out);

// ---- step level ----

// The copy of a run for one alternative: control state only (no saved state, no reply, no
// pending-out tables); the caller fills those from the context with `save_run`.
ExecRun branch_exec_run(const ExecRun& run);
// The run's out-event tables from / into the context (`eval_caches`).
void exec_save_subcontext(ExecRun& run, const ModelContext& ctx);
void exec_restore_subcontext(const ExecRun& run, ModelContext& ctx);
// Loads the run's saved state, slot lists, reply value and pending-out tables into the context
// (before a step), and saves the context's back into the run (after it).
void load_run(ModelContext& ctx, const ExecWorkspace& ws, const ExecRun& run);
void save_run(const Session& session, ExecRun& run, ExecWorkspace& ws, const ModelContext& ctx);

// Advances the run until it finishes (Done), suspends (Choice: `sink.choices`), splits (Fork:
// `sink.forks`), closes a cycle (Merged), must be called again (Again) or bails (Bail). The run
// must have been loaded into the context. The program is the sink's session's.
StepCode step_one(ExecRun& run, ModelContext& ctx, StepSink& sink);

// Completes the call suspended in the run's top `AwaitingReply` frame for one reply: out events,
// queues, the reply label, the port's automaton and the target variable. Afterwards a run
// without frames and with a verdict is finished; any other run is stepped further.
void commit(ExecRun& run, ModelContext& ctx, StepSink& sink, const Choice& choice);

// The location of a handler arm: its second location when it has one, else its first.
std::optional<frontend::syntax::SrcLoc> arm_location(const model::HandlerArm& arm);

} // namespace corvane::exec

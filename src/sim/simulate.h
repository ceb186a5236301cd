#pragma once
// The `simulate` command's library side: its options, the choice of its one mode, the run
// switches it sets on the selected model's context, and the batch replay of a whole trail.
#include "exec/session.h"
#include "load/loader.h"
#include "model/context.h"
#include "replay/engine/engine.h"
#include "replay/engine/engine.h"
#include "replay/walk/walker.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::sim {

struct SimulateOptions {
    std::optional<std::string> trail;       // absent: standard input
    std::optional<std::string> check_trace; // the golden trace of a trace check
    bool repl = false;
    bool json = false; // `--output json`
    bool defer_any_order = false;
    // A system's deferral discharges name their origin leaf; only a system's composition reads it.
    bool defer_origin = false;
    bool flush = false;
    // Every turn of a JSON-lines session checks that its own trail replays to itself.
    bool repl_self_check = false;
    replay::engine::EngineOptions engine;
    replay::walk::WalkOptions walk;
    exec::ExecOptions exec;
    // How a system's trail replays through its leaves.
    replay::engine::SystemReplayOptions system;
};

// The modes, first match wins in this order.
enum class SimulateMode : std::uint8_t { CheckTrace, JsonRepl, TextRepl, Batch, BatchJson };
SimulateMode choose_mode(const SimulateOptions& options);

// The run switches of a freshly selected context, before any mode runs.
void set_run_switches(model::ModelContext& ctx, const SimulateOptions& options);

// How far a replay on `ctx` extends its trail by the model's own reactions (0 plain, 1 an open
// session, 2 an intermediate turn of a trace check). A turn-by-turn run replays without the
// reachability trial unless it extends an open session.
void set_extend_mode(model::ModelContext& ctx, std::uint8_t extend_mode);

// The replay session of a run on `ctx`; a system's replays go to the system cascade.
replay::engine::ReplaySession replay_session(const model::ModelContext& ctx,
                                             const SimulateOptions& options);

struct BatchOutcome {
    int exit_code = 0;
    std::string run_log; // the closing text of the run log
    bool writes_run_log = true;
};

// The batch replay of `trail` with text output: the simulate text on `out`, the closing lines on
// `err`. `model_field` is the `--model` value as written (empty when absent). A trail the replay
// cannot render gives "unsupported: ..." and 2; a model that stops the replay, its message alone
// and 1 (no run log); a failed write to `out` gives 1.
BatchOutcome run_batch_text(const load::LoadedModel& model, model::ModelContext& ctx,
                            replay::engine::ReplaySession& rs, std::span<const std::string> trail,
                            std::string_view model_field, std::FILE* out = stdout,
                            std::FILE* err = stderr);

// The eligible list a batch output shows: none after a verdict, unless a step reached
// "<deadlock>".
std::vector<std::string> batch_eligible(const replay::RenderedTrace& trace);

// The batch replay of `trail` with JSON output: the sequence-diagram document of the whole
// trace on `out`, written once and without a final line break; nothing on `err` but failures.
// The closing lines of the walk go into the document. A trail the replay cannot render gives
// "unsupported: ..." and 2; a document that cannot be built "corvane simulate: ..." and 1 with
// no run log; a failed write to `out` 1.
BatchOutcome run_batch_json(const load::LoadedModel& model, model::ModelContext& ctx,
                            replay::engine::ReplaySession& rs, std::span<const std::string> trail,
                            std::string_view model_field, std::FILE* out = stdout,
                            std::FILE* err = stderr);

} // namespace corvane::sim

#pragma once
// The interactive simulator: a person plays the environment of the model one event at a time.
// Every turn replays the session trail from a fresh copy of the prepared context (resumed where
// the turn before's replay stood), prints the steps not printed yet (simulate text), offers the
// next events and reads one line.
#include "load/loader.h"
#include "model/context.h"
#include "replay/engine/engine.h"
#include "sim/line_input.h"
#include "sim/session.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace corvane::sim {

// Gives the session its line input; the input's completer reads the candidate list.
using LineInputFactory = std::function<std::unique_ptr<LineInput>(CandidateList)>;

// One session on `ctx` (never changed; it has the run switches of an interactive run). Simulate
// text goes to `out`; the person-facing texts and the closing diagnostics to `err`. 0 when the
// session ends in order, 2 when a turn's replay fails.
int text_repl_loop(const load::LoadedModel& model, const model::ModelContext& ctx,
                   replay::engine::ReplaySession& rs, const LineInputFactory& open_input,
                   std::FILE* out = stdout, std::FILE* err = stderr,
                   const SessionOptions& options = {});

} // namespace corvane::sim

#pragma once
// The interactive loop over any replay of a trail, so that its tests can script the replays.
#include "model/context.h"
#include "replay/engine/engine.h"
#include "sim/session.h"
#include "sim/text_repl.h"

#include <functional>
#include <span>
#include <string>

namespace corvane::sim::detail {

// One replay of `trail` on `ctx` (a fresh copy, with its extend mode set); with `resume`, from
// where the last replay on a trail it begins with stood.
using TrailRenderer = std::function<replay::engine::ReplayResult(
    model::ModelContext& ctx, std::span<const std::string> trail,
    replay::engine::ReplayResume* resume)>;

int run_text_repl(const model::ModelContext& ctx, replay::engine::ReplaySession& rs,
                  const TrailRenderer& render, const LineInputFactory& open_input, std::FILE* out,
                  std::FILE* err, const SessionOptions& options = {});

} // namespace corvane::sim::detail

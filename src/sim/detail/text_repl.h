#pragma once
// The interactive loop over any replay of a trail, so that its tests can script the replays.
#include "model/context.h"
#include "replay/engine/engine.h"
#include "sim/text_repl.h"

#include <functional>
#include <span>
#include <string>

namespace corvane::sim::detail {

// One replay of `trail` on `ctx` (a fresh copy, with its extend mode set).
using TrailRenderer = std::function<replay::engine::ReplayResult(
    model::ModelContext& ctx, std::span<const std::string> trail)>;

int run_text_repl(const model::ModelContext& ctx, replay::engine::ReplaySession& rs,
                  const TrailRenderer& render, const LineInputFactory& open_input, std::FILE* out,
                  std::FILE* err);

} // namespace corvane::sim::detail

#pragma once
// The JSON-lines session of `simulate`: a client writes one request per line on standard input
// and gets exactly one reply line per request, each carrying the whole picture after it (the
// sequence-diagram document, the trail, what may come next, a status and the closing lines).
// The first reply comes before any request is read.
#include "load/loader.h"
#include "model/context.h"
#include "replay/engine/engine.h"
#include "replay/records.h"
#include "sim/session.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

// One reply record of `output` on `out`: `doc_labels` (which must be the output's own eligible
// list) for its document, `eligible` as its offers. One write of the whole line, then a flush.
// 0, or the error number of the failed write.
int write_repl_reply(const replay::RenderedTrace& output, const std::vector<std::string>& doc_labels,
                     const std::vector<std::string>& eligible, std::string_view status, bool ok,
                     const std::optional<std::string>& error, std::FILE* out = stdout);

// The error record with `message`, written as a reply is.
int write_repl_error(std::string_view message, std::FILE* out = stdout);

// The last reply of a session, on "quit" or at the end of its input: "verdict" when the trail
// concludes one, else "done".
int write_final_reply(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                      const ReplState& state, std::FILE* out = stdout);

// Runs a session over `in` and `out` on a copy of `ctx` (prepared for a session). Returns 0 when
// it ended in order, 2 when the first turn cannot be rendered (after the error record), 1 when
// a reply could not be written (the client closed its end of `out` quietly; any other failure
// is said on standard error).
int json_repl_loop(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                   const model::ModelContext& ctx, const SessionOptions& options = {},
                   std::FILE* in = stdin, std::FILE* out = stdout);

} // namespace corvane::sim

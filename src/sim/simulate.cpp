#include "sim/simulate.h"

#include "sim/session.h"
#include "sim/text.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <variant>

namespace corvane::sim {

SimulateMode choose_mode(const SimulateOptions& options) {
    if (options.check_trace)
        return SimulateMode::CheckTrace;
    if (options.repl)
        return options.json ? SimulateMode::JsonRepl : SimulateMode::TextRepl;
    return options.json ? SimulateMode::BatchJson : SimulateMode::Batch;
}

void set_run_switches(model::ModelContext& ctx, const SimulateOptions& options) {
    ctx.repl_mode = options.repl || options.check_trace.has_value();
    ctx.defer_any_order = options.defer_any_order;
    ctx.flush_mode = options.flush;
    set_extend_mode(ctx, ctx.extend_mode);
}

void set_extend_mode(model::ModelContext& ctx, std::uint8_t extend_mode) {
    ctx.extend_mode = extend_mode;
    ctx.skip_reachability_trial = ctx.repl_mode && extend_mode != 1;
}

replay::ReplaySession replay_session(const model::ModelContext& ctx, const SimulateOptions& options) {
    return replay::ReplaySession(ctx, options.engine, options.walk, options.exec);
}

BatchOutcome run_batch_text(const load::LoadedModel& model, model::ModelContext& ctx,
                            replay::ReplaySession& rs, std::span<const std::string> trail,
                            std::string_view model_field, std::FILE* out, std::FILE* err) {
    replay::ReplayResult result = replay::render_trace_entry(rs, model, ctx, trail);
    if (const auto* failure = std::get_if<replay::RenderFailure>(&result)) {
        const std::string text = fmt::format("unsupported: {}\n", failure->message);
        std::fputs(text.c_str(), err);
        return {2, text};
    }
    const replay::RenderedTrace& trace = std::get<replay::RenderedTrace>(result);
    int error = print_rendered_trace(trace, out);
    if (error == 0 && std::fflush(out) != 0)
        error = errno ? errno : EIO;
    if (error != 0) {
        const std::string text = fmt::format("failed printing to stdout: {}\n", std::strerror(error));
        std::fputs(text.c_str(), err);
        return {1, text};
    }
    print_walk_end(ctx, trace, err);
    return {0, fmt::format("(simulate of {} completed; {} events)\n", model_field, trail.size())};
}

} // namespace corvane::sim

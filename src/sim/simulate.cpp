#include "sim/simulate.h"

#include "lib/process.h"
#include "lib/stderr_sink.h"
#include "replay/cascade/entry.h"
#include "replay/engine/walk_end.h"
#include "replay/projection.h"
#include "sim/repl_turn.h"
#include "sim/session.h"
#include "sim/text.h"
#include "sim/trace_document.h"

#include <fmt/core.h>

#include <cerrno>
#include <optional>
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
    // A turn-by-turn run replays trails that stop wherever the user stopped, often in a state
    // whose refused events are illegal: it shows such a state instead of failing on it.
    ctx.verdict_mode = ctx.repl_mode ? model::VerdictMode::Lenient : model::VerdictMode::Strict;
    set_extend_mode(ctx, ctx.extend_mode);
}

void set_extend_mode(model::ModelContext& ctx, std::uint8_t extend_mode) {
    ctx.extend_mode = extend_mode;
    ctx.skip_reachability_trial = ctx.repl_mode && extend_mode != 1;
}

replay::engine::ReplaySession replay_session(const model::ModelContext& ctx,
                                             const SimulateOptions& options) {
    replay::engine::ReplaySession rs(ctx, options.engine, options.walk, options.exec);
    rs.system = options.system;
    return rs;
}

namespace {

// The failures of a strict judgement of a trail's start or end that a lenient one renders: a
// verdict it cannot render, or a state that still moves on by itself.
bool strict_only_failure(const replay::RenderFailure& failure) {
    return failure.message.find(" not yet rendered ") != std::string::npos ||
           failure.message.starts_with("non-quiescent node: ");
}

// The rendered trace of a batch run, or the outcome of a trail the replay cannot render. A
// trail that stops where the strict judgement cannot render its verdict is replayed once more,
// from the context as it was, with the lenient one.
std::variant<replay::RenderedTrace, BatchOutcome> replay_batch(const load::LoadedModel& model,
                                                               model::ModelContext& ctx,
                                                               replay::engine::ReplaySession& rs,
                                                               std::span<const std::string> trail,
                                                               std::FILE* err) {
    const model::ModelContext before = ctx;
    replay::engine::ReplayResult result =
        replay::cascade::render_trace_entry(rs, model, ctx, trail);
    if (const auto* failure = std::get_if<replay::RenderFailure>(&result);
        failure && !failure->ends_run && ctx.verdict_mode == model::VerdictMode::Strict &&
        strict_only_failure(*failure)) {
        ctx = before;
        ctx.verdict_mode = model::VerdictMode::Lenient;
        result = replay_clean(rs, model, ctx, trail);
    }
    if (const auto* failure = std::get_if<replay::RenderFailure>(&result);
        failure && failure->ends_run) {
        // The model stopped the run: its message alone, as every one-shot command says it.
        lib::print_stderr(err, "{}\n", failure->message);
        return BatchOutcome{1, {}, false};
    }
    if (const auto* failure = std::get_if<replay::RenderFailure>(&result)) {
        std::string text = fmt::format("unsupported: {}\n", failure->message);
        if (const std::optional<std::string> offered = replay::offered_line(*failure))
            text += *offered + '\n';
        lib::write_stderr(err, text);
        return BatchOutcome{2, std::move(text)};
    }
    return std::move(std::get<replay::RenderedTrace>(result));
}

// The outcome of a batch run's output write (`error`: 0 or the error number of the write), its
// flush included.
std::optional<BatchOutcome> output_failure(int error, std::FILE* out, std::FILE* err) {
    if (error == 0 && std::fflush(out) != 0)
        error = errno ? errno : EIO;
    if (error == 0)
        return std::nullopt;
    std::string text = lib::stdout_write_error(error) + "\n";
    lib::write_stderr(err, text);
    return BatchOutcome{1, std::move(text)};
}

// A trail that named no event of the model was shown up to that label and refused there.
BatchOutcome completed(const replay::RenderedTrace& trace, std::string_view model_field,
                       std::span<const std::string> trail) {
    return {trace.unmatched ? 2 : 0,
            fmt::format("(simulate of {} completed; {} events)\n", model_field, trail.size())};
}

} // namespace

BatchOutcome run_batch_text(const load::LoadedModel& model, model::ModelContext& ctx,
                            replay::engine::ReplaySession& rs, std::span<const std::string> trail,
                            std::string_view model_field, std::FILE* out, std::FILE* err) {
    auto replayed = replay_batch(model, ctx, rs, trail, err);
    if (auto* outcome = std::get_if<BatchOutcome>(&replayed))
        return std::move(*outcome);
    const replay::RenderedTrace& trace = std::get<replay::RenderedTrace>(replayed);
    if (std::optional<BatchOutcome> failed = output_failure(print_rendered_trace(trace, out), out, err))
        return std::move(*failed);
    print_walk_end(rs, ctx, trace, err);
    // A trail refused at a label that names no event: what the model offers there.
    if (const std::optional<std::string> offered = replay::offered_line(trace))
        lib::write_stderr(err, *offered + '\n');
    return completed(trace, model_field, trail);
}

std::vector<std::string> batch_eligible(const replay::RenderedTrace& trace) {
    if (reaches_verdict(trace) && !marks_deadlock(trace))
        return {};
    return trace.eligible;
}

BatchOutcome run_batch_json(const load::LoadedModel& model, model::ModelContext& ctx,
                            replay::engine::ReplaySession& rs, std::span<const std::string> trail,
                            std::string_view model_field, std::FILE* out, std::FILE* err) {
    auto replayed = replay_batch(model, ctx, rs, trail, err);
    if (auto* outcome = std::get_if<BatchOutcome>(&replayed))
        return std::move(*outcome);
    replay::RenderedTrace& trace = std::get<replay::RenderedTrace>(replayed);
    // The closing lines of the walk go into the document instead of on standard error.
    trace.diagnostics = replay::engine::render_walk_end(rs, ctx, trace);
    replay::strip_rendered_enum_qualifiers(trace);
    const TraceDocument doc = trace_json_from_rendered(trace, batch_eligible(trace));
    if (const auto* e = std::get_if<TraceError>(&doc)) {
        lib::print_stderr(err, "corvane simulate: {}\n", e->message);
        return {1, {}, false};
    }
    if (std::optional<BatchOutcome> failed =
            output_failure(write_locked(std::get<std::string>(doc), out), out, err))
        return std::move(*failed);
    return completed(trace, model_field, trail);
}

} // namespace corvane::sim

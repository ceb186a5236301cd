/*
 * Builds the closing step of a trace that stops, together with its diagnostic lines. A verdict
 * comes either from the engine's own checks or from verdict_error_line, as the caller chooses; if
 * there is none, an owed non-compliance is tried, and nullopt means the stop has nothing to
 * report. Both outcomes are rendered through make_label_list_entry.
 */
#include "replay/engine/detail/stop_verdict.h"

#include "lts/label_lists.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/checks.h"
#include "replay/end_verdicts.h"
#include "replay/stop_checks.h"
#include "replay/verdicts.h"

#include <algorithm>

namespace corvane::replay::engine {

// The labels serve twice, as text lines and as the step's trail. The state is stored without a
// state line being added.
RenderedStep make_label_list_entry(const std::vector<std::string>& labels,
                                   std::vector<StateEntry> state, std::optional<std::string> note) {
    RenderedStep step;
    for (const std::string& label : labels)
        step.lines.push_back(StepLine::line(StepLineKind::Text, label));
    step.state = std::move(state);
    step.trail = labels;
    step.note = std::move(note);
    return step;
}

namespace detail {
namespace {

// The verdict the engine's own tests find: an invariant that does not hold (first, as verify
// and the end of a trail judge it), else a deadlock or (an interface's) livelock.
std::optional<EndStateVerdict> own_checks(const model::ModelContext& ctx) {
    const model::ModelCore& core = ctx.model();
    // A true result means an invariant fails. If no failing one can be located, the verdict is
    // still given, at a default location.
    if (model::check_invariant(ctx)) {
        const frontend::syntax::SrcLoc loc =
            model::first_failing_invariant(ctx, 0).value_or(frontend::syntax::SrcLoc{});
        return EndStateVerdict{model::error_line_text(loc, "invariant"),
                               {std::string(lts::text::invariant)}};
    }
    if (!core.is_interface) {
        if (std::optional<frontend::syntax::SrcLoc> loc = deadlock_location(ctx, false))
            return EndStateVerdict{model::error_line_text(*loc, "deadlock"),
                               {std::string(lts::text::deadlock)}};
    } else if (std::optional<EndStateVerdict> v = interface_stop_verdict(ctx)) {
        return v;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::pair<RenderedStep, std::vector<std::string>>>
render_stop_verdict(const model::ModelContext& ctx, bool run_own_checks,
                    std::vector<StateEntry> state) {
    std::optional<EndStateVerdict> verdict = run_own_checks ? own_checks(ctx) : verdict_error_line(ctx);
    if (!verdict) {
        // Reached only without a verdict, so an invariant failure or deadlock takes precedence
        // over non-compliance.
        std::optional<EndStateLines> owed = noncompliance_stop(ctx);
        if (!owed)
            return std::nullopt;
        // The first line is copied into the note before the whole list is moved out below; the
        // order matters, and the list must not be empty.
        RenderedStep step = make_label_list_entry({std::string(lts::text::non_compliance)},
                                                  std::move(state), owed->lines.front());
        return std::pair{std::move(step), std::move(owed->lines)};
    }
    RenderedStep step = make_label_list_entry(verdict->labels, std::move(state), verdict->line);
    // The step is passed as a trace of length one and must be read here, before it is moved into
    // the result.
    std::vector<std::string> lines = end_of_trace_verdict(ctx, std::span(&step, 1));
    return std::pair{std::move(step), std::move(lines)};
}

} // namespace detail
} // namespace corvane::replay::engine

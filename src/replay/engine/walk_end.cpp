#include "replay/engine/walk_end.h"

#include "replay/divergence.h"
#include "replay/end_verdicts.h"

#include <optional>
#include <utility>

namespace corvane::replay::engine {

std::vector<std::string> render_walk_end(const model::ModelContext& ctx, const RenderedTrace& trace,
                                         walk::WalkSlots& slots,
                                         const exec::NoncomplianceDetail* expectation) {
    std::vector<std::string> candidate;
    if (std::optional<std::vector<std::string>> pending = slots.take_messages()) {
        candidate.push_back(trace.diagnostics.empty() ? std::string() : trace.diagnostics.front());
        candidate.insert(candidate.end(), pending->begin(), pending->end());
    } else {
        candidate = end_of_trace_verdict(ctx, trace.steps);
        // A system's trail shows only the event that opened the round, not what the leaf
        // performed: the replay of the leaves words a system's non-compliance itself.
        if (candidate.size() < 2 && !ctx.model().is_system)
            if (std::optional<std::vector<std::string>> explained =
                    render_performs_expects(ctx, trace.steps, expectation))
                candidate = std::move(*explained);
    }
    // A tie keeps the trace's own lines.
    if (candidate.size() > trace.diagnostics.size())
        return candidate;
    return trace.diagnostics;
}

std::vector<std::string> render_walk_end(ReplaySession& rs, const model::ModelContext& ctx,
                                         const RenderedTrace& trace) {
    const std::optional<exec::NoncomplianceDetail>& expectation =
        rs.session().notes.noncompliance_detail;
    return render_walk_end(ctx, trace, rs.slots(), expectation ? &*expectation : nullptr);
}

} // namespace corvane::replay::engine

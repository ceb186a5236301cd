#include "sim/session.h"

#include "lib/stderr_sink.h"
#include "replay/enabled.h"
#include "replay/engine/walk_end.h"
#include "sim/text.h"

#include <algorithm>
#include <array>

namespace corvane::sim {

namespace {

bool is_bracketed_marker(std::string_view label) {
    return !label.empty() && label.front() == '<' && label.back() == '>';
}

bool is_defer_marker(std::string_view label) {
    return label == "<defer>" || label.starts_with("<defer:");
}

} // namespace

std::vector<std::string> trail_labels(const std::vector<replay::RenderedStep>& steps) {
    std::vector<std::string> labels;
    for (const replay::RenderedStep& step : steps)
        for (const std::string& label : step.trail)
            if (!is_bracketed_marker(label) || is_defer_marker(label))
                labels.push_back(label);
    return labels;
}

std::vector<std::string> eligible_after_render(const replay::RenderedTrace& trace,
                                               const model::ModelContext& ctx) {
    if (!reaches_verdict(trace))
        return trace.eligible;
    if (!marks_deadlock(trace))
        return {};
    if (ctx.model().is_system)
        return trace.eligible;
    return replay::enabled_labels(ctx, false);
}

bool is_error_verdict_label(std::string_view label) {
    static constexpr std::array<std::string_view, 9> kLabels{
        "<illegal>",        "<invariant>",      "<queue-full>",
        "<range-error>",    "<second-reply>",   "<missing-reply>",
        "<non-compliance>", "<explicit-illegal>", "<declarative-illegal>"};
    return std::find(kLabels.begin(), kLabels.end(), label) != kLabels.end();
}

void print_walk_end(replay::ReplaySession& rs, const model::ModelContext& ctx,
                    const replay::RenderedTrace& trace, std::FILE* err) {
    std::string text;
    for (const std::string& line : replay::render_walk_end(rs, ctx, trace)) {
        text += line;
        text += '\n';
    }
    if (text.empty())
        return;
    lib::write_stderr(err, text);
}

} // namespace corvane::sim

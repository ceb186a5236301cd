#include "replay/engine/leaf_verdict.h"

#include "lts/label_lists.h"
#include "replay/engine/detail/walk_verdicts.h"
#include "replay/engine/walk_end.h"

#include <optional>
#include <utility>

namespace corvane::replay::engine {

bool leaf_run_verdict_worded(std::string_view label) {
    return lts::in_label_list(lts::LabelList::LeafRunWorded, label);
}

std::variant<LeafRunVerdict, RenderFailure> leaf_run_verdict(
    model::ModelContext& ctx, std::string_view label, const exec::RecordedExploration& explored,
    const walk::RecordedGraph& graph, std::span<const walk::WalkStep> chain,
    const model::StateRecord& start, const model::StateRecord& at_verdict, walk::NodeId at_node,
    std::span<const frontend::syntax::Decl> decls, const exec::NoncomplianceDetail* expectation) {
    walk::WalkOutcome step;
    step.hops.assign(chain.begin(), chain.end());
    // The engine reads a range error where its walk stopped, at the last hop's node; a leaf's
    // run may have gone on by silent steps to the node the error was recorded at (a deferred
    // block's without a step of its own, before any hop).
    if (label == lts::text::range_error) {
        if (step.hops.empty())
            step.stop = at_node;
        else
            step.hops.back().node = at_node;
    }
    step.state = at_verdict;
    step.marker = std::string(label);
    const std::optional<std::string> no_reply;
    walk::WalkSlots slots;
    // The leaf's run is one walk step from the run's start; no trail of the leaf's own.
    const detail::VerdictInputs in{.step = step,
                                   .pre = start,
                                   .initial_state = start,
                                   .graph = graph,
                                   .recorded = explored.recorded,
                                   .per_event_states = {},
                                   .trail = {},
                                   .cursor = 0,
                                   .event_end = 0,
                                   .started_at_defer = false,
                                   .noncompliance_reply = no_reply,
                                   .decls = decls,
                                   .slots = slots};
    detail::OpenStep open;
    detail::VerdictEnd end = detail::dispatch_walk_verdict(ctx, in, open);
    if (RenderFailure* failure = std::get_if<RenderFailure>(&end))
        return std::move(*failure);
    LeafRunVerdict out;
    RenderedTrace shown;
    if (detail::DirectEnd* direct = std::get_if<detail::DirectEnd>(&end)) {
        out.marker = direct->step.trail.empty() ? std::string(label) : direct->step.trail.back();
        out.line = direct->step.note.value_or("");
        out.state = direct->step.state.entries();
        shown.diagnostics = std::move(direct->diagnostics);
    } else {
        detail::VerdictOutcome& o = std::get<detail::VerdictOutcome>(end);
        out.marker = o.label;
        out.line = o.note.value_or(o.lines.empty() ? std::string() : o.lines.front());
        out.state = std::move(o.state);
        shown.diagnostics = std::move(o.lines);
    }
    // The leaf's run as the one step of a replay of the leaf alone, for the lines that explain
    // the verdict.
    RenderedStep last;
    for (const walk::WalkStep& hop : chain)
        if (hop.kind.is_observable() || hop.kind.is_queue_in())
            last.trail.push_back(hop.label);
    last.trail.push_back(out.marker);
    last.note = out.line;
    shown.steps.push_back(std::move(last));
    out.diagnostics = render_walk_end(ctx, shown, slots, expectation);
    return out;
}

} // namespace corvane::replay::engine

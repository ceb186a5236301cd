/*
 * Decides whether a system can stand deadlocked once a trail has been replayed, and if so adds
 * that ending to the rendered trace. The system's transition graph is generated and the trail is
 * followed through it as a set of possible nodes, since one label may lead to several.
 * deadlock_at_rest uses that answer to extend the trace it was given or to return nothing.
 */
#include "replay/cascade/detail/system_deadlock.h"

#include "compose/generate.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "replay/engine/engine.h"
#include "replay/verdicts.h"
#include "replay/walk/edge_tests.h"
#include "replay/walk/graph.h"

#include <set>
#include <vector>

namespace corvane::replay::cascade::detail {

namespace {

// `from` and what the silent and modal steps reach from there.
std::set<walk::NodeId> closure(const walk::EdgeIndex& index, std::set<walk::NodeId> from) {
    // A node is put on the list only when it first enters `from`, so cycles of silent or modal
    // edges end.
    std::vector<walk::NodeId> todo(from.begin(), from.end());
    while (!todo.empty()) {
        const walk::NodeId n = todo.back();
        todo.pop_back();
        for (const std::uint32_t e : index.out(n))
            if ((index.facts(e).silent || index.facts(e).modal) &&
                from.insert(index.edge(e).target).second)
                todo.push_back(index.edge(e).target);
    }
    return from;
}

// A trail's label names an edge by the text the `.aut` file gives it.
bool names_edge(const walk::EdgeIndex& index, std::uint32_t e, std::string_view label) {
    const std::optional<std::string_view> text = lts::aut_label_text(index.text(e));
    return text && *text == label;
}

} // namespace

// One deadlocked node among those the trail can end in is enough for true. A model that cannot be
// generated, or a label no edge carries, gives false.
bool deadlocked_after(const load::LoadedModel& program, const model::ModelContext& system,
                      std::span<const std::string> events) {
    search::GenerateOptions generate;
    generate.workers = 1;
    generate.early_stop = false;
    const lib::Result<search::SearchLts> lts =
        compose::generate_model_lts(program, system, generate, {});
    if (!lts)
        return false;
    const walk::EdgeIndex index(lts->transitions);
    std::set<walk::NodeId> now = closure(index, {lts->initial});
    for (const std::string& label : events) {
        // State assertions and the loop marker are no steps.
        if (label.starts_with("(state") || label == lts::text::loop)
            continue;
        std::set<walk::NodeId> next;
        for (const walk::NodeId n : now)
            for (const std::uint32_t e : index.out(n))
                if (names_edge(index, e, label))
                    next.insert(index.edge(e).target);
        if (next.empty())
            return false;
        // Closing after each label lets the next one start behind any silent or modal steps.
        now = closure(index, std::move(next));
    }
    for (const walk::NodeId n : now)
        if (walk::deadlocked_node(index, n))
            return true;
    return false;
}

std::optional<RenderedTrace> deadlock_at_rest(const load::LoadedModel& program,
                                              const model::ModelContext& system,
                                              std::span<const std::string> events,
                                              RenderedTrace shown) {
    // A trail that already ends in a verdict keeps it, and testing this first spares generating
    // the graph.
    const bool concluded = !shown.steps.empty() && !shown.steps.back().trail.empty() &&
                           is_verdict_label(shown.steps.back().trail.back());
    if (concluded || !deadlocked_after(program, system, events))
        return std::nullopt;
    const std::string line = model::error_line_text(system.model().model_decl.loc, "deadlock");
    // Taken before the new step is added, because `steps.back()` would then be that step. The
    // deadlock changes no state, so it repeats the last one, or the start state when there are no
    // steps.
    std::vector<StateEntry> last =
        shown.steps.empty() ? shown.start_state : shown.steps.back().state.entries();
    shown.steps.push_back(
        engine::make_label_list_entry({std::string(lts::text::deadlock)}, std::move(last), line));
    // Nothing can follow a deadlock, so no labels are offered.
    shown.eligible.clear();
    shown.diagnostics.push_back(line);
    return shown;
}

} // namespace corvane::replay::cascade::detail

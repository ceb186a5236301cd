/*
 * Looks ahead from one model state for a transition labelled as a full queue. Each level expands a
 * state, walks the resulting transition graph from its root through the internal steps, and
 * collects the records it reaches; these are then searched in turn, one level deeper. The set of
 * visited records is shared by the whole search, which ends at the first hit.
 */
#include "replay/engine/detail/engine_parts.h"

#include "exec/expand.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "model/state.h"

#include <unordered_set>

namespace corvane::replay::engine::detail {

namespace {

struct RecordHash {
    std::size_t operator()(const model::StateRecord& r) const { return model::state_hash(r.words); }
};
using Visited = std::unordered_set<model::StateRecord, RecordHash>;

bool reachable_within(exec::Session& session, model::ModelContext& ctx,
                      const model::StateRecord& state, int depth, Visited& visited) {
    // Depths 0 to 3 are expanded, so a call at depth 4 ends here. The insert also stops cycles
    // between states.
    if (depth > 3 || !visited.insert(state).second)
        return false;
    model::reset_queues(ctx);
    exec::Successors succ = exec::explore_state(session, ctx, state.view());
    // The exploration works on the shared context, so the state is put back before anything else
    // uses it.
    model::restore_model_state(ctx, state.view());
    std::vector<std::uint64_t> stack{0};
    std::unordered_set<std::uint64_t> seen{0};
    std::vector<model::StateRecord> candidates;
    while (!stack.empty()) {
        const std::uint64_t at = stack.back();
        stack.pop_back();
        for (const lts::Transition& t : succ.transitions) {
            if (t.source != at)
                continue;
            // Tested before the class filter, so the label counts whatever its class.
            if (lts::label_text(t.label) == lts::text::queue_full)
                return true;
            using lts::LabelClass;
            const LabelClass cls = lts::label_class(t.label);
            if (cls == LabelClass::Normal || cls == LabelClass::Defer || cls == LabelClass::Illegal ||
                !seen.insert(t.target).second)
                continue;
            stack.push_back(t.target);
            for (std::size_t r = 0; r < succ.size(); ++r)
                if (succ.id(r) == t.target)
                    candidates.push_back(model::StateRecord{{succ.record(r).begin(), succ.record(r).end()}});
        }
    }
    // Recursion waits until this state's own graph holds no hit.
    for (const model::StateRecord& c : candidates)
        if (reachable_within(session, ctx, c, depth + 1, visited))
            return true;
    return false;
}

} // namespace

bool queue_full_within_three(exec::Session& session, model::ModelContext& ctx,
                             const model::StateRecord& state) {
    Visited visited;
    return reachable_within(session, ctx, state, 0, visited);
}

} // namespace corvane::replay::engine::detail

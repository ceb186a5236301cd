/*
 * Small queries that help decide how a walk goes on, by edges, handlers, first hops and ports.
 * They keep no state of their own; the one thing carried between calls is the caller's `seen`
 * list. The walker treats two or more edges from the edge query as a choice and a single one as
 * the way on.
 */
#include "replay/walk/detail/helpers.h"

#include "lib/failure.h"

#include <algorithm>

namespace corvane::replay::walk::detail {

// Each target is kept once, by its first edge in index order: matching edges to 4, 7 and 4 with an
// empty `seen` give the first two. Targets already in `seen` are skipped, so a fresh list is
// needed for a full answer.
std::vector<std::uint32_t> distinct_target_transitions(const EdgeIndex& index, NodeId source,
                                                       lts::LabelId label,
                                                       std::vector<NodeId>& seen) {
    const lts::LabelId want = lts::plain_label(label);
    std::vector<std::uint32_t> out;
    for (const std::uint32_t e : index.out(source)) {
        if (!index.facts(e).plain || index.plain_id(e) != want)
            continue;
        const NodeId target = index.edge(e).target;
        if (std::find(seen.begin(), seen.end(), target) != seen.end())
            continue;
        seen.push_back(target);
        out.push_back(e);
    }
    return out;
}

std::size_t count_clauses_on_trigger(std::span<const model::HandlerArm> clauses,
                                     std::string_view port, std::string_view event) {
    return static_cast<std::size_t>(
        std::count_if(clauses.begin(), clauses.end(), [&](const model::HandlerArm& arm) {
            return arm.port == port && arm.event == event;
        }));
}

// Windows overlap and only the first pair of each is compared: 4 candidates with a window of 3
// compare 0 with 1 and 1 with 2, but not 2 with 3.
bool first_states_differ(std::span<const WalkOutcome> candidates, std::size_t window) {
    if (candidates.size() < window)
        return false; // no window
    // A window compares its first two candidates: one of fewer has no second.
    CRV_ASSERT(window >= 2, "window of {} over {} candidates", window, candidates.size());
    for (std::size_t i = 0; i + window <= candidates.size(); ++i) {
        CRV_ASSERT(!candidates[i].hops.empty() && !candidates[i + 1].hops.empty(),
                   "a candidate without hops");
        if (candidates[i].hops.front().state != candidates[i + 1].hops.front().state)
            return true;
    }
    return false;
}

// An absent name, a name outside the port index and a requires port all give nothing, so the
// walker can drop a trigger with one test.
std::optional<std::string> provides_port_or_none(std::optional<std::string> name,
                                                 const model::ModelContext& ctx) {
    if (!name)
        return std::nullopt;
    const model::ModelCore& core = ctx.model();
    auto it = core.port_index.find(*name);
    if (it == core.port_index.end())
        return std::nullopt;
    CRV_ASSERT(it->second < core.ports.size(), "port index {} beyond {} ports", it->second,
               core.ports.size());
    if (core.ports[it->second].direction == frontend::syntax::PortDirection::Requires)
        return std::nullopt;
    return name;
}

} // namespace corvane::replay::walk::detail

/*
 * Answers two questions about non-compliance: which reply a port would have given in place of the
 * one a run performed, and whether a model can reach non-compliance at all. The first splits the
 * run's first and last labels into port and event or reply, then asks the port's automaton from
 * the state before the run. The second generates the state space and searches its labels. Both
 * work on copies of the context, so the caller's state stays put.
 */
#include "replay/engine/detail/engine_parts.h"

#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "lts/label_table.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "model/state.h"
#include "replay/labels.h"
#include "search/generate.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::replay::engine::detail {

std::optional<model::PortIndex> port_named(const model::ModelContext& ctx, std::string_view name) {
    const auto& index = ctx.model().port_index;
    const auto it = index.find(name);
    if (it == index.end())
        return std::nullopt;
    // An unknown name is an ordinary miss, but an index past the ports means the model itself is
    // inconsistent.
    CRV_ASSERT(it->second < ctx.model().ports.size(), "a port index beyond the ports");
    return it->second;
}

// Yields a reply only when the port allows exactly one and the run gave another; each doubt along
// the way ends in nullopt.
std::optional<std::string> noncompliance_reply(const model::ModelContext& ctx,
                                               const walk::WalkOutcome& step,
                                               const model::StateRecord& pre) {
    if (step.marker != lts::text::non_compliance || step.hops.empty() ||
        !step.hops.back().kind.is_observable())
        return std::nullopt;
    const model::ModelCore& core = ctx.model();
    auto last = split_label(ctx, step.hops.back().label);
    if (!last)
        return std::nullopt;
    const std::optional<model::PortIndex> l = port_named(ctx, last->first);
    if (!l)
        return std::nullopt;
    const model::ModelPort& port = core.ports[*l];
    if (port.direction == frontend::syntax::PortDirection::Requires)
        return std::nullopt;
    // A last label that names one of the port's events is no reply, so there is nothing to
    // compare.
    if (std::any_of(port.events.begin(), port.events.end(),
                    [&](const frontend::syntax::Event& e) { return e.name == last->second; }))
        return std::nullopt;
    // Restoring overwrites the context's state, hence the copy.
    model::ModelContext before = ctx;
    model::restore_model_state(before, pre.view());
    if (*l >= before.port_states.size())
        return std::nullopt;
    auto first = split_label(ctx, step.hops.front().label);
    if (!first || !port.automaton)
        return std::nullopt;
    std::vector<std::string> replies;
    for (const model::IfaceTransition& t : model::iface_transitions_on_event(
             *port.automaton, before.port_states[*l], core.intern(first->second)))
        replies.push_back(model::value_text(*core.pool, t.reply));
    // `unique` drops only adjacent duplicates, so the sort must come first. Replies A, A shrink to
    // A, returned if the run replied B; A, B stay two and give nullopt.
    std::sort(replies.begin(), replies.end());
    replies.erase(std::unique(replies.begin(), replies.end()), replies.end());
    if (replies.size() == 1 && replies.front() != last->second)
        return replies.front();
    return std::nullopt;
}

bool check_noncompliance_reachable(const load::LoadedModel& model, const model::ModelContext& ctx) {
    // Interfaces are answered without generating anything.
    if (ctx.model().is_interface)
        return true;
    model::ModelContext copy = ctx;
    copy.skip_reachability_trial = false;
    copy.verdict_mode = model::VerdictMode::Strict;
    search::GenerateOptions options;
    lib::Result<search::SearchLts> generated = search::select_lts_generator(model, copy, options);
    // Unknown counts as reachable, also when the model stops the generation: the replay itself
    // reports the stop only where the trail leads it there.
    if (!generated)
        return true;
    return std::any_of(
        generated->transitions.begin(), generated->transitions.end(), [](const lts::Transition& t) {
            return lts::label_text(t.label).find("non-compliance") != std::string_view::npos;
        });
}

} // namespace corvane::replay::engine::detail

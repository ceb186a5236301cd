/*
 * Checks single labels against a leaf's part of the trace, and judges leaves by their current
 * states for broken invariants and deadlock. The state checks first load the leaf's latest or
 * start state into its context inside the cascade state. That context is overwritten and not put
 * back, so callers must not rely on what it held before.
 */
#include "replay/cascade/detail/leaf_checks.h"

#include "exec/expand.h"
#include "lts/label_lists.h"
#include "model/checks.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/verdicts.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::replay::cascade::detail {

// No value means that the label is acceptable, also when it has no dot or its port is not mapped;
// `position` then stays put. With p mapped to "sut.p", label "p.e" is compared as "sut.p.e".
std::optional<RenderFailure> leaf_arm_off_trace(const std::map<std::string, std::string>& port_map,
                                                std::span<const std::string> trace,
                                                std::uint64_t& position, bool strict,
                                                std::string_view label) {
    const auto dot = label.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    auto mapped = port_map.find(std::string(label.substr(0, dot)));
    if (mapped == port_map.end())
        return std::nullopt;
    if (position >= trace.size()) {
        // The position moves on even past the end, which is how a leaf run notices a label the
        // trace would show but does not hold. With two entries, position 2 becomes 3.
        ++position;
        return std::nullopt;
    }
    const std::string expected = fmt::format("{}.{}", mapped->second, label.substr(dot + 1));
    if (expected == trace[position] || !strict) {
        ++position;
        return std::nullopt;
    }
    // The position stays on the entry that did not fit. The mid-RTC mark lets a choice between
    // arms drop this arm without counting it as a hard failure.
    return render_failure_mid_rtc(
        fmt::format("multi-leaf: leaf arm off-trace ({} != {})", expected, trace[position]));
}

bool deferred_block_still_matches(const model::DeferredBlock& block,
                                  std::span<const std::vector<model::Binding>> slot_values) {
    return !exec::is_stale_pending_entry(block, slot_values);
}

namespace {

// The leaf's latest state, else its start state, restored into its context; false when it has
// neither.
bool restore_current_state(CascadeState& state, const std::string& leaf) {
    const model::StateRecord* record = nullptr;
    if (auto it = state.latest_states.find(leaf); it != state.latest_states.end())
        record = &it->second;
    else if (auto start = state.leaf_states.find(leaf); start != state.leaf_states.end())
        record = &start->second;
    if (!record)
        return false;
    model::restore_model_state(required_entry(state.leaf_contexts, leaf), record->view());
    return true;
}

} // namespace

std::optional<std::string> broken_invariant_line(CascadeState& state) {
    for (auto& [leaf, ctx] : state.leaf_contexts) {
        // The restore must run first, since the invariant is evaluated on what the context holds.
        // A true result from check_invariant means broken here.
        if (!restore_current_state(state, leaf) || !model::check_invariant(ctx))
            continue;
        // Without a located invariant the line is still reported, with a default location.
        const frontend::syntax::SrcLoc loc =
            model::first_failing_invariant(ctx, 0).value_or(frontend::syntax::SrcLoc{});
        return model::error_line_text(loc, "invariant");
    }
    return std::nullopt;
}

// True only when the leaf's verdict includes deadlock and none of its requires ports can move by
// itself. A leaf without any state gives false.
bool cascade_assertion_check(CascadeState& state, const std::string& leaf) {
    if (!restore_current_state(state, leaf))
        return false;
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    std::optional<EndStateVerdict> verdict = verdict_error_line(ctx);
    if (!verdict || std::find(verdict->labels.begin(), verdict->labels.end(),
                              lts::text::deadlock) == verdict->labels.end())
        return false;
    const model::ModelCore& core = ctx.model();
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        if (decl.direction != frontend::syntax::PortDirection::Requires)
            continue;
        auto p = core.port_index.find(decl.name);
        if (p == core.port_index.end())
            continue;
        const model::ModelPort& port = core.ports[p->second];
        if (!port.automaton)
            continue;
        // A spontaneous step in the port's present state may still wake the leaf, so the deadlock
        // does not count.
        if (!port.automaton->checked_state(ctx.port_states[p->second]).spontaneous.empty())
            return false;
    }
    return true;
}

} // namespace corvane::replay::cascade::detail

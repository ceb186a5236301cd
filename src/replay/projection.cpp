/*
 * Rewrites rendered states and labels after a replay. State projection and label renaming return
 * new values and leave their input alone, while stripping enum qualifiers edits the trace in
 * place. Names are matched on the first path segment or on the part before the first dot.
 */
#include "replay/projection.h"

#include "replay/labels.h"

#include "replay/detail/lookup.h"
#include "replay/enum_qualifier.h"

namespace corvane::replay {

namespace {

// Only bindings carry a value to shorten; queued events stay as they are.
void strip_state(std::vector<StateEntry>& state) {
    for (StateEntry& entry : state)
        for (StateVar& var : entry.vars)
            if (auto* b = std::get_if<StateBinding>(&var))
                b->value = strip_enum_qualifier(b->value);
}

} // namespace

std::vector<StateEntry> project_leaf_state(const std::vector<StateEntry>& state,
                                           std::string_view leaf, const NameMap& renames,
                                           const NameSet& kept) {
    // Gathered in a pass of its own because "sut" may stand before the entries it absorbs. With
    // leaf "a", entries sut {x} and p {y} give (sut, a) {p.y, x}, and p is still output as an
    // entry, renamed or copied.
    std::vector<StateVar> folded;
    for (const StateEntry& entry : state) {
        if (entry.path.size() != 1 || entry.path[0] == "sut" || kept.count(entry.path[0]))
            continue;
        const std::string& prefix = entry.path[0];
        for (const StateVar& var : entry.vars) {
            if (const auto* b = std::get_if<StateBinding>(&var))
                folded.push_back(StateBinding{prefix + "." + b->name, b->value});
            else {
                const auto& q = std::get<StateQueued>(var);
                folded.push_back(StateQueued{prefix + "." + q.port, q.event});
            }
        }
    }
    std::vector<StateEntry> out;
    out.reserve(state.size());
    for (const StateEntry& entry : state) {
        if (entry.path.size() == 1 && entry.path[0] == "sut") {
            StateEntry sut{{"sut", std::string(leaf)}, folded};
            sut.vars.insert(sut.vars.end(), entry.vars.begin(), entry.vars.end());
            out.push_back(std::move(sut));
            continue;
        }
        if (entry.path.size() == 1 && !renames.empty())
            if (auto it = renames.find(entry.path[0]); it != renames.end()) {
                out.push_back({split_at_dots(it->second), entry.vars});
                continue;
            }
        out.push_back(entry);
    }
    return out;
}

std::string lookup_label_instance(std::string_view label, const NameMap& names) {
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos || names.empty())
        return std::string(label);
    auto it = names.find(label.substr(0, dot));
    if (it == names.end())
        return std::string(label);
    // The tail keeps its dot: with "p" mapped to "s.q", "p.ev.x" becomes "s.q.ev.x".
    return it->second + std::string(label.substr(dot));
}

void strip_rendered_enum_qualifiers(RenderedTrace& trace, std::size_t from_step) {
    strip_state(trace.start_state);
    // A state that neighbouring lines share is stripped once, and the stripped copy shared.
    SharedState before, after;
    auto strip_shared = [&](SharedState& state) {
        if (state.shares(before)) {
            state = after;
            return;
        }
        // The unstripped state is remembered before the edit, since that is what the following
        // lines still share. Only the latest pair is kept, so a state that returns after a
        // different one is stripped again.
        before = state;
        strip_state(state.edit());
        after = state;
    };
    for (std::size_t i = from_step; i < trace.steps.size(); ++i) {
        RenderedStep& step = trace.steps[i];
        strip_shared(step.state);
        for (StepLine& line : step.lines)
            if (line.kind == StepLineKind::State)
                strip_shared(line.state);
    }
}

} // namespace corvane::replay

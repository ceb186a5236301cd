/*
 * Brings the system context in line with the port states recorded for the leaves, then lists the
 * labels that can come next. cascade_post_pass drives it: two passes write nodes and interface
 * values into the system's ports, enabled_labels reads the result, and three further passes append
 * labels that are derived from the leaves' models and the lifelines. The helpers share
 * CascadeState, whose leaf contexts are overwritten when a record is loaded into them. The port
 * passes have to come first, because the label list starts from the system context they fill in.
 */
#include "replay/cascade/detail/post_pass.h"
#include "lib/stderr_sink.h"

#include "model/core.h"
#include "model/eval.h"
#include "model/state.h"
#include "replay/cascade/detail/cascade_helpers.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/enabled.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::replay::cascade::detail {

namespace {

// A label already present is dropped and a new one goes to the end, so the order of first
// insertion is kept.
void add_unique(std::vector<std::string>& list, std::string label) {
    if (std::find(list.begin(), list.end(), label) == list.end())
        list.push_back(std::move(label));
}

// A record in latest_states wins over one in leaf_states. The pointer refers into those maps, so
// it holds only as long as the entry stays there.
const model::StateRecord* current_record(const CascadeState& state, const std::string& leaf) {
    if (auto it = state.latest_states.find(leaf); it != state.latest_states.end())
        return &it->second;
    if (auto it = state.leaf_states.find(leaf); it != state.leaf_states.end())
        return &it->second;
    return nullptr;
}

// Loads the leaf's current record into its model; null without either.
model::ModelContext* load_current(CascadeState& state, const std::string& leaf) {
    const model::StateRecord* record = current_record(state, leaf);
    auto ctx = state.leaf_contexts.find(leaf);
    // Both lookups are checked before the restore, so a leaf that lacks either one is left
    // untouched.
    if (!record || ctx == state.leaf_contexts.end())
        return nullptr;
    // This overwrites the leaf's context in place: whoever reads that context afterwards sees the
    // recorded state.
    model::restore_model_state(ctx->second, record->view());
    return &ctx->second;
}

std::optional<model::PortIndex> find_index(const model::TextMap<model::PortIndex>& map,
                                           std::string_view name) {
    auto it = map.find(std::string(name));
    return it == map.end() ? std::nullopt : std::optional(it->second);
}

// The leaf port's recorded node and the interface values of that node (none without automaton).
std::pair<std::uint32_t, std::vector<model::ModelValue>>
recorded_port(const model::ModelContext& leaf, const model::StateRecord& record,
              model::PortIndex port) {
    // The node is returned even for a port without an automaton. Its value list is then empty,
    // which makes set_system_port reset all variables of the target port.
    const std::uint32_t s = record_port_state(record, port);
    std::vector<model::ModelValue> values;
    if (const model::InterfaceLts* lts = leaf.model().ports[port].automaton.get()) {
        auto vars = lts->vars(s);
        values.assign(vars.begin(), vars.end());
    }
    return {s, std::move(values)};
}

// The two sides may differ in length: with values {4, 7} and three port variables the result is 4,
// 7 and a default value, while surplus values are dropped.
void set_system_port(model::ModelContext& system, model::PortIndex port, std::uint32_t s,
                     const std::vector<model::ModelValue>& values) {
    system.port_states[port] = s;
    auto vars = system.port_vars(port);
    // Clearing first keeps old values from surviving in variables that the copy below does not
    // reach.
    std::fill(vars.begin(), vars.end(), model::ModelValue());
    std::copy_n(values.begin(), std::min(values.size(), vars.size()), vars.begin());
}

} // namespace

void print_event_log(std::span<const CascadeEvent> events, std::FILE* out) {
    for (const CascadeEvent& event : events)
        lib::print_stderr(out, "[ev] {} {}\n", event.step, cascade_event_text(event));
}

// Tries each event the port's automaton can emit on its own from the current node, and keeps those
// that a handler arm of slot 0 accepts. Arms are matched by `port_name`, but the label is built
// from `prefix`: with port_name "p", prefix "api" and event "done", an arm for p.done yields
// "api.done".
void add_out_event_labels(model::ModelContext& leaf, model::PortIndex port,
                          std::string_view port_name, std::string_view prefix,
                          std::vector<std::string>& eligible) {
    const model::ModelCore& core = leaf.model();
    const model::InterfaceLts* lts = core.ports[port].automaton.get();
    if (!lts)
        return;
    const std::uint32_t s = leaf.port_states[port];
    // Only the first emitted event of each transition counts. Two transitions may give the same
    // name twice; add_unique absorbs the repeat.
    std::vector<model::TextId> names;
    for (const model::SpontaneousTransition& t : lts->checked_state(s).spontaneous)
        if (!t.emitted.empty())
            names.push_back(t.emitted.front());
    for (const model::TextId name : names) {
        auto t = model::iface_transition_with_name(*lts, s, name);
        if (!t)
            continue;
        auto vars = leaf.port_vars(port);
        // The values have to be saved before the next copy overwrites them, since the guards are
        // evaluated on the leaf context itself.
        const std::vector<model::ModelValue> kept(vars.begin(), vars.end());
        auto target = lts->vars(t->target);
        // Guards see the variables as they stand at the transition's target. Only the variables
        // change for the trial; the port's node stays as it is.
        std::copy_n(target.begin(), std::min(target.size(), vars.size()), vars.begin());
        bool accepted = false;
        // Without slots there is no arm to accept the event, so no label is added.
        if (!core.slots.empty()) {
            for (const model::HandlerArm& arm : core.slots[0].arms) {
                if (arm.port != port_name || arm.event != core.text(name))
                    continue;
                // An arm without a guard accepts at once, and later arms need no evaluation.
                if (!arm.guard_code) {
                    accepted = true;
                    break;
                }
                model::LocalScopes scopes;
                scopes.push();
                model::EvalEnv env{leaf, scopes, 0};
                if (model::eval_bool(*arm.guard_code, env)) {
                    accepted = true;
                    break;
                }
            }
        }
        // The breaks above leave only the arm loop, so this runs for accepted and refused events
        // alike. Without it the next event, and later readers of this context, would start from
        // the trial's values.
        std::copy(kept.begin(), kept.end(), leaf.port_vars(port).begin());
        if (accepted)
            add_unique(eligible, fmt::format("{}.{}", prefix, core.text(name)));
    }
}

namespace {

// The outer ports take the states of the leaf ports they are bound to.
void outer_ports_from_leaves(const CascadeState& state, model::ModelContext& system) {
    const model::ModelCore& sys = system.model();
    for (const auto& outer_port : state.outer_ports) {
        const auto& outer = outer_port.first;
        const auto& [leaf, inner] = outer_port.second;
        const model::StateRecord* record = current_record(state, leaf);
        auto ctx = state.leaf_contexts.find(leaf);
        if (!record || ctx == state.leaf_contexts.end())
            continue;
        auto i = find_index(ctx->second.model().port_index, inner);
        // The index is used on both the record and the leaf's port list, so it must lie within
        // both.
        if (!i || *i >= record->words.size() || *i >= ctx->second.model().ports.size())
            continue;
        auto [s, values] = recorded_port(ctx->second, *record, *i);
        // The outer name may appear in either map or in both; each entry found is updated, so the
        // two cannot disagree.
        for (const auto* map : {&sys.outer_port_index, &sys.port_index})
            if (auto t = find_index(*map, outer))
                set_system_port(system, *t, s, values);
    }
}

// The system's own entries for the leaf instances' ports.
void leaf_instance_ports(const CascadeState& state, model::ModelContext& system) {
    const model::ModelCore& sys = system.model();
    for (const auto& [leaf, ctx] : state.leaf_contexts) {
        const model::StateRecord* record = current_record(state, leaf);
        if (!record)
            continue;
        std::optional<std::size_t> j;
        for (std::size_t k = 0; k < sys.slots.size() && !j; ++k) {
            std::span<const std::string> path = sys.slots[k].path;
            // The leading segment is dropped before comparing: the path sut.a.b matches the leaf
            // "a.b". A path of one segment is compared whole.
            if (path.size() >= 2)
                path = path.subspan(1);
            if (fmt::format("{}", fmt::join(path, ".")) == leaf)
                j = k;
        }
        if (!j || ctx.model().port_index.empty())
            continue;
        // Ports are paired by declared name because the leaf and the system number them
        // separately: a port may be 1 in the leaf and 7 in the system.
        for (const frontend::syntax::Port& decl : ctx.model().model_decl.ports) {
            auto i = find_index(ctx.model().port_index, decl.name);
            if (!i || *i >= record->words.size() || *i >= ctx.model().ports.size())
                continue;
            if (*j >= sys.slot_port_maps.size())
                continue;
            if (auto t = find_index(sys.slot_port_maps[*j], decl.name)) {
                auto [s, values] = recorded_port(ctx, *record, *i);
                set_system_port(system, *t, s, values);
            }
        }
    }
}

// The out events the leaves' requires ports bound to outer requires ports can send now.
void outer_requires_out_events(CascadeState& state, const model::ModelContext& system,
                               std::vector<std::string>& eligible) {
    const model::ModelCore& sys = system.model();
    for (const auto& outer_port : state.outer_ports) {
        const auto& outer = outer_port.first;
        const auto& [leaf, inner] = outer_port.second;
        const bool requires_port = std::any_of(
            sys.model_decl.ports.begin(), sys.model_decl.ports.end(),
            [&](const frontend::syntax::Port& p) {
                return p.name == outer && p.direction == frontend::syntax::PortDirection::Requires;
            });
        if (!requires_port)
            continue;
        // The leaf is loaded anew for each outer port, since add_out_event_labels reads node and
        // variables from the context, not from the record.
        if (model::ModelContext* ctx = load_current(state, leaf))
            if (auto i = find_index(ctx->model().port_index, inner))
                add_out_event_labels(*ctx, *i, inner, outer, eligible);
    }
}

// Requires ports of nested instances that the system exposes.
void nested_requires_out_events(CascadeState& state, std::span<const Lifeline> lifelines,
                                std::vector<std::string>& vocabulary,
                                std::vector<std::string>& eligible) {
    for (const Lifeline& line : lifelines) {
        // At least three segments are needed: sut.a.p qualifies, sut.p does not.
        if (line.role != LifelineRole::Requires || line.path.size() < 3 || line.path[0] != "sut")
            continue;
        const std::string full = fmt::format("{}", fmt::join(line.path, "."));
        const RouteKey* key = nullptr;
        // Routes are keyed by leaf and port, so finding one by its outer name takes a scan; the
        // first match is used.
        for (const auto& [k, route] : state.routes)
            if (const Route::External* ext = route.external(); ext && ext->outer_port == full) {
                key = &k;
                break;
            }
        if (!key)
            continue;
        const auto& leaf = key->first;
        const auto& port = key->second;
        auto ctx = state.leaf_contexts.find(leaf);
        if (!current_record(state, leaf) || ctx == state.leaf_contexts.end())
            continue;
        const model::ModelCore& core = ctx->second.model();
        auto decl = std::find_if(core.model_decl.ports.begin(), core.model_decl.ports.end(),
                                 [&](const frontend::syntax::Port& p) { return p.name == port; });
        if (decl == core.model_decl.ports.end() ||
            decl->direction == frontend::syntax::PortDirection::Provides)
            continue;
        auto i = find_index(core.port_index, port);
        if (!i)
            continue;
        // The vocabulary gets every out event of the port whatever its state, while `eligible`
        // below gets only those possible now.
        for (const frontend::syntax::Event& e : core.ports[*i].events)
            if (e.direction == frontend::syntax::EventDirection::Out)
                add_unique(vocabulary, fmt::format("{}.{}", full, e.name));
        // The result can be ignored: record and context were both checked above, and `ctx` refers
        // to the very context restored here.
        load_current(state, leaf);
        add_out_event_labels(ctx->second, *i, port, full, eligible);
    }
}

// In events of the provides ports of nested instances.
void nested_provides_in_events(const model::ModelContext& system,
                               std::span<const Lifeline> lifelines,
                               std::vector<std::string>& eligible) {
    const model::ModelCore& sys = system.model();
    for (const Lifeline& line : lifelines) {
        if (line.role != LifelineRole::Provides || line.path.size() < 3 || line.path[0] != "sut")
            continue;
        if (sys.interfaces.empty())
            continue;
        const frontend::syntax::InterfaceDecl* iface = sys.interfaces.find(line.name);
        // Falls back to the part before the first dot, so "a.b" is looked up as "a". A name
        // without a dot is simply looked up again unchanged.
        if (!iface)
            iface = sys.interfaces.find(line.name.substr(0, line.name.find('.')));
        if (!iface)
            continue;
        // No port state is consulted here: every in event of the interface is added.
        for (const frontend::syntax::Event& e : iface->events)
            if (e.direction == frontend::syntax::EventDirection::In)
                add_unique(
                    eligible,
                    fmt::format("{}.{}", fmt::format("{}", fmt::join(line.path, ".")), e.name));
    }
}

} // namespace

// Returns the eligible labels and also changes its arguments: the system's ports are rewritten,
// leaf contexts may be reloaded, and `vocabulary` may grow.
std::vector<std::string> cascade_post_pass(CascadeState& state, model::ModelContext& system,
                                           std::span<const Lifeline> lifelines,
                                           std::vector<std::string>& vocabulary,
                                           std::FILE* event_log) {
    outer_ports_from_leaves(state, system);
    // Runs second, so where both passes reach the same system port this one's values stand.
    leaf_instance_ports(state, system);
    if (event_log)
        print_event_log(state.events, event_log);
    // Must follow both port passes, or the labels would reflect the ports' earlier states. The
    // passes below append to this list, so its labels come first.
    std::vector<std::string> eligible = enabled_labels(system, true);
    outer_requires_out_events(state, system, eligible);
    nested_requires_out_events(state, lifelines, vocabulary, eligible);
    nested_provides_in_events(system, lifelines, eligible);
    return eligible;
}

} // namespace corvane::replay::cascade::detail

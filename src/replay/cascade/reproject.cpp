#include "replay/cascade/detail/reproject.h"

#include "lts/label_lists.h"
#include "replay/cascade/detail/cascade_helpers.h"
#include "replay/cascade/detail/helpers.h"
#include "replay/cascade/detail/passthrough.h"
#include "replay/cascade/detail/system_deadlock.h"

#include "lts/labels.h"
#include "model/core.h"
#include "model/event_names.h"
#include "replay/engine/walk_end.h"
#include "replay/lifelines.h"
#include "replay/verdicts.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace corvane::replay::cascade::detail {

namespace {

std::string dotted_join(const std::vector<std::string>& segments) {
    return fmt::format("{}", fmt::join(segments, "."));
}

// The longest key K of `names` that `text` equals or continues with "." (`exact`: also equal).
const std::pair<const std::string, std::string>*
longest_prefix_key(const NameMap& names, std::string_view text, bool exact) {
    const std::pair<const std::string, std::string>* best = nullptr;
    for (const auto& entry : names) {
        const std::string& k = entry.first;
        const bool matches = (exact && text == k) || (text.size() > k.size() &&
                                                      text.starts_with(k) && text[k.size()] == '.');
        if (matches && (!best || k.size() > best->first.size()))
            best = &entry;
    }
    return best;
}

// The maps of the one leaf's routes and outer ports.
struct LeafNames {
    NameMap inner_to_outer;
    NameMap outer_to_inner;
};

std::variant<LeafNames, RenderFailure> leaf_names(const compose::FlatSystem& flat,
                                                  const std::string& leaf) {
    LeafNames names;
    for (const auto& [key, target] : flat.routes) {
        if (key.first != leaf)
            continue;
        if (target.leaf())
            return render_failure_from_str(
                "internal cross-leaf binding (multi-leaf cascade, M4, §4.7)");
        const compose::RouteTarget::External& external = *target.external();
        if (!external.is_foreign)
            continue;
        const std::string system_name = "sut." + external.outer_port;
        names.inner_to_outer.insert_or_assign(key.second, system_name);
        names.outer_to_inner.insert_or_assign(system_name, key.second);
    }
    for (const auto& [outer, inner] : flat.outer_ports) {
        if (inner.first != leaf)
            continue;
        names.inner_to_outer.insert_or_assign(inner.second, outer);
        names.outer_to_inner.insert_or_assign(outer, inner.second);
    }
    return names;
}

std::vector<std::string> leaf_trace(std::span<const std::string> trace,
                                    const NameMap& outer_to_inner) {
    std::vector<std::string> out;
    out.reserve(trace.size());
    for (const std::string& t : trace) {
        // The system's label of a delivery from the leaf's external queue: the leaf's replay
        // shows the delivery with the event's own label.
        if (lts::classify_label(t) == lts::LabelClass::External)
            continue;
        if (t.starts_with(lts::text::defer_origin_prefix)) {
            out.emplace_back(lts::text::defer);
            continue;
        }
        if (const auto* k = longest_prefix_key(outer_to_inner, t, true)) {
            out.push_back(k->second + t.substr(k->first.size()));
            continue;
        }
        out.push_back(t);
    }
    return out;
}

// The leaf copy replays with the system context's run switches; it shares only the hop counter.
void take_run_switches(model::ModelContext& leaf, const model::ModelContext& system) {
    leaf.extend_mode = system.extend_mode;
    leaf.flush_mode = system.flush_mode;
    leaf.repl_mode = system.repl_mode;
    leaf.defer_any_order = system.defer_any_order;
    leaf.skip_reachability_trial = system.skip_reachability_trial;
    leaf.verdict_mode = system.verdict_mode;
    leaf.interactive_probe = system.interactive_probe;
    leaf.extension_hops = system.extension_hops;
}

std::vector<StateEntry> project_entries(const std::vector<StateEntry>& state,
                                        const std::string& leaf, const LeafNames& names,
                                        const NameSet& pair_ports) {
    return project_leaf_state(state, leaf, names.inner_to_outer, pair_ports);
}

// The trail's labels on outer ports bound straight to a component without behaviour.
bool on_far_port(const PassthroughPorts& far, std::string_view label) {
    const std::size_t dot = label.find('.');
    return dot != std::string_view::npos && far.has(label.substr(0, dot));
}

// A port's modal step (p.optional, p.inevitable), which commits the port to the event it
// announces and which the leaves' replay passes through without a trail entry.
bool is_modal_step(std::string_view label) {
    return std::holds_alternative<lts::BasicLabelKind<std::string_view>::Modal>(
        lts::parse_label_view(label));
}

// Where the far ports end the trail: at the first label they refuse (one of theirs they do not
// offer, or any other while one of them runs), which the merge still meets to refuse it, or
// just after their verdict. The leaf replays only the labels before.
struct FarCut {
    std::size_t leaf_end = 0;  // the trail the leaf replays
    std::size_t merge_end = 0; // the trail the merge walks
};
FarCut far_cut(const model::ModelContext& system, std::span<const compose::OuterInterface> ifaces,
               std::span<const std::string> trace) {
    PassthroughPorts far(system, ifaces);
    RenderedStep scratch;
    std::string line;
    bool leaf_modal_open = false; // as the merge judges it
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const std::string& t = trace[i];
        if (!on_far_port(far, t)) {
            if (far.running())
                return {i, i + 1};
            leaf_modal_open = is_modal_step(t);
            continue;
        }
        if (leaf_modal_open)
            return {i, i + 1};
        const std::size_t dot = t.find('.');
        switch (far.take(t, std::string_view(t).substr(0, dot), std::string_view(t).substr(dot + 1),
                         scratch, line)) {
        case PassthroughPorts::Took::Refused:
            return {i, i + 1};
        case PassthroughPorts::Took::Verdict:
            return {i + 1, i + 1};
        default:
            break;
        }
    }
    return {trace.size(), trace.size()};
}

// The trail entries a leaf step consumed: its labels and "<defer>" steps, not its markers.
std::size_t trail_entries_of(const RenderedStep& step) {
    return static_cast<std::size_t>(
        std::count_if(step.trail.begin(), step.trail.end(), [](const std::string& l) {
            return !lts::is_special_label(l) || l == lts::text::defer;
        }));
}

// The leaves' state and the far ports' (either order) as one state. The cascade shows every
// port, the far ones without variables: where one side already shows every path of the other,
// the far entries take their places in it; else both go in the order of the system's lifelines.
std::vector<StateEntry> joined_state(std::vector<StateEntry> a, const std::vector<StateEntry>& b,
                                     const LifelineOrder& order) {
    const auto shows = [](auto& in, const std::vector<std::string>& path) {
        return std::find_if(in.begin(), in.end(),
                            [&](const StateEntry& e) { return e.path == path; });
    };
    const bool a_within_b = std::all_of(
        a.begin(), a.end(), [&](const StateEntry& e) { return shows(b, e.path) != b.end(); });
    std::vector<StateEntry> base = a_within_b ? b : std::move(a);
    const std::vector<StateEntry>& over = a_within_b ? a : b;
    bool added = false;
    for (const StateEntry& e : over) {
        if (auto it = shows(base, e.path); it != base.end()) {
            it->vars = e.vars;
            continue;
        }
        base.push_back(e);
        added = true;
    }
    if (added)
        sort_by_lifeline_order(base, order);
    return base;
}

void add_to_states(RenderedStep& step, const std::vector<StateEntry>& more,
                   const LifelineOrder& order) {
    for (StepLine& line : step.lines)
        if (line.kind == StepLineKind::State)
            line.state = joined_state(std::move(line.state).take(), more, order);
    step.state = joined_state(std::move(step.state).take(), more, order);
}

// The leaf's projected replay `out` (of the trail without the far ports' labels) with the far
// ports' runs put back where the trail holds them, between the leaf's runs; every state line
// shows both. A far label inside a leaf run, or a leaf label inside a far run, is refused.
std::optional<RenderFailure> merge_far_runs(RenderedTrace& out, PassthroughPorts& far,
                                            std::span<const std::string> trace,
                                            const std::vector<std::size_t>& consumed,
                                            bool leaf_mid_run, bool leaf_verdict,
                                            const LifelineOrder& order) {
    std::vector<RenderedStep> leaf_steps = std::move(out.steps);
    out.steps.clear();
    std::vector<StateEntry> leaf_now = out.start_state;
    out.start_state = joined_state(out.start_state, far.entries(), order);
    // The steps after the last one that took a trail entry judge the end of the trail: they go
    // after the far ports' runs.
    std::size_t end_steps = leaf_steps.size();
    while (end_steps > 0 && consumed[end_steps - 1] == 0)
        --end_steps;
    std::size_t next = 0, leaf_seen = 0, leaf_labels = 0;
    auto emit_leaf_steps_to = [&](std::size_t k, std::size_t before) {
        while (next < before && leaf_seen + consumed[next] <= k) {
            leaf_seen += consumed[next];
            leaf_now = leaf_steps[next].state;
            add_to_states(leaf_steps[next], far.entries(), order);
            out.steps.push_back(std::move(leaf_steps[next]));
            ++next;
        }
    };
    RenderedStep open;
    auto close = [&] {
        if (open.lines.empty())
            return;
        open.state = far.entries();
        open.lines.push_back(StepLine::state_line(open.state));
        add_to_states(open, leaf_now, order);
        out.steps.push_back(std::move(open));
        open = {};
    };
    // A leaf port's modal step commits that port to the event it announces: no far run until
    // the next label of the leaves.
    bool leaf_modal_open = false;
    for (const std::string& t : trace) {
        if (!on_far_port(far, t)) {
            if (far.running())
                return passthrough_refusal(t);
            // The leaves' replay passes a modal step through without a trail entry: counted, it
            // would leave the leaves a label behind for good.
            leaf_modal_open = is_modal_step(t);
            if (!leaf_modal_open)
                ++leaf_labels;
            continue;
        }
        emit_leaf_steps_to(leaf_labels, end_steps);
        // The leaf's replay ended with a verdict: the trail after it is not replayed.
        if (next == leaf_steps.size() && (leaf_verdict || leaf_seen < leaf_labels))
            return std::nullopt;
        if (leaf_modal_open)
            return passthrough_refusal(t);
        if (leaf_seen != leaf_labels || (next == leaf_steps.size() && leaf_mid_run))
            return passthrough_refusal(t);
        const std::size_t dot = t.find('.');
        std::string line;
        const PassthroughPorts::Took took = far.take(
            t, std::string_view(t).substr(0, dot), std::string_view(t).substr(dot + 1), open, line);
        if (took == PassthroughPorts::Took::Refused)
            return passthrough_refusal(t);
        if (took == PassthroughPorts::Took::Closed)
            close();
        if (took != PassthroughPorts::Took::Verdict)
            continue;
        // The interface's verdict ends the replay; the leaf replayed nothing after it.
        add_to_states(open, leaf_now, order);
        out.steps.push_back(std::move(open));
        out.diagnostics = {line};
        out.eligible.clear();
        out.epilogue.reset();
        out.tail_note.reset();
        return std::nullopt;
    }
    if (far.running()) {
        close();
        out.eligible = far.eligible();
        out.diagnostics.clear();
        out.epilogue.reset();
        return std::nullopt;
    }
    emit_leaf_steps_to(std::numeric_limits<std::size_t>::max(), leaf_steps.size());
    if (!leaf_mid_run && !leaf_verdict)
        for (std::string& e : far.eligible())
            if (std::find(out.eligible.begin(), out.eligible.end(), e) == out.eligible.end())
                out.eligible.push_back(std::move(e));
    return std::nullopt;
}

} // namespace

std::string reproject_label(std::string_view label, std::string_view leaf,
                            const NameMap& inner_to_outer) {
    constexpr std::string_view external = "<external>.";
    if (label.size() >= 11 && label.starts_with(external)) {
        const std::string_view rest = label.substr(external.size());
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos)
            return std::string(label);
        const std::string_view port = rest.substr(0, dot);
        auto it = inner_to_outer.find(port);
        return fmt::format("<external>.{}.{}", it == inner_to_outer.end() ? port : it->second,
                           rest.substr(dot + 1));
    }
    if (label.empty())
        return {};
    if (label == "sut")
        return fmt::format("sut.{}", leaf);
    if (label.size() >= 4 && label.starts_with("sut."))
        return fmt::format("sut.{}.{}", leaf, label.substr(4));
    return std::string(label);
}

std::vector<StateVar> format_token_list(const model::ModelContext& ctx,
                                        std::span<const model::Binding> entries) {
    std::vector<StateVar> out;
    out.reserve(entries.size());
    for (const model::Binding& b : entries)
        out.push_back(
            StateBinding{std::string(ctx.model().text(b.name)), value_display_text(ctx, b.value)});
    return out;
}

void sort_by_lifeline_order(std::vector<StateEntry>& entries, const LifelineOrder& order) {
    if (order.empty())
        return;
    std::vector<std::pair<std::pair<int, std::size_t>, std::size_t>> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto it = order.find(dotted_join(entries[i].path));
        if (it == order.end())
            return;
        keys.push_back({it->second, i});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<StateEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

std::vector<PortPair> collect_port_pairs(const std::vector<StateEntry>& entries,
                                         const std::vector<DottedName>& outer_port_paths) {
    std::vector<PortPair> out;
    for (const DottedName& port : outer_port_paths)
        for (const StateEntry& entry : entries) {
            if (entry.path != port.segments)
                continue;
            for (const StateVar& var : entry.vars)
                if (const auto* b = std::get_if<StateBinding>(&var))
                    out.emplace_back(port.key + "." + b->name, b->value);
        }
    return out;
}

void insert_port_pairs(std::vector<StateEntry>& entries, std::string_view leaf,
                       const std::vector<PortPair>& pairs) {
    if (pairs.empty() || entries.empty())
        return;
    for (StateEntry& entry : entries) {
        if (entry.path.size() != 2 || entry.path[0] != "sut" || entry.path[1] != leaf)
            continue;
        auto cut = std::find_if(entry.vars.begin(), entry.vars.end(), [](const StateVar& v) {
            const auto* b = std::get_if<StateBinding>(&v);
            return !b || b->name.find('.') == std::string::npos;
        });
        std::vector<StateVar> rest(cut, entry.vars.end());
        entry.vars.erase(cut, entry.vars.end());
        for (const PortPair& pair : pairs)
            entry.vars.push_back(StateBinding{pair.first, pair.second});
        entry.vars.insert(entry.vars.end(), rest.begin(), rest.end());
        return;
    }
}

namespace {

// The replay of `leaf_part` (the trail without the far ports' labels) on the leaf `copy`,
// projected back onto the system.
engine::ReplayResult replay_one_leaf(engine::ReplaySession& rs, const load::LoadedModel& program,
                                     model::ModelContext& system, model::ModelContext& copy,
                                     const std::string& leaf, const LeafNames& names,
                                     std::span<const std::string> leaf_part);

} // namespace

engine::ReplayResult replay_single_leaf(engine::ReplaySession& rs, const load::LoadedModel& program,
                                        model::ModelContext& system, compose::FlatSystem flat,
                                        std::span<const std::string> trace) {
    const std::string leaf = flat.leaves.begin()->first;
    auto named = leaf_names(flat, leaf);
    if (auto* failure = std::get_if<RenderFailure>(&named))
        return std::move(*failure);
    const LeafNames names = std::move(std::get<LeafNames>(named));
    model::ModelContext copy = flat.leaves.begin()->second.context;
    flat = {};

    // Outer provides ports bound straight to a component without behaviour run their interfaces
    // between the leaf's runs; the leaf replays the rest of the trail.
    const std::vector<compose::OuterInterface> far_ifaces = far_port_interfaces(
        system, [&](const std::string& port) { return names.outer_to_inner.contains(port); });
    const auto replay = [&](model::ModelContext& on, model::ModelContext& leaf_copy,
                            std::span<const std::string> part) {
        return replay_beside_far_ports(
            on, far_ifaces, part, [&](std::span<const std::string> leaf_part, bool& open) {
                engine::ReplayResult replayed =
                    replay_one_leaf(rs, program, on, leaf_copy, leaf, names, leaf_part);
                const auto* rendered = std::get_if<RenderedTrace>(&replayed);
                open = rendered && rendered->epilogue.has_value();
                return replayed;
            });
    };
    const bool claims_deadlock = !trace.empty() && trace.back() == lts::text::deadlock;
    const model::ModelContext spare_system = claims_deadlock ? system : model::ModelContext{};
    const model::ModelContext spare_copy = claims_deadlock ? copy : model::ModelContext{};
    engine::ReplayResult replayed = replay(system, copy, trace);
    if (!claims_deadlock || !std::holds_alternative<RenderFailure>(replayed))
        return replayed;
    // The leaf's run does not show the system's silent steps into a deadlock (after them every
    // way on may be illegal): where the events' replay stands at rest, the system's LTS decides.
    // That replay only shows where the events leave the run, so no verdict ahead of it stops it.
    model::ModelContext on = spare_system;
    on.verdict_mode = model::VerdictMode::Lenient;
    model::ModelContext leaf_copy = spare_copy;
    const std::span<const std::string> events = trace.first(trace.size() - 1);
    auto noted = rs.session().notes.noncompliance_detail;
    engine::ReplayResult at_rest = replay(on, leaf_copy, events);
    if (auto* shown = std::get_if<RenderedTrace>(&at_rest))
        if (std::optional<RenderedTrace> deadlocked =
                deadlock_at_rest(program, spare_system, events, std::move(*shown))) {
            system = std::move(on);
            return std::move(*deadlocked);
        }
    rs.session().notes.noncompliance_detail = std::move(noted);
    return replayed;
}

namespace {

// The replay on the leaf copy: the copy set up for the run, the trail replayed, its end judged,
// and what the system context keeps of the run moved over.
engine::ReplayResult leaf_replay(engine::ReplaySession& rs, const load::LoadedModel& program,
                                 model::ModelContext& system, model::ModelContext& copy,
                                 const std::string& leaf, const LeafNames& names,
                                 std::span<const std::string> leaf_part) {
    const std::vector<std::string> translated = leaf_trace(leaf_part, names.outer_to_inner);
    take_run_switches(copy, system);
    copy.foreign_bound_ports.clear();
    copy.system_leaf = true;
    for (const auto& [outer, inner] : names.outer_to_inner)
        if (outer.find('.') != std::string::npos)
            copy.foreign_bound_ports.push_back(inner);

    // The leaf runs as the composer explores it.
    exec::ExecOptions leaf_options = rs.session().options();
    leaf_options.calls_hold_other_ports = false;
    engine::ReplaySession leaf_rs(copy, rs.options(), rs.walk_options(), leaf_options);
    leaf_rs.debug_out = rs.debug_out;
    engine::ReplayResult replayed = engine::render_trace(leaf_rs, program, copy, translated, false);
    if (const auto* failure = std::get_if<RenderFailure>(&replayed)) {
        RenderFailure f =
            render_failure_from_string(fmt::format("system leaf {}: {}", leaf, failure->message));
        // What the leaf offered, in the system's names.
        if (failure->offered) {
            std::vector<std::string>& offered = f.offered.emplace();
            for (const std::string& label : *failure->offered)
                offered.push_back(lookup_label_instance(label, names.inner_to_outer));
        }
        return f;
    }
    RenderedTrace& rendered = std::get<RenderedTrace>(replayed);
    {
        const std::optional<exec::NoncomplianceDetail>& expectation =
            leaf_rs.session().notes.noncompliance_detail;
        walk::WalkSlots no_messages;
        rendered.diagnostics = engine::render_walk_end(copy, rendered, no_messages,
                                                       expectation ? &*expectation : nullptr);
    }
    system.match_label = std::move(copy.match_label);
    rs.session().notes.noncompliance_detail =
        std::move(leaf_rs.session().notes.noncompliance_detail);
    system.defer_queue = copy.defer_queue;
    return replayed;
}

// The leaf ports whose interface variables the leaf's own entry shows too, and the outer paths
// they show under, in the leaf's declaration order of the ports.
struct PairPorts {
    NameSet ports;
    std::vector<DottedName> outer_paths;
};

PairPorts pair_ports_of(const model::ModelContext& copy, const LeafNames& names) {
    std::set<std::string> requires_ports;
    const std::vector<frontend::syntax::Port>& decls = copy.model().model_decl.ports;
    for (const frontend::syntax::Port& d : decls)
        if (d.direction == frontend::syntax::PortDirection::Requires)
            requires_ports.insert(d.name);
    PairPorts out;
    for (const auto& [k, outer] : names.inner_to_outer)
        if (outer.find('.') != std::string::npos || requires_ports.contains(k))
            out.ports.insert(k);

    const std::map<std::string, std::string> inner_to_outer(names.inner_to_outer.begin(),
                                                            names.inner_to_outer.end());
    out.outer_paths = split_dotted_values(inner_to_outer, requires_ports);
    auto declared_at = [&](const std::string& port) {
        for (std::size_t i = 0; i < decls.size(); ++i)
            if (decls[i].name == port)
                return i;
        return std::numeric_limits<std::size_t>::max();
    };
    std::stable_sort(out.outer_paths.begin(), out.outer_paths.end(),
                     [&](const DottedName& a, const DottedName& b) {
                         return declared_at(a.key) < declared_at(b.key);
                     });
    return out;
}

// One rendered step of the leaf in the system's names.
RenderedStep project_step(const RenderedStep& step, const std::string& leaf, const LeafNames& names,
                          const NameSet& pair_ports) {
    RenderedStep projected;
    for (const StepLine& line : step.lines) {
        if (line.kind == StepLineKind::State)
            projected.lines.push_back(
                StepLine::state_line(project_entries(line.state, leaf, names, pair_ports)));
        else if (line.kind == StepLineKind::Text)
            projected.lines.push_back(line);
        else
            projected.lines.push_back(
                StepLine::line(line.kind, reproject_label(line.text, leaf, names.inner_to_outer)));
    }
    projected.state = project_entries(step.state, leaf, names, pair_ports);
    for (const std::string& label : step.trail)
        projected.trail.push_back(lookup_label_instance(label, names.inner_to_outer));
    projected.note = step.note;
    if (projected.note)
        projected.note = queue_owner_named(std::move(*projected.note), leaf);
    return projected;
}

// A port with an event waiting in the leaf's queue shows the values of the state line before.
void keep_queued_port_pairs(std::vector<PortPair>& work, const std::vector<PortPair>& prev,
                            const std::vector<StateEntry>& state, const std::string& leaf,
                            const std::vector<DottedName>& outer_port_paths) {
    const StateEntry* own = nullptr;
    for (const StateEntry& e : state)
        if (e.path.size() == 2 && e.path[0] == "sut" && e.path[1] == leaf) {
            own = &e;
            break;
        }
    if (!own)
        return;
    for (const DottedName& port : outer_port_paths) {
        const bool queued = std::any_of(own->vars.begin(), own->vars.end(), [&](const StateVar& v) {
            const auto* q = std::get_if<StateQueued>(&v);
            return q && (q->port == port.key || q->port.starts_with(port.key + "."));
        });
        if (!queued)
            continue;
        const std::string prefix = port.key + ".";
        for (PortPair& pair : work) {
            if (!pair.first.starts_with(prefix))
                continue;
            auto was = std::find_if(prev.begin(), prev.end(),
                                    [&](const PortPair& p) { return p.first == pair.first; });
            if (was != prev.end())
                pair.second = was->second;
        }
    }
}

// The pair ports' values, each state line showing those collected at the one before.
void thread_port_pairs(RenderedTrace& out, const std::string& leaf,
                       const std::vector<DottedName>& outer_port_paths) {
    const std::vector<PortPair> pairs0 = collect_port_pairs(out.start_state, outer_port_paths);
    insert_port_pairs(out.start_state, leaf, pairs0);
    std::vector<PortPair> base = pairs0;
    std::vector<PortPair> prev = pairs0;
    for (RenderedStep& step : out.steps) {
        for (StepLine& line : step.lines) {
            if (line.kind != StepLineKind::State)
                continue;
            std::vector<PortPair> cur = collect_port_pairs(line.state, outer_port_paths);
            std::vector<PortPair> work = base;
            keep_queued_port_pairs(work, prev, line.state, leaf, outer_port_paths);
            insert_port_pairs(line.state.edit(), leaf, work);
            prev = work;
            base = std::move(cur);
        }
        insert_port_pairs(step.state.edit(), leaf, prev);
    }
}

void sort_states_by_lifelines(RenderedTrace& out, const LifelineOrder& order) {
    sort_by_lifeline_order(out.start_state, order);
    for (RenderedStep& step : out.steps) {
        for (StepLine& line : step.lines)
            if (line.kind == StepLineKind::State)
                sort_by_lifeline_order(line.state.edit(), order);
        sort_by_lifeline_order(step.state.edit(), order);
    }
}

// The leaf's rendered trace in the system's names, states and order.
RenderedTrace project_onto_system(const model::ModelContext& system,
                                  const model::ModelContext& copy, const std::string& leaf,
                                  const LeafNames& names, RenderedTrace& rendered) {
    const PairPorts pair_ports = pair_ports_of(copy, names);
    RenderedTrace out;
    out.header = trace_lifelines(system);
    out.start_state = project_entries(rendered.start_state, leaf, names, pair_ports.ports);
    for (const RenderedStep& step : rendered.steps)
        out.steps.push_back(project_step(step, leaf, names, pair_ports.ports));
    thread_port_pairs(out, leaf, pair_ports.outer_paths);

    const LifelineOrder order = index_ports_by_name(out.header);
    sort_states_by_lifelines(out, order);
    for (const std::string& label : rendered.labels)
        out.labels.push_back(lookup_label_instance(label, names.inner_to_outer));
    std::stable_sort(out.labels.begin(), out.labels.end(),
                     [&](const std::string& a, const std::string& b) {
                         return port_order_key(order, a) < port_order_key(order, b);
                     });
    for (const std::string& label : rendered.eligible)
        out.eligible.push_back(lookup_label_instance(label, names.inner_to_outer));
    // The leaf's overflow lines name the instance whose queue overflowed: the leaf.
    out.diagnostics = std::move(rendered.diagnostics);
    for (std::string& line : out.diagnostics)
        line = queue_owner_named(std::move(line), leaf);
    out.tail_note = std::move(rendered.tail_note);
    if (out.tail_note)
        out.tail_note = queue_owner_named(std::move(*out.tail_note), leaf);
    out.epilogue = std::move(rendered.epilogue);
    out.unmatched = rendered.unmatched;
    return out;
}

engine::ReplayResult replay_one_leaf(engine::ReplaySession& rs, const load::LoadedModel& program,
                                     model::ModelContext& system, model::ModelContext& copy,
                                     const std::string& leaf, const LeafNames& names,
                                     std::span<const std::string> leaf_part) {
    engine::ReplayResult replayed = leaf_replay(rs, program, system, copy, leaf, names, leaf_part);
    if (RenderedTrace* rendered = std::get_if<RenderedTrace>(&replayed))
        return project_onto_system(system, copy, leaf, names, *rendered);
    return replayed;
}

} // namespace

std::vector<compose::OuterInterface>
far_port_interfaces(const model::ModelContext& system,
                    const std::function<bool(const std::string&)>& reaches_leaf) {
    std::vector<compose::OuterInterface> far_ifaces;
    if (auto found = compose::outer_interfaces(system);
        auto* all = std::get_if<std::vector<compose::OuterInterface>>(&found))
        for (compose::OuterInterface& iface : *all)
            if (!reaches_leaf(iface.port))
                far_ifaces.push_back(std::move(iface));
    return far_ifaces;
}

engine::ReplayResult replay_beside_far_ports(const model::ModelContext& system,
                                             std::span<const compose::OuterInterface> far_ifaces,
                                             std::span<const std::string> trace,
                                             const LeavesReplay& replay_leaves) {
    bool leaves_open = false;
    if (far_ifaces.empty())
        return replay_leaves(trace, leaves_open);
    PassthroughPorts far(system, far_ifaces);
    const FarCut cut = far_cut(system, far_ifaces, trace);
    std::vector<std::string> leaf_part;
    for (const std::string& t : trace.first(cut.leaf_end))
        if (!on_far_port(far, t))
            leaf_part.push_back(t);
    engine::ReplayResult replayed = replay_leaves(leaf_part, leaves_open);
    if (std::holds_alternative<RenderFailure>(replayed))
        return replayed;
    RenderedTrace out = std::move(std::get<RenderedTrace>(replayed));
    std::vector<std::size_t> consumed;
    for (const RenderedStep& step : out.steps)
        consumed.push_back(trail_entries_of(step));
    const bool leaf_verdict = !out.steps.empty() && !out.steps.back().trail.empty() &&
                              lts::is_special_label(out.steps.back().trail.back()) &&
                              out.steps.back().trail.back() != lts::text::defer;
    const LifelineOrder order = index_ports_by_name(out.header);
    if (std::optional<RenderFailure> refused = merge_far_runs(
            out, far, trace.first(cut.merge_end), consumed, leaves_open, leaf_verdict, order))
        return std::move(*refused);
    for (const std::string& label : port_event_labels(system))
        if (on_far_port(far, label) &&
            std::find(out.labels.begin(), out.labels.end(), label) == out.labels.end())
            out.labels.push_back(label);
    std::stable_sort(out.labels.begin(), out.labels.end(),
                     [&](const std::string& a, const std::string& b) {
                         return port_order_key(order, a) < port_order_key(order, b);
                     });
    return out;
}

} // namespace corvane::replay::cascade::detail

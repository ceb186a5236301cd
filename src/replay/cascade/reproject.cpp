#include "replay/cascade/reproject.h"

#include "replay/cascade/cascade_helpers.h"

#include "model/core.h"
#include "model/event_names.h"
#include "replay/engine/walk_end.h"
#include "replay/lifelines.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace corvane::replay::cascade {

namespace {

std::string dotted_join(const std::vector<std::string>& segments) {
    return fmt::format("{}", fmt::join(segments, "."));
}

// The longest key K of `names` that `text` equals or continues with "." (`exact`: also equal).
const std::pair<const std::string, std::string>* longest_prefix_key(const NameMap& names,
                                                                     std::string_view text,
                                                                     bool exact) {
    const std::pair<const std::string, std::string>* best = nullptr;
    for (const auto& entry : names) {
        const std::string& k = entry.first;
        const bool matches = (exact && text == k) ||
                             (text.size() > k.size() && text.starts_with(k) && text[k.size()] == '.');
        if (matches && (!best || k.size() > best->first.size()))
            best = &entry;
    }
    return best;
}

// The maps of the one leaf's routes and outer ports.
struct LeafNames {
    NameMap inner_to_outer;
    NameMap outer_to_inner;
    NameSet foreign_instances;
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
        const std::string& outer = external.outer_port;
        names.foreign_instances.insert(outer.substr(0, outer.find('.')));
        const std::string system_name = "sut." + outer;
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

std::vector<std::string> leaf_trace(std::span<const std::string> trace, const NameMap& outer_to_inner) {
    std::vector<std::string> out;
    out.reserve(trace.size());
    for (const std::string& t : trace) {
        if (t.starts_with("<defer:")) {
            out.emplace_back("<defer>");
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

std::vector<StateEntry> project_entries(const std::vector<StateEntry>& state, const std::string& leaf,
                                const LeafNames& names, const NameSet& pair_ports) {
    return project_leaf_state(state, leaf, names.inner_to_outer, pair_ports);
}

// The test and the rewriting of a trace that opens with a call coming back through a component
// without behaviour; nothing when the case does not hold.
std::optional<RenderedTrace> cross_port_loop_back(const RenderedTrace& projected,
                                                  const std::vector<Lifeline>& header,
                                                  const LeafNames& names,
                                                  const model::ModelContext& system,
                                                  const model::ModelContext& leaf,
                                                  std::span<const std::string> trace) {
    const model::ModelCore& core = system.model();
    auto is_provides_decl = [](const std::vector<frontend::Port>& decls, std::string_view name) {
        return std::any_of(decls.begin(), decls.end(), [&](const frontend::Port& p) {
            return p.name == name && p.direction == frontend::PortDirection::Provides;
        });
    };
    const std::vector<frontend::Port>& system_ports = core.model_decl.ports;
    std::optional<std::string> p;
    std::vector<std::string> fpath;
    for (const model::PortBinding& b : core.bindings) {
        if (b.path != std::vector<std::string>{"sut"})
            continue;
        for (const auto& [one, other] : {std::pair{&b.left, &b.right}, std::pair{&b.right, &b.left}}) {
            if (one->size() != 1 || other->size() < 2)
                continue;
            const std::string instance =
                fmt::format("{}", fmt::join(other->begin(), other->end() - 1, "."));
            if (names.foreign_instances.contains(instance) && is_provides_decl(system_ports, (*one)[0])) {
                p = (*one)[0];
                fpath = *other;
            }
            break;
        }
        if (p)
            break;
    }
    if (!p || trace.empty())
        return std::nullopt;
    const auto* k = longest_prefix_key(names.outer_to_inner, trace.front(), false);
    if (!k || !k->first.starts_with("sut.") ||
        !is_provides_decl(leaf.model().model_decl.ports, k->second) || projected.steps.empty())
        return std::nullopt;

    const std::string& key = k->first;
    const std::string event = trace.front().substr(key.size() + 1);
    std::vector<StateVar> pvars;
    if (auto it = core.port_index.find(*p); it != core.port_index.end())
        pvars = port_state_bindings(system, it->second);
    std::vector<StateEntry> entries{StateEntry{{*p}, pvars}};
    entries.insert(entries.end(), projected.start_state.begin(), projected.start_state.end());
    std::vector<std::string> foreign_path{"sut"};
    foreign_path.insert(foreign_path.end(), fpath.begin(), fpath.end());
    auto requires_entry = std::find_if(entries.begin(), entries.end(), [&](const StateEntry& e) {
        if (e.path.size() != 1 || e.path[0] == *p)
            return false;
        return std::any_of(system_ports.begin(), system_ports.end(), [&](const frontend::Port& d) {
            return d.name == e.path[0] && d.direction == frontend::PortDirection::Requires;
        });
    });
    entries.insert(requires_entry, StateEntry{foreign_path, pvars});

    const std::string err = model::error_line_text(
        system, core.model_decl.loc, "non-compliance");

    RenderedStep g = projected.steps.front();
    const std::string from = fmt::format("<external>.{}.{}", key, event);
    const std::string to = fmt::format("<external>.{}.{}", *p, event);
    const std::string cut = fmt::format("<external>.{}.", key);
    // The rebuilding ends at the first reply arriving on the foreign port.
    std::vector<StepLine> kept;
    for (const StepLine& line : g.lines) {
        if (line.kind == StepLineKind::BackTo && line.text.starts_with(cut))
            break;
        kept.push_back(line);
    }
    g.lines = lift_leaf_step_entries(kept, from, to, cut, entries);
    if (!g.lines.empty() && g.lines.back().kind == StepLineKind::State)
        g.lines.pop_back();
    g.lines.push_back(StepLine::line(StepLineKind::Text, "<non-compliance>"));
    g.lines.push_back(StepLine::state_line(entries));
    g.state = entries;
    g.note = err;
    g.trail.emplace_back("<non-compliance>");

    // The foreign instance's lifelines move to just before the next lifeline that stays.
    const std::string held_prefix =
        fmt::format("{}", fmt::join(fpath.begin(), fpath.end() - 1, "."));
    auto rank = [](LifelineRole role) {
        return role == LifelineRole::Provides ? 0 : role == LifelineRole::Requires ? 2 : 1;
    };
    std::vector<Lifeline> new_header;
    std::vector<Lifeline> held;
    for (const Lifeline& l : header) {
        const bool hold = !l.path.empty() && l.path[0] == "sut" &&
                          fmt::format("{}", fmt::join(l.path.begin() + 1, l.path.end(), "."))
                              .starts_with(held_prefix);
        if (hold) {
            held.push_back(l);
            continue;
        }
        std::stable_sort(held.begin(), held.end(),
                         [&](const Lifeline& a, const Lifeline& b) { return rank(a.role) < rank(b.role); });
        new_header.insert(new_header.end(), held.begin(), held.end());
        held.clear();
        new_header.push_back(l);
    }
    std::stable_sort(held.begin(), held.end(),
                     [&](const Lifeline& a, const Lifeline& b) { return rank(a.role) < rank(b.role); });
    new_header.insert(new_header.end(), held.begin(), held.end());

    std::vector<std::string> labels = projected.labels;
    if (auto it = core.port_index.find(*p); it != core.port_index.end()) {
        const std::string foreign_name = dotted_join(foreign_path);
        for (const frontend::Event& e : core.ports[it->second].events) {
            std::string text;
            if (e.direction == frontend::EventDirection::In)
                text = fmt::format("{}.{}", *p, e.name);
            else if (e.direction == frontend::EventDirection::Out)
                text = fmt::format("{}.{}", foreign_name, e.name);
            else
                continue;
            if (std::find(labels.begin(), labels.end(), text) == labels.end())
                labels.push_back(std::move(text));
        }
    }
    const LifelineOrder order = index_ports_by_name(new_header);
    std::stable_sort(labels.begin(), labels.end(), [&](const std::string& a, const std::string& b) {
        return port_order_key(order, a) < port_order_key(order, b);
    });

    RenderedTrace out;
    out.header = std::move(new_header);
    out.start_state = entries;
    out.steps.push_back(std::move(g));
    out.labels = std::move(labels);
    out.diagnostics = {err};
    return out;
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
        out.push_back(StateBinding{std::string(ctx.model().text(b.name)),
                                   value_display_text(ctx, b.value)});
    return out;
}

std::vector<StateVar> port_state_bindings(const model::ModelContext& ctx, model::PortIndex port) {
    ctx.model().ports.at(port);
    return format_token_list(ctx, ctx.interface_vars(port));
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

ReplayResult replay_single_leaf(ReplaySession& rs, const load::LoadedModel& program,
                                model::ModelContext& system, compose::FlatSystem flat,
                                std::span<const std::string> trace) {
    const std::string leaf = flat.leaves.begin()->first;
    auto named = leaf_names(flat, leaf);
    if (auto* failure = std::get_if<RenderFailure>(&named))
        return std::move(*failure);
    const LeafNames names = std::move(std::get<LeafNames>(named));
    model::ModelContext copy = flat.leaves.begin()->second.context;
    flat = {};

    const std::vector<std::string> translated = leaf_trace(trace, names.outer_to_inner);
    take_run_switches(copy, system);
    copy.foreign_bound_ports.clear();
    for (const auto& [outer, inner] : names.outer_to_inner)
        if (outer.find('.') != std::string::npos)
            copy.foreign_bound_ports.push_back(inner);

    ReplaySession leaf_rs(copy, rs.options(), rs.walk_options(), rs.session().options());
    leaf_rs.debug_out = rs.debug_out;
    ReplayResult replayed = render_trace(leaf_rs, program, copy, translated, false);
    if (const auto* failure = std::get_if<RenderFailure>(&replayed))
        return render_failure_from_string(fmt::format("system leaf {}: {}", leaf, failure->message));
    RenderedTrace rendered = std::move(std::get<RenderedTrace>(replayed));
    {
        const std::optional<exec::NoncomplianceDetail>& expectation =
            leaf_rs.session().notes.noncompliance_detail;
        WalkSlots no_messages;
        rendered.diagnostics =
            render_walk_end(copy, rendered, no_messages, expectation ? &*expectation : nullptr);
    }
    system.match_label = std::move(copy.match_label);
    rs.session().notes.noncompliance_detail =
        std::move(leaf_rs.session().notes.noncompliance_detail);
    system.defer_queue = copy.defer_queue;

    // The projection back onto the system.
    const std::vector<Lifeline> header = trace_lifelines(system);
    std::set<std::string> requires_ports;
    const std::vector<frontend::Port>& decls = copy.model().model_decl.ports;
    for (const frontend::Port& d : decls)
        if (d.direction == frontend::PortDirection::Requires)
            requires_ports.insert(d.name);
    NameSet pair_ports;
    for (const auto& [k, outer] : names.inner_to_outer)
        if (outer.find('.') != std::string::npos || requires_ports.contains(k))
            pair_ports.insert(k);

    RenderedTrace out;
    out.header = header;
    out.start_state = project_entries(rendered.start_state, leaf, names, pair_ports);
    for (const RenderedStep& step : rendered.steps) {
        RenderedStep projected;
        for (const StepLine& line : step.lines) {
            if (line.kind == StepLineKind::State)
                projected.lines.push_back(StepLine::state_line(project_entries(line.state, leaf, names, pair_ports)));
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
        out.steps.push_back(std::move(projected));
    }

    const std::map<std::string, std::string> inner_to_outer(names.inner_to_outer.begin(),
                                                            names.inner_to_outer.end());
    std::vector<DottedName> outer_port_paths = split_dotted_values(inner_to_outer, requires_ports);
    auto declared_at = [&](const std::string& port) {
        for (std::size_t i = 0; i < decls.size(); ++i)
            if (decls[i].name == port)
                return i;
        return std::numeric_limits<std::size_t>::max();
    };
    std::stable_sort(outer_port_paths.begin(), outer_port_paths.end(),
                     [&](const DottedName& a, const DottedName& b) {
                         return declared_at(a.key) < declared_at(b.key);
                     });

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
            const StateEntry* own = nullptr;
            for (const StateEntry& e : line.state)
                if (e.path.size() == 2 && e.path[0] == "sut" && e.path[1] == leaf) {
                    own = &e;
                    break;
                }
            for (const DottedName& port : outer_port_paths) {
                if (!own)
                    break;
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
            insert_port_pairs(line.state, leaf, work);
            prev = work;
            base = std::move(cur);
        }
        insert_port_pairs(step.state, leaf, prev);
    }

    const LifelineOrder order = index_ports_by_name(header);
    sort_by_lifeline_order(out.start_state, order);
    for (RenderedStep& step : out.steps) {
        for (StepLine& line : step.lines)
            if (line.kind == StepLineKind::State)
                sort_by_lifeline_order(line.state, order);
        sort_by_lifeline_order(step.state, order);
    }
    for (const std::string& label : rendered.labels)
        out.labels.push_back(lookup_label_instance(label, names.inner_to_outer));
    std::stable_sort(out.labels.begin(), out.labels.end(), [&](const std::string& a, const std::string& b) {
        return port_order_key(order, a) < port_order_key(order, b);
    });
    for (const std::string& label : rendered.eligible)
        out.eligible.push_back(lookup_label_instance(label, names.inner_to_outer));
    out.diagnostics = std::move(rendered.diagnostics);
    out.tail_note = std::move(rendered.tail_note);
    out.epilogue = std::move(rendered.epilogue);

    if (std::optional<RenderedTrace> looped =
            cross_port_loop_back(out, header, names, system, copy, trace))
        return std::move(*looped);
    return out;
}

} // namespace corvane::replay::cascade

/*
 * Forces asserted values into the stored states of a cascade's leaves and then records the result
 * as state lines. state_assertions takes the groups in order and sends each one either to an outer
 * port, by its path prefix, or to a leaf. The record in leaf_states is what lasts: a leaf's
 * context is loaded from it to read or change variables, and both context and visible state are
 * reloaded after a write. Interface ports are set by choosing a node of the port's automaton whose
 * variables show the asserted texts. The nodes chosen are collected, so that afterwards they can
 * be carried over to the ports bound to them.
 */
#include "replay/cascade/detail/assertions.h"

#include "lib/debug_text.h"
#include "lib/stderr_sink.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/cascade/detail/cascade_helpers.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/visible_state.h"

#include <fmt/format.h>

#include <charconv>

namespace corvane::replay::cascade::detail {

namespace {

using PairList = std::vector<std::pair<std::string, std::string>>;

// Used for failure messages. Two pairs come out as [(name, value), (name, value)] with each part
// quoted by the helper, and an empty list as [].
std::string pairs_debug(const PairList& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i)
            out += ", ";
        out += '(';
        lib::append_debug_quoted(out, pairs[i].first);
        out += ", ";
        lib::append_debug_quoted(out, pairs[i].second);
        out += ')';
    }
    out += ']';
    return out;
}

// The text form that assertions are compared with. An enum shows just the last segment of its type
// name, so a type ending in State with literal Idle gives "State:Idle". A kind outside the cases
// gives an empty string.
std::string value_trail_text(const model::TextPool& pool, const model::ModelValue& v) {
    switch (v.kind()) {
    case model::ValueKind::Bool:
        return v.as_bool() ? "true" : "false";
    case model::ValueKind::Int:
        return std::to_string(v.as_int());
    case model::ValueKind::Enum:
        return fmt::format("{}:{}", model::last_name_segment(pool.text(v.enum_type())),
                           pool.text(v.enum_literal()));
    case model::ValueKind::Void:
        return "void";
    case model::ValueKind::Extern:
        return std::string(pool.text(v.extern_text()));
    }
    return {};
}

// Two values of possibly different pools, compared by kind and text.
bool same_value(const model::TextPool& a_pool, const model::ModelValue& a,
                const model::TextPool& b_pool, const model::ModelValue& b) {
    // Text ids mean something only within their own pool. With one shared pool, or with different
    // kinds, the plain comparison is enough; across pools, the kinds that hold ids must be
    // compared through their texts.
    if (&a_pool == &b_pool || a.kind() != b.kind())
        return a == b;
    switch (a.kind()) {
    case model::ValueKind::Enum:
        return a_pool.text(a.enum_type()) == b_pool.text(b.enum_type()) &&
               a_pool.text(a.enum_literal()) == b_pool.text(b.enum_literal());
    case model::ValueKind::Extern:
        return a_pool.text(a.extern_text()) == b_pool.text(b.extern_text());
    default:
        return a == b;
    }
}

// The node's interface variable of that name (the automaton's first), or null.
const model::ModelValue* node_var(const model::ModelCore& core, const model::InterfaceLts& lts,
                                  std::uint32_t node, std::string_view name) {
    // Names and values run in parallel: position i of var_names belongs to position i of the
    // node's vars. The node must exist, so callers check state_count() first.
    for (std::size_t i = 0; i < lts.var_names.size(); ++i)
        if (core.text(lts.var_names[i]) == name)
            return &lts.vars(node)[i];
    return nullptr;
}

// There are two ways to get null. An unknown name leaves `index` untouched, while a known port
// without an automaton still sets it. state_assertions depends on the difference and checks
// separately that the name is known.
const model::ModelPort* port_with_automaton(const model::ModelContext& ctx, std::string_view name,
                                            model::PortIndex& index) {
    auto it = ctx.model().port_index.find(std::string(name));
    if (it == ctx.model().port_index.end())
        return nullptr;
    index = it->second;
    const model::ModelPort& port = ctx.model().ports[index];
    return port.automaton ? &port : nullptr;
}

// Brings the context and the visible state back in line with the stored record. It must follow
// each change made directly to the record, or later readers of either would see the old node.
void reload_leaf(CascadeState& state, const std::string& leaf) {
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    model::restore_model_state(ctx, required_entry(state.leaf_states, leaf).view());
    state.leaf_visible[leaf] = visible_state(ctx);
}

// Changes the stored record alone, not the context, so callers follow it with reload_leaf. A port
// number beyond the model's ports or the record's words changes nothing and reports nothing.
void set_port_node(CascadeState& state, const std::string& leaf, model::PortIndex port,
                   std::uint32_t node) {
    model::StateRecord& record = required_entry(state.leaf_states, leaf);
    if (port < required_entry(state.leaf_contexts, leaf).model().ports.size() &&
        port < record.words.size())
        set_record_port_state(record, port, node);
}

// A node that an assertion chose for a leaf's port. The list of these is what the propagation step
// in state_assertions starts from.
struct NodeAssignment {
    std::string leaf;
    model::PortIndex port = 0;
    std::uint32_t node = 0;
};

// Resolves the outer name to one leaf port, picks a node of that port's automaton and stores it.
// An unbound name or a set of values that no node shows is a failure; a bound leaf without a
// context, or a port without an automaton, makes the group a silent no-op.
std::optional<RenderFailure> outer_port_group(CascadeState& state, const StateGroup& group,
                                              std::vector<NodeAssignment>& assigned) {
    // Drops the six characters of "@port:", which the caller has already checked for.
    const std::string outer = group.path.substr(6);
    std::optional<RouteKey> bound;
    // The first external route that leads to this name wins; the outer_ports table is asked only
    // when no route does.
    for (const auto& [key, route] : state.routes)
        if (const Route::External* ext = route.external(); ext && ext->outer_port == outer) {
            bound = key;
            break;
        }
    if (!bound) {
        auto it = state.outer_ports.find(outer);
        if (it == state.outer_ports.end())
            return render_failure_from_string(
                fmt::format("state assertion: outer port {} unbound", outer));
        bound = it->second;
    }
    const auto& [leaf, port_name] = *bound;
    auto ctx = state.leaf_contexts.find(leaf);
    if (ctx == state.leaf_contexts.end())
        return std::nullopt;
    model::PortIndex p = 0;
    const model::ModelPort* port = port_with_automaton(ctx->second, port_name, p);
    if (!port)
        return std::nullopt;
    const model::ModelCore& core = ctx->second.model();
    const model::InterfaceLts& lts = *port->automaton;
    std::optional<std::uint32_t> chosen;
    // A group without values asks for the first node, 0. An automaton with no nodes leaves nothing
    // chosen and ends in the failure below.
    if (group.pairs.empty()) {
        if (lts.state_count() > 0)
            chosen = 0;
    } else {
        // The lowest node that shows all pairs is taken. With x=1 and y=2 asserted, and nodes 0
        // (x=1, y=0), 1 (x=1, y=2) and 2 (x=1, y=2), the choice is 1.
        for (std::uint32_t n = 0; n < lts.state_count() && !chosen; ++n) {
            bool all = true;
            for (const auto& [name, text] : group.pairs) {
                const model::ModelValue* v = node_var(core, lts, n, name);
                // Here a pair can match only a bool, int or enum variable; a void or extern value
                // rejects the node even if its text is equal. choose_port_nodes has no such limit.
                if (!v || !(v->is_bool() || v->is_int() || v->is_enum()) ||
                    !value_matches_text(*core.pool, *v, text)) {
                    all = false;
                    break;
                }
            }
            if (all)
                chosen = n;
        }
    }
    if (!chosen)
        return render_failure_from_string(fmt::format(
            "state assertion: no iface node of {} matches {}", outer, pairs_debug(group.pairs)));
    set_port_node(state, leaf, p, *chosen);
    assigned.push_back({leaf, p, *chosen});
    reload_leaf(state, leaf);
    return std::nullopt;
}

using AssertedValues = std::vector<std::pair<std::string, model::ModelValue>>;
using PortPairs = std::vector<std::pair<model::PortIndex, PairList>>;

// The first present component variable of that name, in slot order.
const model::ModelValue* component_var(const model::ModelContext& ctx, std::string_view name) {
    const model::ModelCore& core = ctx.model();
    for (std::size_t s = 0; s < core.slots.size(); ++s) {
        const auto vars = ctx.slot_vars(static_cast<model::SlotIndex>(s));
        for (std::size_t i = 0; i < vars.size(); ++i)
            if (!vars[i].is_absent() && core.text(core.slots[s].var_names[i]) == name)
                return &vars[i];
    }
    return nullptr;
}

// Component variables first; what none of them names may be a provides port's variable.
std::optional<RenderFailure> component_values(const model::ModelContext& ctx,
                                              const StateGroup& group, AssertedValues& values,
                                              PairList& unmatched) {
    const model::ModelCore& core = ctx.model();
    for (const auto& [name, text] : group.pairs) {
        const model::ModelValue* current = component_var(ctx, name);
        if (!current) {
            unmatched.emplace_back(name, text);
            continue;
        }
        // The variable's current value supplies the kind, and for an enum the type, that the text
        // is read as. Nothing is written yet, so a bad text later in the group leaves the leaf's
        // variables as they were.
        std::optional<model::ModelValue> value = parse_asserted_value(*core.pool, *current, text);
        if (!value)
            return render_failure_from_string(
                fmt::format("state assertion: unsupported value {} for {}", text, name));
        values.emplace_back(name, *value);
    }
    return std::nullopt;
}

// The first provides port, in declaration order, whose interface's first node has the variable.
std::optional<model::PortIndex> provides_port_with_var(const model::ModelContext& ctx,
                                                       std::string_view name) {
    const model::ModelCore& core = ctx.model();
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        if (decl.direction != frontend::syntax::PortDirection::Provides)
            continue;
        model::PortIndex p = 0;
        const model::ModelPort* port = port_with_automaton(ctx, decl.name, p);
        // An automaton without nodes has no node 0 to look at. Looking at one node is enough
        // otherwise, since the variable names belong to the automaton and not to a node.
        if (!port || port->automaton->state_count() == 0)
            continue;
        if (node_var(core, *port->automaton, 0, name))
            return p;
    }
    return std::nullopt;
}

// The unmatched pairs grouped by the provides port that has their variable; the others are
// skipped with a warning.
PortPairs provides_port_groups(const model::ModelContext& ctx, const std::string& leaf,
                               const PairList& unmatched, std::FILE* warn_to) {
    // Pairs of one port must stay together because a single node has to satisfy them all. If a and
    // c belong to port 0 and b to port 2, the result is port 0 with a and c, then port 2 with b.
    PortPairs port_groups;
    for (const auto& [name, text] : unmatched) {
        const std::optional<model::PortIndex> found = provides_port_with_var(ctx, name);
        if (!found) {
            if (warn_to)
                lib::print_stderr(warn_to,
                                  "render::engine: state assertion: skipping {} (= {}) in leaf {}: "
                                  "matches no comp var or provides-iface var\n",
                                  name, text, leaf);
            continue;
        }
        auto group_it = std::find_if(port_groups.begin(), port_groups.end(),
                                     [&](const auto& g) { return g.first == *found; });
        if (group_it == port_groups.end()) {
            port_groups.emplace_back(*found, PairList{});
            // Appending may move the vector's elements, so the iterator is taken afresh from the
            // end.
            group_it = std::prev(port_groups.end());
        }
        group_it->second.emplace_back(name, text);
    }
    return port_groups;
}

// Per port, the first interface node that shows every asserted value.
std::optional<RenderFailure>
choose_port_nodes(const model::ModelContext& ctx, const std::string& leaf,
                  const PortPairs& port_groups,
                  std::vector<std::pair<model::PortIndex, std::uint32_t>>& choices) {
    const model::ModelCore& core = ctx.model();
    for (const auto& [p, pairs] : port_groups) {
        // The automaton can be dereferenced unchecked: the groups come from
        // provides_port_with_var, which returns only ports that have one.
        const model::InterfaceLts& lts = *core.ports[p].automaton;
        std::optional<std::uint32_t> chosen;
        for (std::uint32_t n = 0; n < lts.state_count() && !chosen; ++n) {
            bool all = true;
            for (const auto& [name, text] : pairs) {
                const model::ModelValue* v = node_var(core, lts, n, name);
                if (!v || !value_matches_text(*core.pool, *v, text)) {
                    all = false;
                    break;
                }
            }
            if (all)
                chosen = n;
        }
        // Two pairs that give one variable different values also end here, since no node can show
        // both.
        if (!chosen)
            return render_failure_from_string(
                fmt::format("state assertion: no iface node of leaf {} port {} matches {}", leaf, p,
                            pairs_debug(pairs)));
        choices.emplace_back(p, *chosen);
    }
    return std::nullopt;
}

// Every variable of that name in every slot takes the value.
void set_component_values(model::ModelContext& ctx, const AssertedValues& values) {
    // Only the context changes; the caller must take a snapshot to keep it. Values are applied in
    // order, so for a name asserted twice the last one stays.
    const model::ModelCore& core = ctx.model();
    for (const auto& [name, value] : values)
        for (std::size_t s = 0; s < core.slots.size(); ++s) {
            auto vars = ctx.slot_vars(static_cast<model::SlotIndex>(s));
            for (std::size_t i = 0; i < vars.size(); ++i)
                if (!vars[i].is_absent() && core.text(core.slots[s].var_names[i]) == name)
                    vars[i] = value;
        }
}

// Works in two phases: first all values are parsed and all port nodes chosen, then the record is
// written. A failure in the first phase therefore leaves the stored record unchanged. A path that
// names no stored leaf is ignored without a warning.
std::optional<RenderFailure> leaf_group(CascadeState& state, const StateGroup& group,
                                        std::vector<NodeAssignment>& assigned, std::FILE* warn_to) {
    auto record_it = state.leaf_states.find(group.path);
    if (record_it == state.leaf_states.end())
        return std::nullopt;
    const std::string& leaf = group.path;
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    // The context may hold some other state of this leaf. Reading variables, and the snapshot
    // further down, both need it to start from the stored record.
    model::restore_model_state(ctx, record_it->second.view());

    AssertedValues values;
    PairList unmatched;
    if (auto failure = component_values(ctx, group, values, unmatched))
        return failure;
    const PortPairs port_groups = provides_port_groups(ctx, leaf, unmatched, warn_to);
    std::vector<std::pair<model::PortIndex, std::uint32_t>> choices;
    if (auto failure = choose_port_nodes(ctx, leaf, port_groups, choices))
        return failure;

    set_component_values(ctx, values);
    // The snapshot replaces the whole record, so it has to come before the port nodes are set.
    // Those go into the record and not into the context, and a later snapshot would overwrite
    // them.
    if (!values.empty())
        required_entry(state.leaf_states, leaf) = model::snapshot_model_state(ctx);
    for (const auto& [p, node] : choices) {
        set_port_node(state, leaf, p, node);
        assigned.push_back({leaf, p, node});
    }
    reload_leaf(state, leaf);
    return std::nullopt;
}

// The pointer leads into `list` and holds only as long as the list does not grow.
const NodeAssignment* find_assignment(const std::vector<NodeAssignment>& list,
                                      const std::string& leaf, model::PortIndex port) {
    for (const NodeAssignment& a : list)
        if (a.leaf == leaf && a.port == port)
            return &a;
    return nullptr;
}

// Compares by position: both interfaces must have the same names in the same order, so x, y does
// not match y, x. Names go through their texts because the cores may have different pools. Two
// interfaces without variables match at any pair of nodes.
bool same_node_vars(const model::ModelCore& a_core, const model::InterfaceLts& a, std::uint32_t an,
                    const model::ModelCore& b_core, const model::InterfaceLts& b,
                    std::uint32_t bn) {
    if (a.var_names.size() != b.var_names.size())
        return false;
    for (std::size_t i = 0; i < a.var_names.size(); ++i)
        if (a_core.text(a.var_names[i]) != b_core.text(b.var_names[i]) ||
            !same_value(*a_core.pool, a.vars(an)[i], *b_core.pool, b.vars(bn)[i]))
            return false;
    return true;
}

} // namespace

// An exact text comparison with no parsing: an int of 5 matches "5" but not "+5" or "05", and an
// enum matches only with the short type name.
bool value_matches_text(const model::TextPool& pool, const model::ModelValue& value,
                        std::string_view text) {
    return value_trail_text(pool, value) == text;
}

// Reads the text as a value of the same kind as `current`. It returns none when the text does not
// fit, and also for void and extern, which cannot be asserted this way.
std::optional<model::ModelValue> parse_asserted_value(model::TextPool& pool,
                                                      const model::ModelValue& current,
                                                      std::string_view text) {
    switch (current.kind()) {
    case model::ValueKind::Bool:
        if (text == "true" || text == "false")
            return model::ModelValue::boolean(text == "true");
        return std::nullopt;
    case model::ValueKind::Int: {
        std::string_view digits = text;
        bool negative = false;
        // The sign is taken off by hand since std::from_chars accepts no leading '+'. So "+7"
        // gives 7, while "+" alone has no digits left and is refused.
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // Parsed with its sign, so that the least value is in range.
        std::string signed_text = (negative ? "-" : "") + std::string(digits);
        std::int64_t value = 0;
        auto [end, ec] =
            std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
        // A number too large for 64 bits is refused, not clamped: 9223372036854775808 fails, but
        // with a minus sign it is the least value and passes.
        if (ec != std::errc() || end != signed_text.data() + signed_text.size())
            return std::nullopt;
        return model::ModelValue::integer(value);
    }
    case model::ValueKind::Enum: {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view type = pool.text(current.enum_type());
        const std::string_view given = text.substr(0, colon);
        // The type may be given by its last segment or by its full name, up to the first colon.
        // The literal after it is interned as written, without a check that the enum has it.
        if (given != model::last_name_segment(type) && given != type)
            return std::nullopt;
        const model::TextId literal = pool.intern(text.substr(colon + 1));
        return model::ModelValue::enumeration(current.enum_type(), literal);
    }
    default:
        return std::nullopt;
    }
}

// Applies the groups, carries asserted nodes one binding further and appends the state lines. A
// failure returns at once: groups already applied stay applied, and no state line is added.
std::optional<RenderFailure> state_assertions(CascadeState& state, std::vector<StateGroup> groups,
                                              std::FILE* warn_to) {
    std::vector<NodeAssignment> assigned;
    for (const StateGroup& group : groups) {
        // A later group for the same leaf starts from the record the earlier one left, so their
        // effects add up and the later value wins.
        std::optional<RenderFailure> failure =
            group.path.size() >= 6 && group.path.starts_with("@port:")
                ? outer_port_group(state, group, assigned)
                : leaf_group(state, group, assigned, warn_to);
        if (failure)
            return failure;
    }

    // One step across each binding to a port whose node was asserted.
    std::vector<NodeAssignment> propagated;
    for (const auto& [key, route] : state.routes) {
        const Route::Leaf* target = route.leaf();
        if (!target)
            continue;
        auto b_ctx = state.leaf_contexts.find(target->inst);
        auto a_ctx = state.leaf_contexts.find(key.first);
        if (b_ctx == state.leaf_contexts.end() || a_ctx == state.leaf_contexts.end())
            continue;
        model::PortIndex bp = 0;
        model::PortIndex ap = 0;
        const model::ModelPort* b_port = port_with_automaton(b_ctx->second, target->inner_port, bp);
        auto b_known = b_ctx->second.model().port_index.contains(target->inner_port);
        auto a_known = a_ctx->second.model().port_index.contains(key.second);
        // For an unknown name the index would still be 0, which is also a real port number, and
        // the lookup in `assigned` could then hit a different port.
        if (!b_known || !a_known)
            continue;
        const NodeAssignment* b_node = find_assignment(assigned, target->inst, bp);
        const model::ModelPort* a_port = port_with_automaton(a_ctx->second, key.second, ap);
        // A port with an assertion of its own keeps it; the node on the other side of the binding
        // does not override it.
        if (!b_node || find_assignment(assigned, key.first, ap) || !b_port || !a_port)
            continue;
        const model::ModelCore& a_core = a_ctx->second.model();
        const model::ModelCore& b_core = b_ctx->second.model();
        const model::InterfaceLts& a_lts = *a_port->automaton;
        const model::InterfaceLts& b_lts = *b_port->automaton;
        std::optional<std::uint32_t> node;
        // The same node number is tried first, provided this automaton has it, and otherwise the
        // lowest matching node is used. If the target is at node 3 and nodes 1 and 3 both match
        // here, 3 is chosen. Without a match the port keeps its node.
        if (b_node->node < a_lts.state_count() &&
            same_node_vars(a_core, a_lts, b_node->node, b_core, b_lts, b_node->node))
            node = b_node->node;
        for (std::uint32_t n = 0; n < a_lts.state_count() && !node; ++n)
            if (same_node_vars(a_core, a_lts, n, b_core, b_lts, b_node->node))
                node = n;
        // Collected apart from `assigned`, so that a carried-over node is not itself carried
        // further and the result does not depend on the order of the routes.
        if (node)
            propagated.push_back({key.first, ap, *node});
    }
    for (const NodeAssignment& a : propagated) {
        set_port_node(state, a.leaf, a.port, a.node);
        reload_leaf(state, a.leaf);
    }

    std::vector<StateEntry> snapshot = cascade_state_snapshot(state);
    // Both lines show the same snapshot. The call that moves it must stay last, since the vector's
    // content cannot be relied on afterwards.
    state.records.push_back(StepRecord::state_line(snapshot));
    state.records.push_back(StepRecord::state_line(std::move(snapshot)));
    return std::nullopt;
}

} // namespace corvane::replay::cascade::detail

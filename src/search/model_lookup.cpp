/*
 * Builds the automaton of an interface model's default port and derives its transition labels.
 * `verify_interface_labels` calls `verify_model_lookup`, which gathers the declared integer ranges
 * of the port's variables and passes them to `build_default_port_automaton`, where the builder's
 * input is assembled. Absence travels up as nullopt, while an inconsistent model core is an
 * internal error. Variable values are read from the context as it stands, so it should hold the
 * initial state when these functions are called.
 */
#include "search/model_lookup.h"

#include "lib/failure.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::search {

using model::Binding;
using model::ModelContext;
using model::ModelCore;
using model::ModelPort;
using model::PortIndex;

namespace {

// The index the port-name map gives the default port, checked against the port array.
std::optional<PortIndex> default_port_index(const ModelCore& core) {
    auto it = core.port_index.find(core.default_port_name);
    if (it == core.port_index.end())
        return std::nullopt;
    // Checked once here, so callers can index `core.ports` with the result directly.
    if (it->second >= core.ports.size())
        lib::internal_error("port index {} out of range ({} ports)", it->second, core.ports.size());
    return it->second;
}

// The port's variables with their current values. The client port of an interface model keeps
// none of its own: the interface's behaviour variables are the model's (its one instance's).
std::vector<Binding> port_variables(const ModelContext& ctx, PortIndex p) {
    const ModelCore& core = *ctx.core;
    if (core.is_interface && core.ports[p].name == core.default_port_name) {
        if (core.slots.empty())
            lib::internal_error("the client port of an interface model without an instance");
        return ctx.slot_variables(0);
    }
    return ctx.interface_vars(p);
}

// The range of a variable's declared type, under its written name or its last segment.
const model::IntRange* declared_range(const ModelCore& core, const ModelPort& port,
                                      std::string_view var) {
    auto type = port.var_types.find(var);
    if (type == port.var_types.end())
        return nullptr;
    const std::string& name = type->second;
    // The full written name wins over its last segment: for `a.b.Small` the lookup tries
    // `a.b.Small` first, then `Small`. A type found under neither has no range.
    if (auto r = core.int_ranges.find(name); r != core.int_ranges.end())
        return &r->second;
    if (auto dot = name.rfind('.'); dot != std::string::npos)
        if (auto r = core.int_ranges.find(std::string_view(name).substr(dot + 1));
            r != core.int_ranges.end())
            return &r->second;
    return nullptr;
}

} // namespace

// Variables without a declared integer range are simply left out of the map, which the builder
// step reads as unbounded by any range. A component also gets this far, and is turned away with
// nullopt by `build_default_port_automaton`.
std::optional<model::InterfaceLts> verify_model_lookup(const ModelContext& ctx) {
    const ModelCore& core = *ctx.core;
    const std::optional<PortIndex> p = default_port_index(core);
    if (!p)
        return std::nullopt;
    const ModelPort& port = core.ports[*p];
    VariableRanges ranges;
    for (const Binding& v : port_variables(ctx, *p)) {
        const std::string_view name = core.text(v.name);
        if (const model::IntRange* r = declared_range(core, port, name))
            ranges.insert_or_assign(std::string(name), *r);
    }
    return build_default_port_automaton(ctx, ranges);
}

std::optional<model::InterfaceLts> build_default_port_automaton(const ModelContext& ctx,
                                                                const VariableRanges& ranges) {
    const ModelCore& core = *ctx.core;
    if (!core.is_interface)
        return std::nullopt;
    const std::optional<PortIndex> p = default_port_index(core);
    if (!p)
        return std::nullopt;
    const ModelPort& port = core.ports[*p];
    // The input borrows the pool and the program by raw pointer, so the core has to outlive the
    // build call.
    model::IfaceLtsInput in;
    in.pool = core.pool.get();
    in.interface_name = port.interface_name;
    in.program = &port.program;
    // An arm is located at its `on` keyword where that is known, else at its own location.
    for (const model::PortArm& a : port.arms)
        in.arms.push_back(
            {a.event_id, a.guard_code, a.body_list, a.on_kw_loc ? a.on_kw_loc : a.loc});
    for (const frontend::syntax::Event& e : port.events)
        in.events.push_back({core.intern(e.name), e.direction});
    // Names, initial values and ranges are parallel arrays. Each variable adds one entry to all
    // three, with nullopt for a missing range, because skipping an entry would shift the ranges of
    // later variables.
    for (const Binding& v : port_variables(ctx, *p)) {
        in.var_names.push_back(v.name);
        in.initial_values.push_back(v.value);
        auto r = ranges.find(core.text(v.name));
        in.ranges.push_back(r == ranges.end() ? std::nullopt : std::optional(r->second));
    }
    in.functions = port.program.functions;
    in.invariants = port.invariants;
    auto built = model::build_interface_lts(in);
    // Any other outcome of the builder becomes nullopt here, and its details are dropped.
    auto* automaton = std::get_if<model::InterfaceLts>(&built);
    if (!automaton)
        return std::nullopt;
    // The builder's input carries no location of the behaviour block, so it is filled in
    // afterwards: from the port's existing automaton if there is one, else from the interface's
    // declaration. With neither, the fields stay as built.
    if (port.automaton) {
        automaton->behavior_lbrace_loc = port.automaton->behavior_lbrace_loc;
        automaton->behavior_loc = port.automaton->behavior_loc;
    } else if (const frontend::syntax::InterfaceDecl* iface =
                   core.interfaces.find(port.interface_name);
               iface && iface->behavior) {
        automaton->behavior_lbrace_loc = iface->behavior->lbrace_loc;
        automaton->behavior_loc = iface->behavior->loc;
    }
    // `automaton` points into the local `built`, so the explicit move is what avoids copying the
    // whole automaton on return.
    return std::move(*automaton);
}

std::optional<model::Lts> verify_interface_labels(const ModelContext& ctx) {
    const std::optional<PortIndex> p = default_port_index(*ctx.core);
    if (!p)
        return std::nullopt;
    std::optional<model::InterfaceLts> automaton = verify_model_lookup(ctx);
    if (!automaton)
        return std::nullopt;
    // The events must come from the same default port the automaton was built for, which is why
    // the index is looked up here as well.
    return model::interface_transition_labels(*automaton, *ctx.core->pool,
                                              ctx.core->ports[*p].events);
}

} // namespace corvane::search

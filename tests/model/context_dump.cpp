/*
 * Turns a built model context into plain text that can be compared line by line. dump_context
 * walks the core in a fixed order, from ports through slots and bindings to connections and
 * relevant variables, and calls dump_automaton for a port that has an automaton. The small helpers
 * render names, values, locations and transitions, reading interned names back through the
 * context's text pool. Sequences whose order carries meaning are printed as stored, while maps and
 * sets are sorted first so that equal contexts give equal text. Optional parts are printed only
 * when present, so a missing line is information too.
 */
#include "context_dump.h"

#include "frontend/support/tree_text.h"
#include "model/value.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::model::testing {

using frontend::testing::expr_text;
using frontend::testing::stmt_text;

namespace {

// Keeps only the part after the last slash, so that the text does not depend on where the sources
// are checked out: a/b/x.tvn at 3, 7 gives x.tvn:3:7.
std::string loc_text(const frontend::syntax::SrcLoc& l) {
    std::string file = l.file;
    if (auto slash = file.rfind('/'); slash != std::string::npos)
        file = file.substr(slash + 1);
    return fmt::format("{}:{}:{}", file, l.line, l.col);
}

std::string names_text(const TextPool& pool, const std::vector<TextId>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + std::string(pool.text(names[i]));
    return "[" + out + "]";
}

// Names and values are parallel, and the loop runs over the values, so names must be at least as
// long as values.
std::string values_text(const TextPool& pool, const std::vector<TextId>& names,
                        std::span<const ModelValue> values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out += fmt::format("{}{}={}", i ? " " : "", pool.text(names[i]),
                           value_debug_text(pool, values[i]));
    return out;
}

std::string bindings_text(const TextPool& pool, const std::vector<Binding>& bs) {
    std::string out;
    for (std::size_t i = 0; i < bs.size(); ++i)
        out += fmt::format("{}{}={}", i ? " " : "", pool.text(bs[i].name),
                           value_debug_text(pool, bs[i].value));
    return out;
}

// Event and target are always printed; outputs, a non-void reply, the illegal mark, a range error,
// the arm's location and the reply's locals follow only where they are set. An illegal transition
// without a known location shows a question mark, so the mark itself is not lost.
std::string transition_text(const TextPool& pool, const InterfaceLts& lts,
                            const IfaceTransition& t) {
    std::string out = fmt::format("{} -> {}", pool.text(t.event), t.target);
    if (!t.out_events.empty())
        out += " out=" + names_text(pool, t.out_events);
    if (!t.reply.is_void())
        out += " reply=" + value_debug_text(pool, t.reply);
    if (t.illegal)
        out += " illegal@" + (lts.location(t.illegal_loc) ? loc_text(*lts.location(t.illegal_loc))
                                                          : std::string("?"));
    if (t.range_error)
        out += " range-error";
    if (const frontend::syntax::SrcLoc* l = lts.location(t.loc))
        out += " arm@" + loc_text(*l);
    if (!t.reply_locals.empty())
        out += " reply-locals{" + bindings_text(pool, t.reply_locals) + "}";
    return out;
}

// Works for any map whose keys convert to strings, and keeps the map's own iteration order out of
// the dump.
template <class Map> std::vector<std::string> sorted_keys(const Map& m) {
    std::vector<std::string> out;
    for (const auto& e : m)
        out.push_back(e.first);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// States are printed under their index, the same number that transitions give as their target, so
// "go -> 2" leads to the line starting with s2. Only a state that is not idle is marked, as
// transient.
std::string dump_automaton(const TextPool& pool, const InterfaceLts& lts) {
    std::string out =
        fmt::format("  automaton: {} states, vars {}{}\n", lts.states.size(),
                    names_text(pool, lts.var_names), lts.has_spontaneous ? ", spontaneous" : "");
    for (std::uint32_t s = 0; s < lts.states.size(); ++s) {
        const IfaceState& st = lts.states[s];
        out += fmt::format("    s{}{} {}\n", s, st.idle ? "" : " transient",
                           values_text(pool, lts.var_names, lts.vars(s)));
        for (const IfaceTransition& t : st.transitions)
            out += "      in " + transition_text(pool, lts, t) + "\n";
        for (const SpontaneousTransition& sp : st.spontaneous)
            out += fmt::format("      {} emits {} {}\n",
                               sp.modality == Modality::Optional ? "optional" : "inevitable",
                               names_text(pool, sp.emitted),
                               transition_text(pool, lts, sp.transition));
        // flush returns a null pointer for a state that has no flush transition.
        if (const IfaceTransition* flush = lts.flush(s))
            out += "      flush " + transition_text(pool, lts, *flush) + "\n";
    }
    if (!lts.reached_tags.empty())
        out += fmt::format("    reached tags: {}\n", fmt::join(lts.reached_tags, ","));
    return out;
}

// Any change to the wording or order here changes the text that golden tests compare against, even
// when the model is the same.
std::string dump_context(const ModelContext& ctx) {
    const ModelCore& core = *ctx.core;
    const TextPool& pool = *core.pool;
    std::string out =
        fmt::format("model {}{}{}\n", core.model_decl.name, core.is_interface ? " (interface)" : "",
                    core.is_system ? " (system)" : "");
    for (PortIndex p = 0; p < core.ports.size(); ++p) {
        const ModelPort& port = core.ports[p];
        out += fmt::format("port {} {}: {} {}{}{}{}\n", p, port.name, port.interface_name,
                           port.direction == frontend::syntax::PortDirection::Provides ? "provides"
                                                                                       : "requires",
                           port.external ? " external" : "", port.blocking ? " blocking" : "",
                           port.boundary_port ? " boundary" : "");
        if (!port.interface_vars.empty())
            out += "  vars: " + bindings_text(pool, port.interface_vars) + "\n";
        // The types come from a map and are sorted, whereas the variables above keep their stored
        // order.
        for (const std::string& v : sorted_keys(port.var_types))
            out += fmt::format("  type {}: {}\n", v, port.var_types.at(v));
        for (const frontend::syntax::Expr& inv : port.invariants)
            out += "  invariant " + expr_text(inv) + "\n";
        for (const PortArm& a : port.arms) {
            out += fmt::format("  arm {}{} @{}:", a.event,
                               a.guard ? " [" + expr_text(*a.guard) + "]" : "", loc_text(a.loc));
            for (const frontend::syntax::Stmt& s : a.body)
                out += " " + stmt_text(s);
            out += "\n";
        }
        if (port.automaton)
            out += dump_automaton(pool, *port.automaton);
        // The vector may be shorter than the list of ports, and an entry may be empty, so the size
        // test has to come before the index.
        if (p < core.port_minimisation.size() && core.port_minimisation[p])
            out += fmt::format("  minimised: [{}]\n", fmt::join(*core.port_minimisation[p], ","));
    }
    for (SlotIndex s = 0; s < core.slots.size(); ++s) {
        const VariableSlot& slot = core.slots[s];
        out +=
            fmt::format("slot {} {} path={}\n", s, slot.component_name, fmt::join(slot.path, "."));
        if (!slot.variables.empty())
            out += "  vars: " + bindings_text(pool, slot.variables) + "\n";
        std::vector<std::string> ports;
        // slot_port_maps runs parallel to slots, so s selects the map that belongs to this slot.
        // Each entry is printed as name=port.
        for (const std::string& name : sorted_keys(core.slot_port_maps[s]))
            ports.push_back(fmt::format("{}={}", name, core.slot_port_maps[s].at(name)));
        out += fmt::format("  ports: {}\n", fmt::join(ports, " "));
        for (const std::string& f : sorted_keys(slot.functions))
            out += "  function " + f + "\n";
        for (const HandlerArm& a : slot.arms) {
            out += fmt::format(
                "  arm {}{}{}{} id={}{} @{}:", a.port.empty() ? "" : a.port + ".", a.event,
                a.parameters.empty() ? ""
                                     : "(" + fmt::format("{}", fmt::join(a.parameters, ",")) + ")",
                a.guard ? " [" + expr_text(*a.guard) + "]" : "", a.arm_id,
                a.from_otherwise ? " otherwise" : "", loc_text(a.loc));
            for (const frontend::syntax::Stmt& st : a.body)
                out += " " + stmt_text(st);
            out += "\n";
        }
    }
    const PathTable& paths = core.paths;
    for (std::size_t i = 0; i < core.bindings.size(); ++i) {
        const PortBinding& b = core.bindings[i];
        std::vector<std::string> boundaries;
        // binding_boundaries runs parallel to bindings and holds the heads of two linked lists
        // kept in boundary_links. Each link names a port and the index of the next link, and
        // kNoBoundary ends the list.
        const BindingBoundaries& via = core.binding_boundaries[i];
        // The left chain is written out before the right one. If left is 2, link 2 points to 5,
        // link 5 ends the chain and right is kNoBoundary, the ports of links 2 and 5 are listed.
        for (std::uint32_t first : {via.left, via.right})
            for (std::uint32_t k = first; k != kNoBoundary; k = core.boundary_links[k].next)
                boundaries.emplace_back(paths.text(core.boundary_links[k].port));
        const std::string scope(paths.text(b.scope));
        // An empty scope prints as sut alone; a scope a.b prints as sut.a.b.
        out += fmt::format("binding {} <=> {} in {}{}{}\n", paths.text(b.left), paths.text(b.right),
                           "sut", scope.empty() ? "" : "." + scope,
                           boundaries.empty() ? ""
                                              : fmt::format(" via {}", fmt::join(boundaries, ",")));
    }
    for (const auto& [l, r] : core.connections)
        out += fmt::format("connection {} - {}\n", l, r);
    // A context without this set prints no line at all, while an empty set prints the heading with
    // nothing after it, so the two cases stay distinct.
    if (core.relevant_vars) {
        std::vector<std::string> names(core.relevant_vars->begin(), core.relevant_vars->end());
        std::sort(names.begin(), names.end());
        out += fmt::format("relevant: {}\n", fmt::join(names, ","));
    }
    return out;
}

} // namespace corvane::model::testing

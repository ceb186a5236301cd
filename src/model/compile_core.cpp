// The compiled forms of a finished core: everything evaluation and capture read per state.
#include "frontend/syntax/traverse.h"
#include "model/detail/build_steps.h"

#include <algorithm>
#include <limits>

namespace corvane::model::detail {

using frontend::syntax::Stmt;

namespace {

// The value of a function with an empty body: the default of its return type.
ModelValue default_return_value(const ModelCore& core, const frontend::syntax::CompoundName& type) {
    // The cases run from bool and void through enumerations and ranges to the plain integer 0,
    // which also serves a type name that none of the tables knows.
    const auto& seg = type.segments;
    const std::string last = seg.empty() ? std::string() : seg.back();
    const std::string joined = frontend::syntax::joined_segments(seg);
    if (last == "bool")
        return ModelValue::boolean(false);
    if (last == "void")
        return ModelValue();
    if (!core.enum_types.empty()) {
        // An enumeration without literals is passed over, because front() needs at least one.
        // Otherwise the first literal is the default.
        if (auto it = core.enum_types.find(joined);
            it != core.enum_types.end() && !it->second.empty())
            return ModelValue::enumeration(core.intern(joined), core.intern(it->second.front()));
        if (auto it = core.enum_types.find(last);
            it != core.enum_types.end() && !it->second.empty()) {
            // The type was found by its last segment alone, so the value takes the name that
            // enum_short_names maps it to, if there is one.
            std::string t = last;
            if (auto s = core.enum_short_names.find(last); s != core.enum_short_names.end())
                t = s->second;
            return ModelValue::enumeration(core.intern(t), core.intern(it->second.front()));
        }
    }
    // The default is the low bound and not 0, so that it lies inside a nonempty range: 2..5 gives
    // 2.
    if (!core.int_ranges.empty()) {
        if (auto it = core.int_ranges.find(last); it != core.int_ranges.end())
            return ModelValue::integer(it->second.lo);
        if (auto it = core.int_ranges.find(joined); it != core.int_ranges.end())
            return ModelValue::integer(it->second.lo);
    }
    return ModelValue::integer(0);
}

// The front end puts an entry marker (an Empty statement) into every statement body, also into
// `;` and `{ }`: a body of nothing else is the empty body that yields the default value.
bool only_entry_markers(const frontend::syntax::StmtList& stmts) {
    // A list with no statements at all also counts as empty, since all_of is true for it.
    return std::all_of(stmts.begin(), stmts.end(),
                       [](const Stmt& s) { return s.is<Stmt::Empty>(); });
}

// Gives each defer statement a number, keyed by its id, that indexes its body in defer_bodies. An
// id met again keeps its first number and adds no second body.
void collect_defers(ModelCore& core, const Stmt& s) {
    frontend::syntax::walk_stmts(s, [&](const Stmt& x) {
        const auto* d = get_if<Stmt::Defer>(&x.kind);
        if (!d || core.defer_sites.contains(x.id))
            return;
        // The size before the push is the index of the body added below, so the site must be
        // recorded first.
        core.defer_sites.emplace(x.id, static_cast<std::uint32_t>(core.defer_bodies.size()));
        const Stmt& body = *d->body;
        // A body that is a single statement is wrapped in a list, so every entry has the same
        // form.
        if (const auto* c = get_if<Stmt::Compound>(&body.kind))
            core.defer_bodies.push_back(c->stmts);
        else
            core.defer_bodies.push_back(frontend::syntax::StmtList({body}));
    });
}

// A function whose body is an expression holds no statements and adds nothing.
void collect_defers(ModelCore& core, const frontend::syntax::FunctionDecl& f) {
    if (const auto* st = std::get_if<frontend::syntax::FunctionBody::Statements>(&f.body.kind))
        for (const Stmt& s : st->stmts)
            collect_defers(core, s);
}

// Function tables are hash maps: walk them in name order so that defer numbering is fixed.
template <class Map> std::vector<const typename Map::value_type*> sorted(const Map& m) {
    // The pointers refer to the map's own entries, so the map must outlive the result and keep its
    // entries while it is used.
    std::vector<const typename Map::value_type*> out;
    for (const auto& e : m)
        out.push_back(&e);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
    return out;
}

} // namespace

FunctionCode compile_function(const ModelCore& core, const std::string& name,
                              const frontend::syntax::FunctionDecl& fn) {
    FunctionCode code;
    code.name = core.intern(name);
    // An unnamed parameter still takes a place in the list, as kNoText, so that the formals after
    // it keep their positions.
    for (const frontend::syntax::Param& p : fn.params)
        code.formals.push_back(p.name ? core.intern(*p.name) : kNoText);
    // The body is one of three kinds. Only an expression is compiled here and only an empty body
    // gets a default value; a statement body is just marked as such.
    if (const auto* e = std::get_if<frontend::syntax::Expr>(&fn.body.kind)) {
        code.body = FunctionCode::Body::Expression;
        code.expr = compile_expr(*core.pool, *e);
    } else if (!only_entry_markers(
                   std::get<frontend::syntax::FunctionBody::Statements>(fn.body.kind).stmts)) {
        code.body = FunctionCode::Body::Statements;
    } else {
        code.body = FunctionCode::Body::Empty;
        code.default_value = default_return_value(core, fn.return_type);
    }
    return code;
}

// Derives the per-state tables from the declarations, ports and slots, which must be complete by
// now. The lists are cleared before they are refilled, so running it again does not append
// duplicates.
void compile_core(ModelCore& core) {
    TextPool& pool = *core.pool;
    std::uint32_t offset = 0;
    core.port_state_bounds.clear();
    core.port_state_floor = std::numeric_limits<std::uint32_t>::max();
    core.valued_ports.clear();
    core.minimised_ports.clear();
    for (PortIndex p = 0; p < core.ports.size(); ++p) {
        ModelPort& port = core.ports[p];
        // Port variables lie one after another in a single numbering: ports with 2, 0 and 3
        // variables get offsets 0, 2 and 2, and the total is 5.
        port.value_offset = offset;
        // A port without an automaton gets the largest 32-bit number as its bound, so it never
        // lowers the floor, which is the smallest bound of the ports.
        core.port_state_bounds.push_back(
            port.automaton ? static_cast<std::uint32_t>(port.automaton->state_count())
                           : std::numeric_limits<std::uint32_t>::max());
        core.port_state_floor = std::min(core.port_state_floor, core.port_state_bounds.back());
        if (port.automaton && !port.var_names.empty())
            core.valued_ports.push_back(p);
        if (p < core.port_minimisation.size() && core.port_minimisation[p]) {
            const std::vector<std::uint32_t>& reps = *core.port_minimisation[p];
            // A port is listed only if some state is represented by another one. With
            // representatives 0, 1, 1 state 2 differs and the port is listed; with 0, 1, 2 it is
            // not.
            for (std::uint32_t s = 0; s < reps.size(); ++s)
                if (reps[s] != s) {
                    core.minimised_ports.push_back(p);
                    break;
                }
        }
        offset += static_cast<std::uint32_t>(port.var_names.size());
        port.invariant_codes.clear();
        for (const frontend::syntax::Expr& e : port.invariants)
            port.invariant_codes.push_back(compile_expr(pool, e));
        for (PortArm& arm : port.arms)
            arm.sites = collect_stmt_sites(pool, arm.body);
    }
    core.port_value_count = offset;
    for (const auto& [name, index] : core.port_index)
        core.port_index_by_id.insert_or_assign(pool.intern(name), index);

    const auto* behaviour = std::get_if<frontend::syntax::Behavior>(&core.model_decl.body.kind);
    core.domains.clear();
    // Slot variables are numbered from 0 again, separately from the port variables.
    offset = 0;
    for (VariableSlot& slot : core.slots) {
        slot.value_offset = offset;
        slot.var_names.clear();
        slot.var_info.clear();
        for (const Binding& v : slot.variables) {
            slot.var_names.push_back(v.name);
            SlotVarInfo info;
            const std::string name(pool.text(v.name));
            // Without a set of relevant variables, every variable counts as relevant.
            info.relevant = !core.relevant_vars || core.relevant_vars->contains(name);
            if (core.predicate_domains) {
                if (auto it = core.predicate_domains->find(name);
                    it != core.predicate_domains->end()) {
                    // The index is taken before the push, so it points at the domain added next.
                    info.domain = static_cast<std::uint32_t>(core.domains.size());
                    core.domains.push_back(it->second);
                }
            }
            // The range of the variable's type as the model declares it (the range check).
            if (behaviour && !core.is_system) {
                for (const frontend::syntax::BehaviorMember& m : behaviour->members) {
                    const auto* d = std::get_if<frontend::syntax::VarDecl>(&m.kind);
                    if (!d || d->name != name)
                        continue;
                    const std::string type = frontend::syntax::joined_segments(d->type.segments);
                    // The slot's ranges come before the model's, the same order as in
                    // int_out_of_range. A type with no range leaves declared_range empty, and
                    // check_range then skips the variable. The search stops at the first
                    // declaration of that name, with or without a range.
                    if (auto r = slot.int_ranges.find(type); r != slot.int_ranges.end())
                        info.declared_range = r->second;
                    else if (auto g = core.int_ranges.find(type); g != core.int_ranges.end())
                        info.declared_range = g->second;
                    break;
                }
            }
            slot.var_info.push_back(info);
        }
        offset += static_cast<std::uint32_t>(slot.var_names.size());
        for (HandlerArm& arm : slot.arms) {
            arm.port_id = pool.intern(arm.port);
            arm.event_id = pool.intern(arm.event);
            arm.parameter_ids.clear();
            for (const std::string& p : arm.parameters)
                arm.parameter_ids.push_back(pool.intern(p));
            if (arm.guard)
                arm.guard_code = compile_expr(pool, *arm.guard);
            arm.sites = collect_stmt_sites(pool, arm.body.get());
        }
        slot.function_codes.clear();
        for (const auto& [name, f] : slot.functions)
            slot.function_codes.emplace(pool.intern(name), compile_function(core, name, f));
    }
    core.slot_value_count = offset;
    core.function_codes.clear();
    for (const auto& [name, f] : core.functions)
        core.function_codes.emplace(pool.intern(name), compile_function(core, name, f));

    // Invariants keep their order of declaration, which decides the one that failing_invariant
    // returns when several fail.
    core.model_invariants.clear();
    if (behaviour && !core.is_system)
        for (const frontend::syntax::BehaviorMember& m : behaviour->members)
            if (const auto* inv = std::get_if<frontend::syntax::InvariantDecl>(&m.kind)) {
                InvariantCode code;
                if (inv->guard)
                    code.precondition = compile_expr(pool, *inv->guard);
                code.expr = compile_expr(pool, inv->expr);
                code.loc = inv->loc;
                core.model_invariants.push_back(std::move(code));
            }

    core.model_clauses.clear();
    core.model_function_sites.clear();
    core.local_names.clear();
    if (behaviour) {
        core.model_clauses = collect_clause_sites(pool, behaviour->members);
        core.model_function_sites = collect_function_sites(pool, behaviour->members);
        core.local_names = collect_local_names(pool, behaviour->members);
    }
    core.interface_clauses.clear();
    // An interface without behaviour gets no entry, so a lookup by its name finds nothing.
    for (const auto& [name, decl] : core.interfaces.items())
        if (decl.behavior)
            core.interface_clauses.insert_or_assign(
                name, collect_clause_sites(pool, decl.behavior->members));

    // Sites hold indexes into the bodies, so both are cleared together. Numbers follow a fixed
    // walk: for each slot its arms in order and then its functions by name, and after all slots
    // the core's functions by name.
    core.defer_bodies.clear();
    core.defer_sites.clear();
    for (const VariableSlot& slot : core.slots) {
        for (const HandlerArm& arm : slot.arms)
            for (const Stmt& s : arm.body)
                collect_defers(core, s);
        for (const auto* f : sorted(slot.functions))
            collect_defers(core, f->second);
    }
    for (const auto* f : sorted(core.functions))
        collect_defers(core, f->second);
}

} // namespace corvane::model::detail

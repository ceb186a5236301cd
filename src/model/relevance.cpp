// The two syntactic analyses of a built context: the variables whose values can influence
// behaviour, and the interface variables each port's readers observe.
#include "frontend/syntax/traverse.h"
#include "model/detail/build_steps.h"
#include "model/value.h"

#include <algorithm>
#include <map>
#include <optional>

namespace corvane::model::detail {

using frontend::syntax::Expr;
using frontend::syntax::Stmt;

namespace {

// Every statement's expressions, with the target an assignment to a one-segment name gives its
// value (none elsewhere); `expr(e, target)` decides what a read means.
template <class ExprFn> void stmt_reads(const Stmt& s, ExprFn&& expr) {
    frontend::syntax::walk_stmts(s, [&](const Stmt& x) {
        if (const auto* a = get_if<Stmt::Assign>(&x.kind)) {
            // `x = y` hands over y with target x, while `p.x = y` hands over y without a target,
            // so that it counts as an outright read. The return keeps the value from also going
            // through the general loop, where it would lose its target.
            expr(a->value, a->target.segments.size() == 1 ? &a->target.segments[0] : nullptr);
            return;
        }
        frontend::syntax::for_each_stmt_expr(x, [&](const Expr& e) { expr(e, nullptr); });
    });
}

// The capture lists of defers: captured names, and whether some defer captures everything.
struct DeferScan {
    // Belongs to the caller, who may pass the set it is already filling, as
    // compute_relevant_variables does with its seeds.
    NameSet* captured;
    bool capture_all = false;

    void operator()(const Stmt& s) {
        frontend::syntax::walk_stmts(s, [&](const Stmt& x) {
            const auto* defer = get_if<Stmt::Defer>(&x.kind);
            if (!defer)
                return;
            // A missing capture list means that everything is captured; a list that is present but
            // empty captures nothing.
            if (defer->captures)
                for (const frontend::syntax::Capture& c : *defer->captures)
                    captured->insert(c.name);
            else
                capture_all = true;
        });
    }
};

const frontend::syntax::Behavior* behaviour_of(const frontend::syntax::ComponentDecl& c) {
    return std::get_if<frontend::syntax::Behavior>(&c.body.kind);
}

// The invariants of the model's behaviour (a system has none): precondition, then expression.
template <class ExprFn> void walk_invariants(const ModelCore& core, ExprFn&& expr) {
    if (core.is_system)
        return;
    if (const frontend::syntax::Behavior* b = behaviour_of(core.model_decl))
        for (const frontend::syntax::BehaviorMember& m : b->members)
            if (const auto* inv = std::get_if<frontend::syntax::InvariantDecl>(&m.kind)) {
                if (inv->guard)
                    expr(*inv->guard, nullptr);
                expr(inv->expr, nullptr);
            }
}

// A function body: its expression, or its statements (each followed by the defer scan).
template <class ExprFn, class DeferFn>
void function_reads(const frontend::syntax::FunctionDecl& f, ExprFn&& expr, DeferFn&& defers) {
    if (const auto* e = std::get_if<Expr>(&f.body.kind)) {
        expr(*e, nullptr);
        return;
    }
    for (const Stmt& s : std::get<frontend::syntax::FunctionBody::Statements>(f.body.kind).stmts) {
        stmt_reads(s, expr);
        defers(s);
    }
}

// The sources of both variable analyses, in their order: the model's invariants, each slot's
// arms (guard, body, the body's defers) and functions, then the global functions.
template <class ExprFn>
void walk_variable_sources(const ModelCore& core, ExprFn&& expr, DeferScan& defers) {
    // The order of this walk is the order in which predicate_abstraction meets constants, so
    // changing it can reorder the domains it returns.
    walk_invariants(core, expr);
    for (const VariableSlot& s : core.slots) {
        for (const HandlerArm& arm : s.arms) {
            if (arm.guard)
                expr(*arm.guard, nullptr);
            for (const Stmt& st : arm.body)
                stmt_reads(st, expr);
            for (const Stmt& st : arm.body)
                defers(st);
        }
        for (const auto& [name, f] : s.functions)
            function_reads(f, expr, defers);
    }
    for (const auto& [name, f] : core.functions)
        function_reads(f, expr, defers);
}

// The variables that are always relevant by their declared type: those of types that are not
// enumerable (bool, the enums of behaviours and of interfaces), in the model and every component.
NameSet declaration_seeds(const ModelCore& core) {
    // Types are compared by their last segment alone, so `A.State` counts as enumerable when some
    // slot or interface declares an enum `State`.
    NameSet enumerable{"bool"};
    for (const VariableSlot& s : core.slots)
        for (const auto& [name, literals] : s.enum_types)
            enumerable.insert(std::string(last_name_segment(name)));
    for (const auto& [key, iface] : core.interfaces.items())
        for (const frontend::syntax::TypeDecl& t : iface.types)
            if (const auto* e = std::get_if<frontend::syntax::EnumDecl>(&t.kind))
                enumerable.insert(e->name);

    NameSet seeds;
    auto seed_declarations = [&](const frontend::syntax::ComponentDecl& c) {
        const frontend::syntax::Behavior* b = behaviour_of(c);
        if (!b)
            return;
        for (const frontend::syntax::BehaviorMember& m : b->members)
            if (const auto* v = std::get_if<frontend::syntax::VarDecl>(&m.kind)) {
                std::string last = v->type.segments.empty() ? "" : v->type.segments.back();
                if (!enumerable.contains(last))
                    seeds.insert(v->name);
            }
    };
    seed_declarations(core.model_decl);
    for (const auto& [key, c] : core.components.items())
        seed_declarations(c);
    return seeds;
}

void add_slot_variables(const ModelCore& core, NameSet& out) {
    for (const VariableSlot& s : core.slots)
        for (const Binding& v : s.variables)
            out.insert(std::string(core.text(v.name)));
}

} // namespace

// Collects the names whose value matters outright as seeds, and for each name assigned onwards the
// targets it flows into, then closes backwards over that flow. With `x = y`, `y = z` and a guard
// on x, the seeds are {x} and the flow is y to x and z to y, so x, y and z are relevant. A
// variable that is assigned but not read stays out unless its declaration or a defer seeds it.
NameSet compute_relevant_variables(const ModelCore& core) {
    NameSet seeds = declaration_seeds(core);
    TextMap<NameSet> flow;
    // A value flows into the assignment's target through every operator; call arguments are
    // read for themselves.
    auto expr = [&](auto& self, const Expr& e, const std::string* target) -> void {
        if (const auto* n = get_if<Expr::Name>(&e.kind)) {
            const auto& segments = n->name.segments;
            if (segments.empty())
                return;
            // Only the first segment counts: a read of `p.state` is a read of p.
            if (target)
                flow[segments[0]].insert(*target);
            else
                seeds.insert(segments[0]);
            return;
        }
        // A call cuts the flow: in `x = f(y)` y becomes a seed even if x is not read anywhere,
        // while in `x = y + 1` y still depends on x.
        const std::string* inner = e.is<Expr::Call>() ? nullptr : target;
        frontend::syntax::for_each_child_expr(e, [&](const Expr& c) { self(self, c, inner); });
    };
    DeferScan defers{&seeds};
    walk_variable_sources(
        core, [&](const Expr& e, const std::string* target) { expr(expr, e, target); }, defers);
    if (defers.capture_all)
        add_slot_variables(core, seeds);

    NameSet result = seeds;
    // The result only grows and holds names already met, so the loop ends. A pass may add a name
    // whose own sources were visited earlier in that pass, hence another pass after each change.
    for (bool added = true; added;) {
        added = false;
        for (const auto& [read, targets] : flow) {
            if (result.contains(read))
                continue;
            if (std::any_of(targets.begin(), targets.end(),
                            [&](const std::string& t) { return result.contains(t); })) {
                result.insert(read);
                added = true;
            }
        }
    }
    return result;
}

namespace {

// A constant of a comparison: a literal, or an enum literal by its resolved type.
std::optional<ModelValue> constant_of(const ModelCore& core, const Expr& e) {
    using R = frontend::syntax::Resolution;
    if (const auto* b = get_if<Expr::BoolLiteral>(&e.kind))
        return ModelValue::boolean(b->value);
    if (const auto* i = get_if<Expr::IntLiteral>(&e.kind))
        return ModelValue::integer(i->value);
    if (const auto* n = get_if<Expr::Name>(&e.kind))
        if (const auto* lit = std::get_if<R::EnumLiteral>(&n->name.resolved.kind))
            return ModelValue::enumeration(core.intern(lit->qualified_type),
                                           core.intern(lit->member));
    return std::nullopt;
}

// A name read as a component variable, with at least one segment.
const std::string* variable_read(const Expr& e) {
    // An unresolved name is refused, so a comparison on one falls through to its operands, and
    // predicate_abstraction then marks the name fully relevant.
    const auto* n = get_if<Expr::Name>(&e.kind);
    if (!n || n->name.segments.empty() ||
        !std::holds_alternative<frontend::syntax::Resolution::CompVarRead>(n->name.resolved.kind))
        return nullptr;
    return &n->name.segments[0];
}

// What is known of one variable: the constants it is compared with, and whether some read needs
// its exact value, which keeps the variable out of the result despite its constants.
struct PredicateEntry {
    std::vector<ModelValue> constants; // in the order met
    bool fully_relevant = false;

    // Returns whether the constant is new; the propagation loop depends on this to know when to
    // stop.
    bool add(const ModelValue& v) {
        if (std::find(constants.begin(), constants.end(), v) != constants.end())
            return false;
        constants.push_back(v);
        return true;
    }
};

} // namespace

// Finds the variables that matter only through comparisons with constants, and returns those
// constants for each. It takes `x == 3` as a constant for x, `x = y` as flow from y to x, and
// other reads of a variable as a need for its exact value. Constants and marks then travel from
// target to source: with `x == 3` and `x = y`, y gets the constant 3 as well. A variable read in
// full, or one without constants, is absent from the result.
TextMap<std::vector<ModelValue>> predicate_abstraction(const ModelCore& core) {
    using R = frontend::syntax::Resolution;
    // Ordered maps: the propagation and the constants' order never depend on hashing.
    std::map<std::string, PredicateEntry, std::less<>> entries;
    std::map<std::string, std::vector<std::string>, std::less<>> flow;

    auto expr = [&](auto& self, const Expr& e, const std::string* target) -> void {
        if (const auto* n = get_if<Expr::Name>(&e.kind)) {
            const bool variable = std::holds_alternative<R::CompVarRead>(n->name.resolved.kind) ||
                                  std::holds_alternative<R::Unresolved>(n->name.resolved.kind);
            if (!variable || n->name.segments.empty())
                return;
            const std::string& first = n->name.segments[0];
            if (target) {
                auto& targets = flow[first];
                if (std::find(targets.begin(), targets.end(), *target) == targets.end())
                    targets.push_back(*target);
            } else {
                entries[first].fully_relevant = true;
            }
            return;
        }
        // A comparison qualifies only without a target: in `b = x == 3` the operands are visited
        // below instead, and x becomes fully relevant.
        if (const auto* b = get_if<Expr::Binary>(&e.kind);
            b && !target &&
            (b->op == frontend::syntax::BinaryOp::Eq || b->op == frontend::syntax::BinaryOp::Ne)) {
            // Both ways round, so `3 == x` counts like `x == 3`. With two variables neither side
            // is a constant, and both fall through to the operand walk.
            for (auto [var, other] : {std::pair(&*b->left, &*b->right), {&*b->right, &*b->left}}) {
                const std::string* name = variable_read(*var);
                if (!name)
                    continue;
                if (auto c = constant_of(core, *other)) {
                    entries[*name].add(*c);
                    // Leaving here matters: visiting the operands would mark the variable fully
                    // relevant.
                    return;
                }
            }
        }
        // Only a bare name keeps the target: any operator reads the value for itself.
        frontend::syntax::for_each_child_expr(e, [&](const Expr& c) { self(self, c, nullptr); });
    };
    NameSet captured;
    DeferScan defers{&captured};
    walk_variable_sources(
        core, [&](const Expr& e, const std::string* target) { expr(expr, e, target); }, defers);
    if (defers.capture_all)
        add_slot_variables(core, captured);
    // A captured variable, or one of a type that is not enumerable, needs its exact value whatever
    // it is compared with. This comes before the propagation so that the marks reach their sources
    // too.
    for (const NameSet& names : {captured, declaration_seeds(core)})
        for (const std::string& name : names)
            entries[name].fully_relevant = true;

    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [x, targets] : flow) {
            for (const std::string& t : targets) {
                auto it = entries.find(t);
                // A target without an entry has so far been neither compared nor read in full, so
                // it asks nothing of x.
                if (it == entries.end())
                    continue;
                // A copy, because with `x = x` both names are the same entry, and adding to its
                // constants would disturb the loop over them.
                const PredicateEntry from = it->second;
                PredicateEntry& to = entries[x];
                if (from.fully_relevant && !to.fully_relevant) {
                    to.fully_relevant = true;
                    changed = true;
                }
                for (const ModelValue& c : from.constants)
                    changed |= to.add(c);
            }
        }
    }

    TextMap<std::vector<ModelValue>> domains;
    for (auto& [name, entry] : entries)
        if (!entry.fully_relevant && !entry.constants.empty())
            domains.emplace(name, std::move(entry.constants));
    return domains;
}

// Lists, for each first segment of a name with two or more segments, the distinct second segments:
// reads of `p.a`, `p.b` and `p.a` again give p with a and b. Names are taken by their spelling,
// without regard to what they resolved to.
std::vector<std::pair<std::string, std::vector<std::string>>>
observed_port_variables(const ModelCore& core) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    auto expr = [&](auto& self, const Expr& e) -> void {
        if (const auto* n = get_if<Expr::Name>(&e.kind)) {
            const auto& segments = n->name.segments;
            if (segments.size() < 2)
                return;
            // Linear searches keep both levels in the order first met.
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const auto& p) { return p.first == segments[0]; });
            if (it == out.end()) {
                out.emplace_back(segments[0], std::vector<std::string>{});
                it = out.end() - 1;
            }
            if (std::find(it->second.begin(), it->second.end(), segments[1]) == it->second.end())
                it->second.push_back(segments[1]);
            return;
        }
        frontend::syntax::for_each_child_expr(e, [&](const Expr& c) { self(self, c); });
    };
    auto read = [&](const Expr& e, const std::string*) { expr(expr, e); };
    auto no_defers = [](const Stmt&) {};
    walk_invariants(core, read);
    for (const VariableSlot& s : core.slots) {
        for (const HandlerArm& arm : s.arms) {
            for (const Stmt& st : arm.body)
                stmt_reads(st, read);
            if (arm.guard)
                read(*arm.guard, nullptr);
        }
        for (const auto& [name, f] : s.functions)
            function_reads(f, read, no_defers);
    }
    for (const auto& [name, f] : core.functions)
        function_reads(f, read, no_defers);
    return out;
}

} // namespace corvane::model::detail

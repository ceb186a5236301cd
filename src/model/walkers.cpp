/*
 * Evaluates and searches statement trees without the interpreter. The tree forms that need values
 * compile their statements into a `StmtProgram`, split the bindings into parallel name and value
 * arrays, and hand both to the compiled form; the tree searches for calls and texts walk the
 * syntax directly. Most walks share `walk_nested_lists`, with a small functor that picks the
 * nested lists to open: the branch the current values take, or both. Names are compared by text
 * id, so a program and the names and ids given with it must come from the same `TextPool`.
 */
#include "model/walkers.h"

#include "lib/failure.h"
#include "lib/nested_lists.h"
#include "lts/label_rows.h"
#include "model/detail/walkers.h"
#include "model/eval.h"

#include <algorithm>

namespace corvane::model {

using frontend::syntax::Expr;
using frontend::syntax::Stmt;
using frontend::syntax::StmtKind;
using K = StmtProgram::Kind;

// ---- initial values ----

ModelValue initial_value(TextPool& pool, const Expr& init,
                         std::span<const std::string> type_segments,
                         std::span<const Binding> earlier, const Expr::Name** undefined) {
    using R = frontend::syntax::Resolution;
    // The value where the initialiser gives none: false for `bool`, the default `ModelValue` for
    // `void`, and integer 0 for each other type, enumerations included.
    auto zero = [&] {
        std::string type = frontend::syntax::joined_segments(type_segments);
        if (type == "bool")
            return ModelValue::boolean(false);
        if (type == "void")
            return ModelValue();
        return ModelValue::integer(0);
    };
    // Operands recurse with the same declared type, so an unknown name deep inside still reads as
    // that type's zero: for an `int`, `x + 2` with `x` unknown computes 0 + 2.
    return visit(
        [&](const auto& k) -> ModelValue {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, Expr::BoolLiteral>) {
                return ModelValue::boolean(k.value);
            } else if constexpr (std::is_same_v<T, Expr::IntLiteral>) {
                return ModelValue::integer(k.value);
            } else if constexpr (std::is_same_v<T, Expr::DollarLiteral>) {
                return ModelValue::external(pool.intern(k.text));
            } else if constexpr (std::is_same_v<T, Expr::Name>) {
                // Tested before the segments, so a resolved literal takes its type from the
                // resolution and not from how the name is spelled.
                if (const auto* lit = std::get_if<R::EnumLiteral>(&k.name.resolved.kind))
                    return ModelValue::enumeration(pool.intern(lit->qualified_type),
                                                   pool.intern(lit->member));
                const auto& seg = k.name.segments;
                // Without a resolution, everything before the last segment is the type: segments
                // a, b, C give the type joined from a and b, and the member C.
                if (seg.size() >= 2) {
                    std::vector<std::string> head(seg.begin(), seg.end() - 1);
                    return ModelValue::enumeration(
                        pool.intern(frontend::syntax::joined_segments(head)),
                        pool.intern(seg.back()));
                }
                // `find` leaves the pool as it is, where `intern` could add to it; a text that has
                // no id cannot be the name of a binding. With duplicate names the first binding
                // wins.
                if (seg.size() == 1)
                    if (const std::optional<TextId> id = pool.find(seg[0]))
                        for (const Binding& b : earlier)
                            if (b.name == *id)
                                return b.value;
                // Only the first unknown name is kept, which is the leftmost because left operands
                // are evaluated first. The caller must start the pointer at null. It points into
                // `init`, so it lives no longer than that expression.
                if (undefined && !*undefined)
                    *undefined = &k;
                return zero();
            } else if constexpr (std::is_same_v<T, Expr::Unary>) {
                return apply_unary_op(
                    k.op, initial_value(pool, *k.operand, type_segments, earlier, undefined));
            } else if constexpr (std::is_same_v<T, Expr::Binary>) {
                // Both sides are evaluated, with no short cut for logical operators, so an unknown
                // name on the right is noted even when the left side would settle the result.
                ModelValue l = initial_value(pool, *k.left, type_segments, earlier, undefined);
                ModelValue r = initial_value(pool, *k.right, type_segments, earlier, undefined);
                return apply_binary_op(l, k.op, r);
            } else {
                // Other kinds of expression read as zero too, but are not noted in `undefined`.
                return zero();
            }
        },
        init.kind);
}

// ---- compiled walkers ----

namespace {

ValueScope scope_of(std::span<const TextId> names, std::span<const ModelValue> values) {
    return ValueScope::of(names, values);
}

// The nodes of a program's list and of the lists they open, depth first in source order (see
// lib/nested_lists.h: an else-if chain nests one list per arm). `open(node)` gives the lists a
// node opens; `step(node)` returns true to end the walk.
template <class Open, class Step>
bool walk_program(const StmtProgram& p, std::span<const std::uint32_t> list, Open&& open,
                  Step&& step) {
    return lib::walk_nested_lists(list, [&](std::uint32_t idx, auto& enter) {
        const StmtProgram::Node& n = p.nodes[idx];
        // The step runs before the node's lists are opened, so a step that returns true ends the
        // walk before the guard of an `if` is evaluated or anything below the node is visited.
        if (step(n))
            return true;
        open(n, enter);
        return false;
    });
}

// The branch of an if that the values take, and a block's statements.
struct TakenBranch {
    const StmtProgram& p;
    std::span<const TextId> names;
    // A view, not a copy: when the step writes to the same array, later guards are judged on the
    // new values. With `x` at 0, the statements `x = 1; if (x == 1) y = 2;` set `y` to 2.
    std::span<const ModelValue> values;
    template <class Enter> void operator()(const StmtProgram::Node& n, Enter& enter) const {
        if (n.kind == K::Compound) {
            enter(p.list(n.list));
        } else if (n.kind == K::If) {
            // An `if` whose guard fails and that has no else opens nothing. The one-element spans
            // point into the program's own nodes, so the program must stay unchanged during the
            // walk.
            if (eval_guard(p.exprs[n.expr], scope_of(names, values)))
                enter(std::span(&n.then_node, 1));
            else if (n.else_node != kNone)
                enter(std::span(&n.else_node, 1));
        }
    }
};

void assign_walk(const StmtProgram& p, std::span<const std::uint32_t> list,
                 std::span<const TextId> names, std::span<ModelValue> values, bool skip_void) {
    walk_program(p, list, TakenBranch{p, names, values}, [&](const StmtProgram::Node& n) {
        if (n.kind != K::Assign || n.name == kNoText)
            return false;
        ModelValue v = eval_in_scope(p.exprs[n.expr], scope_of(names, values));
        // A name outside `names` is dropped, so a run never adds a variable. With duplicate names
        // only the first takes the value.
        auto it = std::find(names.begin(), names.end(), n.name);
        if (it != names.end() && !(skip_void && v.is_void()))
            values[static_cast<std::size_t>(it - names.begin())] = v;
        return false;
    });
}

// The values are only read: assignments met on the way are not applied, so each guard is judged on
// the values passed in. A call is added once, in the order reached, and ids already in `out` count
// as seen. Calls whose last segment has the id `empty` are left out.
void calls_walk(const StmtProgram& p, std::span<const std::uint32_t> list,
                std::span<const TextId> names, std::span<const ModelValue> values,
                std::vector<TextId>& out, TextId empty) {
    walk_program(p, list, TakenBranch{p, names, values}, [&](const StmtProgram::Node& n) {
        if (n.kind == K::Call && n.call_last != empty &&
            std::find(out.begin(), out.end(), n.call_last) == out.end())
            out.push_back(n.call_last);
        return false;
    });
}

// Splits a binding list into parallel arrays and back.
struct SplitVars {
    std::vector<TextId> names;
    std::vector<ModelValue> values;
    explicit SplitVars(std::span<const Binding> vars) {
        for (const Binding& b : vars) {
            names.push_back(b.name);
            values.push_back(b.value);
        }
    }
    // Pairs by position, so `vars` must still have the length and order it had when this object
    // was built.
    void write_back(std::vector<Binding>& vars) const {
        for (std::size_t i = 0; i < vars.size(); ++i)
            vars[i].value = values[i];
    }
};

// `list` receives an index that has a meaning only together with the returned program. The builder
// works on the caller's `pool`, which is what lets ids in the program match the names of the
// bindings.
StmtProgram compile_list(TextPool& pool, std::span<const Stmt> stmts, std::uint32_t& list) {
    StmtProgramBuilder b(pool, {});
    list = b.add_list(stmts);
    return b.take();
}

} // namespace

void apply_assignments(const StmtProgram& program, std::uint32_t list,
                       std::span<const TextId> names, std::span<ModelValue> values,
                       bool skip_void) {
    assign_walk(program, program.list(list), names, values, skip_void);
}

void collect_reachable_calls(const StmtProgram& program, std::uint32_t list,
                             std::span<const TextId> names, std::span<const ModelValue> values,
                             std::vector<TextId>& out) {
    calls_walk(program, program.list(list), names, values, out, kEmptyText);
}

namespace detail {

void apply_assignments(TextPool& pool, std::span<const Stmt> stmts, std::vector<Binding>& vars,
                       bool skip_void) {
    std::uint32_t list = 0;
    StmtProgram p = compile_list(pool, stmts, list);
    // The run works on copies, so `vars` changes only after the last assignment is done, and then
    // only in its values.
    SplitVars v(vars);
    model::apply_assignments(p, list, v.names, v.values, skip_void);
    v.write_back(vars);
}

void collect_reachable_calls(TextPool& pool, std::span<const Stmt> stmts,
                             std::span<const Binding> vars, std::vector<std::string>& out) {
    std::uint32_t list = 0;
    StmtProgram p = compile_list(pool, stmts, list);
    SplitVars v(vars);
    std::vector<TextId> ids;
    // Texts already in `out` become ids first, so that the walk sees them as present. Both lists
    // then have the same length, and ids from index `had` on are new: with `out` holding a, and
    // calls to a and b, the ids end as a, b and only b is appended.
    for (const std::string& s : out)
        ids.push_back(pool.intern(s));
    const std::size_t had = ids.size();
    model::collect_reachable_calls(p, list, v.names, v.values, ids);
    for (std::size_t i = had; i < ids.size(); ++i)
        out.emplace_back(pool.text(ids[i]));
}

} // namespace detail

void apply_first_modal_arm(ModelContext& ctx, PortIndex port) {
    const ModelCore& core = *ctx.core;
    if (port >= core.ports.size())
        lib::internal_error("port index {} out of range ({} ports)", port, core.ports.size());
    const ModelPort& p = core.ports[port];
    // For this port the variables live in the model's first slot and not under the port, so the
    // reading here and the writing at the end both depend on this test and must agree.
    const bool client = core.is_interface && p.name == core.default_port_name;
    // Working copies: the guards and the arm's body use these, and the context is written only at
    // the end.
    std::vector<TextId> names;
    std::vector<ModelValue> values;
    if (client) {
        if (core.slots.empty())
            lib::internal_error("the client port of an interface model without a slot");
        for (const Binding& b : ctx.slot_variables(0)) {
            names.push_back(b.name);
            values.push_back(b.value);
        }
    } else {
        names = p.var_names;
        auto held = ctx.port_vars(port);
        values.assign(held.begin(), held.end());
    }
    const TextId optional = core.intern(lts::text::optional);
    const TextId inevitable = core.intern(lts::text::inevitable);
    // Arms are tried in order, and one without a guard counts as enabled. The guards all see the
    // unchanged values, since only the chosen arm's body writes and the loop ends right after it.
    // With no enabled arm the values go back as they were read.
    for (const PortArm& arm : p.arms) {
        if (arm.event_id != optional && arm.event_id != inevitable)
            continue;
        if (arm.guard_code && !eval_guard(*arm.guard_code, ValueScope::of(names, values)))
            continue;
        apply_assignments(p.program, arm.body_list, names, values);
        break;
    }
    if (client) {
        const VariableSlot& slot = core.slots[0];
        auto slot_values = ctx.slot_vars(0);
        // Matched by name, so nothing depends on the bindings being in the order of the slot's own
        // names. Absent entries are skipped and stay absent: with slot names x and y, and y
        // absent, only x can be written.
        for (std::size_t i = 0; i < names.size(); ++i) {
            for (std::size_t j = 0; j < slot.var_names.size(); ++j) {
                if (slot.var_names[j] == names[i] && !slot_values[j].is_absent()) {
                    slot_values[j] = values[i];
                    break;
                }
            }
        }
    } else {
        // Positions agree here because the values were copied from this same span.
        std::copy(values.begin(), values.end(), ctx.port_vars(port).begin());
    }
}

namespace {

// A later hit overwrites an earlier one, so the last in source order remains. A namespace is
// searched into its own `inner` and counts only if it holds a `D`: a declaration A, a namespace
// with B and an empty namespace give B.
template <class D>
void last_decl(const std::vector<frontend::syntax::Decl>& decls, std::optional<D>& out) {
    for (const frontend::syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<frontend::syntax::NamespaceDecl>(&d.kind)) {
            std::optional<D> inner;
            last_decl(ns->decls, inner);
            if (inner)
                out = std::move(inner);
        } else if (const auto* x = std::get_if<D>(&d.kind)) {
            out = *x;
        }
    }
}

} // namespace

std::optional<frontend::syntax::ComponentDecl>
last_component_decl(const std::vector<frontend::syntax::Decl>& decls) {
    std::optional<frontend::syntax::ComponentDecl> out;
    last_decl(decls, out);
    return out;
}

std::optional<frontend::syntax::InterfaceDecl>
last_interface_decl(const std::vector<frontend::syntax::Decl>& decls) {
    std::optional<frontend::syntax::InterfaceDecl> out;
    last_decl(decls, out);
    return out;
}

// ---- behaviour helpers ----

std::vector<frontend::syntax::BehaviorMember> members_from_statements(std::span<const Stmt> stmts) {
    std::vector<frontend::syntax::BehaviorMember> out;
    for (const Stmt& s : stmts) {
        switch (s.kind_index()) {
        // The members of a nested block are inserted where the block stands, which keeps the
        // source order.
        case StmtKind::Compound: {
            auto inner = members_from_statements(s.as<Stmt::Compound>().stmts.get());
            std::move(inner.begin(), inner.end(), std::back_inserter(out));
            break;
        }
        case StmtKind::VarDecl:
            out.push_back({s.as<frontend::syntax::VarDecl>()});
            break;
        case StmtKind::On:
            out.push_back({s.as<frontend::syntax::OnClause>()});
            break;
        // Kept whole: the guarded body is not opened here, unlike a plain block.
        case StmtKind::Guard:
            out.push_back({s.as<frontend::syntax::GuardedBlock>()});
            break;
        default:
            break;
        }
    }
    return out;
}

namespace {

// Either sign is enough, so a block with an ordinary condition still counts when its flag is set.
bool otherwise_mark(const frontend::syntax::GuardedBlock& g) {
    return g.was_otherwise || g.cond.is<Expr::Otherwise>();
}

// Appends to `out`, in source order, the alternatives of `s` under the guard `e`, where no value
// means no condition. Each call adds at least one entry: a block without guards gives one
// alternative even when it is empty, and a guard recurses into its body. Once `from_otherwise` is
// true it stays true for everything nested below.
void flatten_into(const Stmt& s, const std::optional<Expr>& e, bool from_otherwise,
                  std::vector<GuardedAlternative>& out) {
    auto add = [&](std::vector<Stmt> stmts) {
        out.push_back({e, std::move(stmts), from_otherwise});
    };
    if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
        const auto& list = c->stmts.get();
        // Only direct statements count. A guard inside a nested plain block does not split this
        // one; the nested block stays a single statement of its alternative.
        bool has_guard = std::any_of(list.begin(), list.end(), [](const Stmt& x) {
            return x.is<frontend::syntax::GuardedBlock>();
        });
        if (!has_guard) {
            add(std::vector<Stmt>(list.begin(), list.end()));
            return;
        }
        for (const Stmt& x : list) {
            if (x.is<Stmt::Empty>())
                continue;
            const auto* g = get_if<frontend::syntax::GuardedBlock>(&x.kind);
            // Beside guards, a plain statement becomes an alternative of its own, under the
            // enclosing guard alone.
            if (!g) {
                add({x});
                continue;
            }
            std::optional<Expr> cond;
            if (!g->cond.is<Expr::Otherwise>()) {
                cond = conjoin_guards(e, g->cond);
            } else {
                // Otherwise means that no sibling guard holds, so the other conditions are joined
                // with or, then negated. Under `e`, the guards a, b and otherwise give a, b and
                // !(a || b), each conjoined with `e`. The whole block is scanned, so guards after
                // the otherwise count as well.
                std::optional<Expr> disjunction;
                for (const Stmt& y : list) {
                    const auto* h = get_if<frontend::syntax::GuardedBlock>(&y.kind);
                    if (!h || h->cond.is<Expr::Otherwise>())
                        continue;
                    if (!disjunction)
                        disjunction = h->cond;
                    else
                        disjunction = Expr{
                            Expr::Binary{*disjunction, frontend::syntax::BinaryOp::Or, h->cond}};
                }
                // With no other guard in the block, otherwise adds nothing to the enclosing
                // condition.
                Expr inner = disjunction
                                 ? Expr{Expr::Unary{frontend::syntax::UnaryOp::Not, *disjunction}}
                                 : Expr{Expr::BoolLiteral{true}};
                cond = conjoin_guards(e, inner);
            }
            flatten_into(*g->body, cond, from_otherwise || otherwise_mark(*g), out);
        }
        return;
    }
    if (const auto* g = get_if<frontend::syntax::GuardedBlock>(&s.kind)) {
        flatten_into(*g->body, conjoin_guards(e, g->cond), from_otherwise || otherwise_mark(*g),
                     out);
        return;
    }
    add({s});
}

} // namespace

std::vector<GuardedAlternative> flatten_guarded_alternatives(const Stmt& body,
                                                             const std::optional<Expr>& enclosing) {
    std::vector<GuardedAlternative> out;
    flatten_into(body, enclosing, false, out);
    return out;
}

namespace {

// The statements a statement opens for the searches below: a block's, both branches of an if,
// and, with `guards`, a guarded block's body.
template <class Enter> void open_branches(const Stmt& s, bool guards, Enter& enter) {
    if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
        enter(c->stmts.get());
    } else if (const auto* i = get_if<Stmt::If>(&s.kind)) {
        // A branch is a single statement, opened as a list of length one. The span points into the
        // tree, which must outlive the walk.
        enter(std::span(&*i->then_branch, 1));
        if (i->else_branch)
            enter(std::span(&**i->else_branch, 1));
    } else if (const auto* g = get_if<frontend::syntax::GuardedBlock>(&s.kind); g && guards) {
        enter(std::span(&*g->body, 1));
    }
}

} // namespace

bool contains_call(std::span<const Stmt> stmts) {
    return lib::walk_nested_lists(stmts, [](const Stmt& s, auto& enter) {
        if (s.is<Stmt::Call>())
            return true;
        // Guarded bodies stay closed, so a call found only under a guard does not count here,
        // while `can_produce_text` does look there.
        open_branches(s, false, enter);
        return false;
    });
}

bool can_produce_text(std::span<const Stmt> stmts, std::string_view text) {
    return lib::walk_nested_lists(stmts, [&](const Stmt& s, auto& enter) {
        // Opened before the test because the cases below all return; a match ends the walk
        // whatever has been opened.
        open_branches(s, true, enter);
        switch (s.kind_index()) {
        case StmtKind::Call: {
            const auto& seg = s.as<Stmt::Call>().callee.segments;
            return (seg.empty() ? std::string_view() : std::string_view(seg.back())) == text;
        }
        case StmtKind::Reply: {
            const auto& r = s.as<Stmt::Reply>();
            if (!r.value)
                return false;
            const Expr& v = *r.value;
            if (const auto* b = get_if<Expr::BoolLiteral>(&v.kind))
                return (b->value ? "true" : "false") == text;
            if (const auto* n = get_if<Expr::IntLiteral>(&v.kind))
                return std::to_string(n->value) == text;
            if (const auto* name = get_if<Expr::Name>(&v.kind)) {
                // Only the last two segments count, joined by a colon: a name with segments a, b,
                // C is compared as `b:C`. A name of one segment matches no text.
                const auto& seg = name->name.segments;
                return seg.size() >= 2 && seg[seg.size() - 2] + ":" + seg.back() == text;
            }
            return false;
        }
        default:
            return false;
        }
    });
}

bool replies_value(TextPool& pool, std::span<const Stmt> stmts, std::span<const Binding> vars,
                   const ModelValue& target) {
    std::uint32_t list = 0;
    StmtProgram p = compile_list(pool, stmts, list);
    SplitVars v(vars);
    return replies_value(p, list, v.names, v.values, target);
}

namespace {

// Both branches of an if, a block's statements and, with `guards`, a guarded block's body.
struct AllBranches {
    const StmtProgram& p;
    bool guards;
    template <class Enter> void operator()(const StmtProgram::Node& n, Enter& enter) const {
        if (n.kind == K::Compound) {
            enter(p.list(n.list));
        } else if (n.kind == K::If) {
            enter(std::span(&n.then_node, 1));
            if (n.else_node != kNone)
                enter(std::span(&n.else_node, 1));
        } else if (n.kind == K::Guard && guards) {
            // A compiled guarded block keeps its body in `then_node`, the field an `if` uses for
            // its first branch.
            enter(std::span(&n.then_node, 1));
        }
    }
};

bool contains_call_in(const StmtProgram& p, std::span<const std::uint32_t> list) {
    return walk_program(p, list, AllBranches{p, false},
                        [](const StmtProgram::Node& n) { return n.kind == K::Call; });
}

bool can_produce_in(const StmtProgram& p, std::span<const std::uint32_t> list, TextId text) {
    return walk_program(p, list, AllBranches{p, true}, [&](const StmtProgram::Node& n) {
        // Compares ids where the tree form builds and compares texts, so a walk writes out no
        // reply value.
        return (n.kind == K::Call && n.call_last == text) ||
               (n.kind == K::Reply && n.reply_text == text);
    });
}

// Blocks are searched by recursion, and a match inside one ends the search. Branches of an `if`
// and guarded bodies are not entered, so replies there play no part.
bool replies_in(const StmtProgram& p, std::span<const std::uint32_t> list,
                std::span<const TextId> names, std::span<const ModelValue> values,
                const ModelValue& target) {
    for (std::uint32_t idx : list) {
        const StmtProgram::Node& n = p.nodes[idx];
        if (n.kind == K::Compound) {
            if (replies_in(p, p.list(n.list), names, values, target))
                return true;
            continue;
        }
        if (n.kind != K::Reply)
            continue;
        // The assignments run on a copy, so the caller's values stay as they are. They are those
        // of `list`, the list that directly holds this reply.
        std::vector<ModelValue> copy(values.begin(), values.end());
        assign_walk(p, list, names, copy, false);
        // A reply without an expression compares as the default `ModelValue`. With `x` at 1, the
        // list `x = 2; reply x` and a target of 2, the copy holds 2 and the result is true.
        ModelValue v =
            n.expr == kNone ? ModelValue() : eval_in_scope(p.exprs[n.expr], scope_of(names, copy));
        return v == target;
    }
    return false;
}

} // namespace

bool contains_call(const StmtProgram& p, std::uint32_t list) {
    return contains_call_in(p, p.list(list));
}

bool can_produce_text(const StmtProgram& p, std::uint32_t list, TextId text) {
    return can_produce_in(p, p.list(list), text);
}

bool replies_value(const StmtProgram& p, std::uint32_t list, std::span<const TextId> names,
                   std::span<const ModelValue> values, const ModelValue& target) {
    return replies_in(p, p.list(list), names, values, target);
}

} // namespace corvane::model

#include "model/walkers.h"

#include "lib/failure.h"
#include "lts/label_rows.h"
#include "model/eval.h"

#include <algorithm>

namespace corvane::model {

using frontend::syntax::Expr;
using frontend::syntax::Stmt;
using frontend::syntax::StmtKind;
using K = StmtProgram::Kind;

// ---- initial values ----

ModelValue initial_value(TextPool& pool, const Expr& init,
                         std::span<const std::string> type_segments) {
    using R = frontend::syntax::Resolution;
    auto zero = [&] {
        std::string type = frontend::syntax::joined_segments(type_segments);
        if (type == "bool")
            return ModelValue::boolean(false);
        if (type == "void")
            return ModelValue();
        return ModelValue::integer(0);
    };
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
                if (const auto* lit = std::get_if<R::EnumLiteral>(&k.name.resolved.kind))
                    return ModelValue::enumeration(pool.intern(lit->qualified_type),
                                                   pool.intern(lit->member));
                const auto& seg = k.name.segments;
                if (seg.size() >= 2) {
                    std::vector<std::string> head(seg.begin(), seg.end() - 1);
                    return ModelValue::enumeration(
                        pool.intern(frontend::syntax::joined_segments(head)),
                        pool.intern(seg.back()));
                }
                return zero();
            } else if constexpr (std::is_same_v<T, Expr::Unary>) {
                return apply_unary_op(k.op, initial_value(pool, *k.operand, type_segments));
            } else if constexpr (std::is_same_v<T, Expr::Binary>) {
                ModelValue l = initial_value(pool, *k.left, type_segments);
                ModelValue r = initial_value(pool, *k.right, type_segments);
                return apply_binary_op(l, k.op, r);
            } else {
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

void assign_walk(const StmtProgram& p, std::span<const std::uint32_t> list,
                 std::span<const TextId> names, std::span<ModelValue> values, bool skip_void) {
    for (std::uint32_t idx : list) {
        const StmtProgram::Node& n = p.nodes[idx];
        switch (n.kind) {
        case K::Compound:
            assign_walk(p, p.list(n.list), names, values, skip_void);
            break;
        case K::Assign: {
            if (n.name == kNoText)
                break;
            ModelValue v = eval_in_scope(p.exprs[n.expr], scope_of(names, values));
            auto it = std::find(names.begin(), names.end(), n.name);
            if (it != names.end() && !(skip_void && v.is_void()))
                values[static_cast<std::size_t>(it - names.begin())] = v;
            break;
        }
        case K::If:
            if (eval_guard(p.exprs[n.expr], scope_of(names, values)))
                assign_walk(p, std::span(&n.then_node, 1), names, values, skip_void);
            else if (n.else_node != kNone)
                assign_walk(p, std::span(&n.else_node, 1), names, values, skip_void);
            break;
        default:
            break;
        }
    }
}

void calls_walk(const StmtProgram& p, std::span<const std::uint32_t> list,
                std::span<const TextId> names, std::span<const ModelValue> values,
                std::vector<TextId>& out, TextId empty) {
    for (std::uint32_t idx : list) {
        const StmtProgram::Node& n = p.nodes[idx];
        switch (n.kind) {
        case K::Compound:
            calls_walk(p, p.list(n.list), names, values, out, empty);
            break;
        case K::Call:
            if (n.call_last != empty && std::find(out.begin(), out.end(), n.call_last) == out.end())
                out.push_back(n.call_last);
            break;
        case K::If:
            if (eval_guard(p.exprs[n.expr], scope_of(names, values)))
                calls_walk(p, std::span(&n.then_node, 1), names, values, out, empty);
            else if (n.else_node != kNone)
                calls_walk(p, std::span(&n.else_node, 1), names, values, out, empty);
            break;
        default:
            break;
        }
    }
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
    void write_back(std::vector<Binding>& vars) const {
        for (std::size_t i = 0; i < vars.size(); ++i)
            vars[i].value = values[i];
    }
};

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

void apply_assignments(TextPool& pool, std::span<const Stmt> stmts, std::vector<Binding>& vars) {
    std::uint32_t list = 0;
    StmtProgram p = compile_list(pool, stmts, list);
    SplitVars v(vars);
    apply_assignments(p, list, v.names, v.values, false);
    v.write_back(vars);
}

void apply_assignments_skip_void(TextPool& pool, std::span<const Stmt> stmts,
                                 std::vector<Binding>& vars) {
    std::uint32_t list = 0;
    StmtProgram p = compile_list(pool, stmts, list);
    SplitVars v(vars);
    apply_assignments(p, list, v.names, v.values, true);
    v.write_back(vars);
}

void collect_reachable_calls(TextPool& pool, std::span<const Stmt> stmts,
                             std::span<const Binding> vars, std::vector<std::string>& out) {
    std::uint32_t list = 0;
    StmtProgram p = compile_list(pool, stmts, list);
    SplitVars v(vars);
    std::vector<TextId> ids;
    for (const std::string& s : out)
        ids.push_back(pool.intern(s));
    const std::size_t had = ids.size();
    collect_reachable_calls(p, list, v.names, v.values, ids);
    for (std::size_t i = had; i < ids.size(); ++i)
        out.emplace_back(pool.text(ids[i]));
}

void apply_first_modal_arm(ModelContext& ctx, PortIndex port) {
    const ModelCore& core = *ctx.core;
    if (port >= core.ports.size())
        lib::internal_error("port index {} out of range ({} ports)", port, core.ports.size());
    const ModelPort& p = core.ports[port];
    const bool client = core.is_interface && p.name == core.default_port_name;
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
        for (std::size_t i = 0; i < names.size(); ++i) {
            for (std::size_t j = 0; j < slot.var_names.size(); ++j) {
                if (slot.var_names[j] == names[i] && !slot_values[j].is_absent()) {
                    slot_values[j] = values[i];
                    break;
                }
            }
        }
    } else {
        std::copy(values.begin(), values.end(), ctx.port_vars(port).begin());
    }
}

namespace {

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

bool otherwise_mark(const frontend::syntax::GuardedBlock& g) {
    return g.was_otherwise || g.cond.is<Expr::Otherwise>();
}

void flatten_into(const Stmt& s, const std::optional<Expr>& e, bool from_otherwise,
                  std::vector<GuardedAlternative>& out) {
    auto add = [&](std::vector<Stmt> stmts) {
        out.push_back({e, std::move(stmts), from_otherwise});
    };
    if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
        const auto& list = c->stmts.get();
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
            if (!g) {
                add({x});
                continue;
            }
            std::optional<Expr> cond;
            if (!g->cond.is<Expr::Otherwise>()) {
                cond = conjoin_guards(e, g->cond);
            } else {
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

bool contains_call(std::span<const Stmt> stmts) {
    for (const Stmt& s : stmts) {
        if (s.is<Stmt::Call>())
            return true;
        if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
            if (contains_call(c->stmts.get()))
                return true;
        } else if (const auto* i = get_if<Stmt::If>(&s.kind)) {
            if (contains_call(std::span(&*i->then_branch, 1)) ||
                (i->else_branch && contains_call(std::span(&**i->else_branch, 1))))
                return true;
        }
    }
    return false;
}

bool can_produce_text(std::span<const Stmt> stmts, std::string_view text) {
    for (const Stmt& s : stmts) {
        switch (s.kind_index()) {
        case StmtKind::Compound:
            if (can_produce_text(s.as<Stmt::Compound>().stmts.get(), text))
                return true;
            break;
        case StmtKind::If: {
            const auto& i = s.as<Stmt::If>();
            if (can_produce_text(std::span(&*i.then_branch, 1), text) ||
                (i.else_branch && can_produce_text(std::span(&**i.else_branch, 1), text)))
                return true;
            break;
        }
        case StmtKind::Guard:
            if (can_produce_text(std::span(&*s.as<frontend::syntax::GuardedBlock>().body, 1), text))
                return true;
            break;
        case StmtKind::Call: {
            const auto& seg = s.as<Stmt::Call>().callee.segments;
            if ((seg.empty() ? std::string_view() : std::string_view(seg.back())) == text)
                return true;
            break;
        }
        case StmtKind::Reply: {
            const auto& r = s.as<Stmt::Reply>();
            if (!r.value)
                break;
            const Expr& v = *r.value;
            if (const auto* b = get_if<Expr::BoolLiteral>(&v.kind)) {
                if ((b->value ? "true" : "false") == text)
                    return true;
            } else if (const auto* n = get_if<Expr::IntLiteral>(&v.kind)) {
                if (std::to_string(n->value) == text)
                    return true;
            } else if (const auto* name = get_if<Expr::Name>(&v.kind)) {
                const auto& seg = name->name.segments;
                if (seg.size() >= 2 && seg[seg.size() - 2] + ":" + seg.back() == text)
                    return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return false;
}

bool replies_value(TextPool& pool, std::span<const Stmt> stmts, std::span<const Binding> vars,
                   const ModelValue& target) {
    std::uint32_t list = 0;
    StmtProgram p = compile_list(pool, stmts, list);
    SplitVars v(vars);
    return replies_value(p, list, v.names, v.values, target);
}

namespace {

bool contains_call_in(const StmtProgram& p, std::span<const std::uint32_t> list) {
    for (std::uint32_t idx : list) {
        const StmtProgram::Node& n = p.nodes[idx];
        if (n.kind == K::Call)
            return true;
        if (n.kind == K::Compound && contains_call_in(p, p.list(n.list)))
            return true;
        if (n.kind == K::If &&
            (contains_call_in(p, std::span(&n.then_node, 1)) ||
             (n.else_node != kNone && contains_call_in(p, std::span(&n.else_node, 1)))))
            return true;
    }
    return false;
}

bool can_produce_in(const StmtProgram& p, std::span<const std::uint32_t> list, TextId text) {
    for (std::uint32_t idx : list) {
        const StmtProgram::Node& n = p.nodes[idx];
        switch (n.kind) {
        case K::Compound:
            if (can_produce_in(p, p.list(n.list), text))
                return true;
            break;
        case K::If:
            if (can_produce_in(p, std::span(&n.then_node, 1), text) ||
                (n.else_node != kNone && can_produce_in(p, std::span(&n.else_node, 1), text)))
                return true;
            break;
        case K::Guard:
            if (can_produce_in(p, std::span(&n.then_node, 1), text))
                return true;
            break;
        case K::Call:
            if (n.call_last == text)
                return true;
            break;
        case K::Reply:
            if (n.reply_text == text)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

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
        std::vector<ModelValue> copy(values.begin(), values.end());
        assign_walk(p, list, names, copy, false);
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

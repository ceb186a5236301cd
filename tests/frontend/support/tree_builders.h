#pragma once
// Small builders of syntax trees for tests that do not go through the parser, and a one-line
// text form of statements and expressions for comparing lowered bodies.
#include "frontend/syntax/ast.h"

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace corvane::frontend::testing {

inline std::uint32_t g_line = 1;
// One parse session for every tree a test program builds by hand, so that their ids stay apart.
inline ParseIds g_parse_ids;

inline SrcLoc loc(std::uint32_t line = 0, std::uint32_t col = 1) {
    return SrcLoc{"models/test.tvn", line ? line : g_line++, col, std::nullopt};
}

inline CompoundName nm(std::initializer_list<std::string> segs) {
    CompoundName n;
    n.segments = segs;
    n.id = g_parse_ids.decls.next();
    n.loc = SrcLoc{"", g_line++, 1, std::nullopt};
    return n;
}

inline Expr name_e(std::initializer_list<std::string> segs) {
    return Expr{Expr::Name{nm(segs), loc()}};
}
inline Expr call_e(std::initializer_list<std::string> segs, std::vector<Expr> args = {}) {
    return Expr{Expr::Call{nm(segs), std::move(args), loc()}};
}
inline Expr bool_e(bool v) {
    return Expr{Expr::BoolLiteral{v}};
}
inline Expr int_e(std::int64_t v) {
    return Expr{Expr::IntLiteral{v}};
}
inline Expr bin(Expr l, BinaryOp op, Expr r) {
    return Expr{Expr::Binary{Box<Expr>(std::move(l)), op, Box<Expr>(std::move(r))}};
}
inline Expr not_e(Expr e) {
    return Expr{Expr::Unary{UnaryOp::Not, Box<Expr>(std::move(e))}};
}

inline Stmt mk(Stmt::Kind k) {
    Stmt s;
    s.loc = loc();
    s.kind = std::move(k);
    s.id = g_parse_ids.stmts.next();
    return s;
}
inline Stmt assign_s(std::initializer_list<std::string> target, Expr value) {
    return mk(Stmt::Assign{nm(target), std::move(value)});
}
inline Stmt call_s(std::initializer_list<std::string> callee, std::vector<Expr> args = {}) {
    return mk(Stmt::Call{nm(callee), std::move(args)});
}
inline VarDecl var_d(std::initializer_list<std::string> type, std::string name, Expr init) {
    VarDecl v;
    v.type = nm(type);
    v.loc = loc();
    v.init = std::move(init);
    v.name = std::move(name);
    v.id = g_parse_ids.decls.next();
    return v;
}
inline Stmt var_s(std::initializer_list<std::string> type, std::string name, Expr init) {
    return mk(var_d(type, std::move(name), std::move(init)));
}
inline Stmt block_s(std::vector<Stmt> stmts) {
    return mk(Stmt::Compound{StmtList(std::move(stmts))});
}
inline Stmt if_s(Expr cond, Stmt then_branch) {
    return mk(Stmt::If{std::move(cond), Box<Stmt>(std::move(then_branch)), std::nullopt});
}
inline Stmt if_else_s(Expr cond, Stmt then_branch, Stmt else_branch) {
    return mk(Stmt::If{std::move(cond), Box<Stmt>(std::move(then_branch)),
                       Box<Stmt>(std::move(else_branch))});
}
inline Stmt return_s(std::optional<Expr> e = std::nullopt) {
    return mk(Stmt::Return{std::move(e)});
}
inline Stmt reply_s(std::optional<Expr> e = std::nullopt) {
    return mk(Stmt::Reply{std::move(e)});
}
inline Stmt name_s(std::initializer_list<std::string> n) {
    return mk(Stmt::NameStmt{nm(n)});
}
inline GuardedBlock guard_b(Expr cond, Stmt body) {
    GuardedBlock g;
    g.loc = loc();
    g.cond = std::move(cond);
    g.body = Box<Stmt>(std::move(body));
    return g;
}
inline OnClause on_c(std::initializer_list<std::string> trigger, Stmt body) {
    OnClause on;
    on.loc = loc();
    Trigger t;
    t.loc = loc();
    t.name = nm(trigger);
    t.has_parens = true;
    on.triggers.push_back(std::move(t));
    on.body = Box<Stmt>(std::move(body));
    return on;
}

inline FunctionDecl fn_d(std::initializer_list<std::string> ret, std::string name,
                         std::vector<Stmt> body) {
    FunctionDecl f;
    f.return_type = nm(ret);
    f.loc = loc();
    f.body.kind = FunctionBody::Statements{StmtList(std::move(body))};
    f.name = std::move(name);
    f.id = g_parse_ids.decls.next();
    return f;
}
inline FunctionDecl fn_expr_d(std::initializer_list<std::string> ret, std::string name, Expr e) {
    FunctionDecl f = fn_d(ret, std::move(name), {});
    f.body.kind = std::move(e);
    return f;
}
inline Param param_d(std::initializer_list<std::string> type, std::string name) {
    Param p;
    p.loc = loc();
    p.type = nm(type);
    p.name = std::move(name);
    p.id = g_parse_ids.decls.next();
    return p;
}
inline EnumDecl enum_d(std::string name, std::initializer_list<std::string> members) {
    EnumDecl e;
    e.loc = loc();
    e.name = std::move(name);
    e.id = g_parse_ids.decls.next();
    for (const auto& m : members)
        e.members.push_back(EnumMember{loc(), m, g_parse_ids.decls.next()});
    return e;
}
inline SubintDecl subint_d(std::string name, std::int64_t low, std::int64_t high) {
    return SubintDecl{loc(), std::move(name), low, high, g_parse_ids.decls.next()};
}
inline ExternDecl extern_d(std::string name) {
    return ExternDecl{loc(), std::move(name), "$int$", g_parse_ids.decls.next()};
}
inline Event event_d(EventDirection dir, std::initializer_list<std::string> ret, std::string name,
                     std::vector<Param> params = {}) {
    Event e;
    e.loc = loc();
    e.direction = dir;
    e.return_type = nm(ret);
    e.name = std::move(name);
    e.params = std::move(params);
    e.id = g_parse_ids.decls.next();
    return e;
}
inline Port port_d(PortDirection dir, std::initializer_list<std::string> iface, std::string name) {
    Port p;
    p.loc = loc();
    p.direction = dir;
    p.interface = nm(iface);
    p.name = std::move(name);
    p.id = g_parse_ids.decls.next();
    return p;
}
inline InterfaceDecl iface_d(std::string name, std::vector<Event> events,
                             std::vector<TypeDecl> types = {},
                             std::optional<std::vector<BehaviorMember>> behavior = std::nullopt) {
    InterfaceDecl i;
    i.loc = loc();
    i.name = std::move(name);
    i.events = std::move(events);
    i.types = std::move(types);
    if (behavior)
        i.behavior = Behavior{loc(), loc(), std::move(*behavior)};
    i.id = g_parse_ids.decls.next();
    return i;
}
inline ComponentDecl comp_d(std::string name, std::vector<Port> ports,
                            std::vector<BehaviorMember> behavior) {
    ComponentDecl c;
    c.loc = loc();
    c.name = std::move(name);
    c.ports = std::move(ports);
    c.body.kind = Behavior{loc(), loc(), std::move(behavior)};
    c.id = g_parse_ids.decls.next();
    return c;
}
inline NamespaceDecl ns_d(std::initializer_list<std::string> segs, std::vector<Decl> decls) {
    NamespaceDecl n;
    n.name = nm(segs);
    n.decls = std::move(decls);
    return n;
}

// ---------------------------------------------------------------------------------------------
// One-line text of expressions and statements.

inline std::string join(std::span<const std::string> segs) {
    std::string out;
    for (std::size_t i = 0; i < segs.size(); ++i)
        out += (i ? "." : "") + segs[i];
    return out;
}

inline std::string text(const Expr& e) {
    if (const auto* b = get_if<Expr::BoolLiteral>(&e.kind))
        return b->value ? "true" : "false";
    if (const auto* i = get_if<Expr::IntLiteral>(&e.kind))
        return std::to_string(i->value);
    if (e.is<Expr::Otherwise>())
        return "otherwise";
    if (const auto* d = get_if<Expr::DollarLiteral>(&e.kind))
        return d->text;
    if (const auto* n = get_if<Expr::Name>(&e.kind))
        return join(n->name.segments);
    if (const auto* c = get_if<Expr::Call>(&e.kind)) {
        std::string out = join(c->callee.segments) + "(";
        for (std::size_t i = 0; i < c->args.size(); ++i)
            out += (i ? ", " : "") + text(c->args[i]);
        return out + ")";
    }
    if (const auto* u = get_if<Expr::Unary>(&e.kind))
        return std::string(unary_op_text(u->op)) + text(*u->operand);
    const auto& b = e.as<Expr::Binary>();
    return "(" + text(*b.left) + " " + binary_op_text(b.op) + " " + text(*b.right) + ")";
}

inline std::string text(const Stmt& s) {
    if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
        std::string out = "{";
        for (const Stmt& x : c->stmts)
            out += " " + text(x);
        return out + " }";
    }
    if (const auto* v = get_if<VarDecl>(&s.kind))
        return "var " + join(v->type.segments) + " " + v->name + " = " + text(v->init) + ";";
    if (const auto* a = get_if<Stmt::Assign>(&s.kind))
        return join(a->target.segments) + " = " + text(a->value) + ";";
    if (const auto* c = get_if<Stmt::Call>(&s.kind)) {
        std::string out = join(c->callee.segments) + "(";
        for (std::size_t i = 0; i < c->args.size(); ++i)
            out += (i ? ", " : "") + text(c->args[i]);
        return out + ");";
    }
    if (const auto* n = get_if<Stmt::NameStmt>(&s.kind))
        return join(n->name.segments) + ";";
    if (const auto* i = get_if<Stmt::If>(&s.kind)) {
        std::string out = "if (" + text(i->cond) + ") " + text(*i->then_branch);
        if (i->else_branch)
            out += " else " + text(**i->else_branch);
        return out;
    }
    if (const auto* o = get_if<OnClause>(&s.kind))
        return "on " + join(o->triggers.at(0).name.segments) + ": " + text(*o->body);
    if (const auto* g = get_if<GuardedBlock>(&s.kind))
        return "[" + text(g->cond) + "] " + text(*g->body);
    if (const auto* d = get_if<Stmt::Defer>(&s.kind))
        return "defer " + text(*d->body);
    if (const auto* r = get_if<Stmt::Return>(&s.kind))
        return r->value ? "return " + text(*r->value) + ";" : "return;";
    if (const auto* r = get_if<Stmt::Reply>(&s.kind))
        return r->value ? "reply(" + text(*r->value) + ");" : "reply();";
    if (const auto* b = get_if<Stmt::Blocking>(&s.kind))
        return "blocking " + text(*b->body);
    if (s.is<Stmt::Illegal>())
        return "illegal;";
    return ";";
}

inline std::vector<std::string> texts(std::span<const Stmt> stmts) {
    std::vector<std::string> out;
    for (const Stmt& s : stmts)
        out.push_back(text(s));
    return out;
}

} // namespace corvane::frontend::testing

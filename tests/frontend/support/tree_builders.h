/*
 * Trees are put together by nesting calls: expression builders feed statement builders, which get
 * their location and id in mk, and these feed the declaration builders. The text functions then
 * turn a tree back into a string that a test can compare. All builders draw on two shared
 * counters, g_line for source lines and g_parse_ids for ids, and nothing here resets them.
 * Arguments are built before the call that takes them, so a child has an earlier line than its
 * parent. Tests should compare such numbers with each other and not with fixed values.
 */
#pragma once
// Small builders of syntax trees for tests that do not go through the parser, and a one-line
// text form of statements and expressions for comparing lowered bodies.
#include "frontend/support/op_text.h"
#include "frontend/syntax/ast.h"

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace corvane::frontend::testing {

inline std::uint32_t g_line = 1;
// One parse session for every tree a test program builds by hand, so that their ids stay apart.
inline syntax::ParseIds g_parse_ids;

inline syntax::SrcLoc loc(std::uint32_t line = 0, std::uint32_t col = 1) {
    return syntax::SrcLoc{"models/test.tvn", line ? line : g_line++, col, std::nullopt};
}

// A name takes its id from the same counter as declarations and its line from the same counter as
// loc, but its file name is left empty.
inline syntax::CompoundName nm(std::initializer_list<std::string> segs) {
    syntax::CompoundName n;
    n.segments = segs;
    n.id = g_parse_ids.decls.next();
    n.loc = syntax::SrcLoc{"", g_line++, 1, std::nullopt};
    return n;
}

// Uses up two lines: braces evaluate from left to right, so the name gets the first and the
// expression the second.
inline syntax::Expr name_e(std::initializer_list<std::string> segs) {
    return syntax::Expr{syntax::Expr::Name{nm(segs), loc()}};
}
inline syntax::Expr call_e(std::initializer_list<std::string> segs,
                           std::vector<syntax::Expr> args = {}) {
    return syntax::Expr{syntax::Expr::Call{nm(segs), std::move(args), loc()}};
}
// Literals take neither a line nor an id, so adding one to a tree does not shift the numbers of
// what is built after it.
inline syntax::Expr bool_e(bool v) {
    return syntax::Expr{syntax::Expr::BoolLiteral{v}};
}
inline syntax::Expr int_e(std::int64_t v) {
    return syntax::Expr{syntax::Expr::IntLiteral{v}};
}
// Both operands are taken by value and moved into boxes that the new node owns. When both are
// built inside the call, C++ leaves open which is evaluated first, so a test must not rely on the
// left one having the lower line.
inline syntax::Expr bin(syntax::Expr l, syntax::BinaryOp op, syntax::Expr r) {
    return syntax::Expr{syntax::Expr::Binary{syntax::Box<syntax::Expr>(std::move(l)), op,
                                             syntax::Box<syntax::Expr>(std::move(r))}};
}
inline syntax::Expr not_e(syntax::Expr e) {
    return syntax::Expr{
        syntax::Expr::Unary{syntax::UnaryOp::Not, syntax::Box<syntax::Expr>(std::move(e))}};
}

inline syntax::Stmt mk(syntax::Stmt::Kind k) {
    syntax::Stmt s;
    s.loc = loc();
    s.kind = std::move(k);
    s.id = g_parse_ids.stmts.next();
    return s;
}
inline syntax::Stmt assign_s(std::initializer_list<std::string> target, syntax::Expr value) {
    return mk(syntax::Stmt::Assign{nm(target), std::move(value)});
}
inline syntax::Stmt call_s(std::initializer_list<std::string> callee,
                           std::vector<syntax::Expr> args = {}) {
    return mk(syntax::Stmt::Call{nm(callee), std::move(args)});
}
// The id comes from the declaration counter. The result is a bare VarDecl, which can serve as a
// behaviour member or be wrapped as a statement by var_s.
inline syntax::VarDecl var_d(std::initializer_list<std::string> type, std::string name,
                             syntax::Expr init) {
    syntax::VarDecl v;
    v.type = nm(type);
    v.loc = loc();
    v.init = std::move(init);
    v.name = std::move(name);
    v.id = g_parse_ids.decls.next();
    return v;
}
// A local variable carries two ids, the declaration's own and the statement's from mk, drawn from
// different counters.
inline syntax::Stmt var_s(std::initializer_list<std::string> type, std::string name,
                          syntax::Expr init) {
    return mk(var_d(type, std::move(name), std::move(init)));
}
// The list holds just the given statements, with no entry marker put in front. An empty vector
// gives a block that prints as `{ }`.
inline syntax::Stmt block_s(std::vector<syntax::Stmt> stmts) {
    return mk(syntax::Stmt::Compound{syntax::StmtList(std::move(stmts))});
}
inline syntax::Stmt if_s(syntax::Expr cond, syntax::Stmt then_branch) {
    return mk(syntax::Stmt::If{std::move(cond), syntax::Box<syntax::Stmt>(std::move(then_branch)),
                               std::nullopt});
}
inline syntax::Stmt if_else_s(syntax::Expr cond, syntax::Stmt then_branch,
                              syntax::Stmt else_branch) {
    return mk(syntax::Stmt::If{std::move(cond), syntax::Box<syntax::Stmt>(std::move(then_branch)),
                               syntax::Box<syntax::Stmt>(std::move(else_branch))});
}
inline syntax::Stmt return_s(std::optional<syntax::Expr> e = std::nullopt) {
    return mk(syntax::Stmt::Return{std::move(e)});
}
inline syntax::Stmt reply_s(std::optional<syntax::Expr> e = std::nullopt) {
    return mk(syntax::Stmt::Reply{std::move(e)});
}
// A bare name used as a statement, which prints as `f;`, where call_s without arguments prints
// `f();`.
inline syntax::Stmt name_s(std::initializer_list<std::string> n) {
    return mk(syntax::Stmt::NameStmt{nm(n)});
}
// Returns the block and not a statement, since a guard can stand in a behaviour as well as in a
// statement list; for the latter, pass it through mk. The was_otherwise flag is not touched here.
inline syntax::GuardedBlock guard_b(syntax::Expr cond, syntax::Stmt body) {
    syntax::GuardedBlock g;
    g.loc = loc();
    g.cond = std::move(cond);
    g.body = syntax::Box<syntax::Stmt>(std::move(body));
    return g;
}
// Builds a clause with a single trigger, marked as written with parentheses. The clause's own
// guard is not set; a test that needs one sets it on the result.
inline syntax::OnClause on_c(std::initializer_list<std::string> trigger, syntax::Stmt body) {
    syntax::OnClause on;
    on.loc = loc();
    syntax::Trigger t;
    t.loc = loc();
    t.name = nm(trigger);
    t.has_parens = true;
    on.triggers.push_back(std::move(t));
    on.body = syntax::Box<syntax::Stmt>(std::move(body));
    return on;
}

// The function has no parameters; a test adds them to the result, for example from param_d.
inline syntax::FunctionDecl fn_d(std::initializer_list<std::string> ret, std::string name,
                                 std::vector<syntax::Stmt> body) {
    syntax::FunctionDecl f;
    f.return_type = nm(ret);
    f.loc = loc();
    f.body.kind = syntax::FunctionBody::Statements{syntax::StmtList(std::move(body))};
    f.name = std::move(name);
    f.id = g_parse_ids.decls.next();
    return f;
}
inline syntax::FunctionDecl fn_expr_d(std::initializer_list<std::string> ret, std::string name,
                                      syntax::Expr e) {
    // fn_d fills in everything but the body, and its empty statement list is then replaced by the
    // expression. The function's id and lines are thus drawn once.
    syntax::FunctionDecl f = fn_d(ret, std::move(name), {});
    f.body.kind = std::move(e);
    return f;
}
inline syntax::Param param_d(std::initializer_list<std::string> type, std::string name) {
    syntax::Param p;
    p.loc = loc();
    p.type = nm(type);
    p.name = std::move(name);
    p.id = g_parse_ids.decls.next();
    return p;
}
inline syntax::EnumDecl enum_d(std::string name, std::initializer_list<std::string> members) {
    syntax::EnumDecl e;
    e.loc = loc();
    e.name = std::move(name);
    e.id = g_parse_ids.decls.next();
    // The enum has taken its id by now, so its members get later ones, in the order given.
    for (const auto& m : members)
        e.members.push_back(syntax::EnumMember{loc(), m, g_parse_ids.decls.next()});
    return e;
}
// The bounds are stored as given, with no check that low is at most high.
inline syntax::SubintDecl subint_d(std::string name, std::int64_t low, std::int64_t high) {
    return syntax::SubintDecl{loc(), std::move(name), low, high, g_parse_ids.decls.next()};
}
inline syntax::ExternDecl extern_d(std::string name) {
    return syntax::ExternDecl{loc(), std::move(name), "$int$", g_parse_ids.decls.next()};
}
inline syntax::Event event_d(syntax::EventDirection dir, std::initializer_list<std::string> ret,
                             std::string name, std::vector<syntax::Param> params = {}) {
    syntax::Event e;
    e.loc = loc();
    e.direction = dir;
    e.return_type = nm(ret);
    e.name = std::move(name);
    e.params = std::move(params);
    e.id = g_parse_ids.decls.next();
    return e;
}
inline syntax::Port port_d(syntax::PortDirection dir, std::initializer_list<std::string> iface,
                           std::string name) {
    syntax::Port p;
    p.loc = loc();
    p.direction = dir;
    p.interface = nm(iface);
    p.name = std::move(name);
    p.id = g_parse_ids.decls.next();
    return p;
}
inline syntax::InterfaceDecl
iface_d(std::string name, std::vector<syntax::Event> events,
        std::vector<syntax::TypeDecl> types = {},
        std::optional<std::vector<syntax::BehaviorMember>> behavior = std::nullopt) {
    syntax::InterfaceDecl i;
    i.loc = loc();
    i.name = std::move(name);
    i.events = std::move(events);
    i.types = std::move(types);
    // No value means an interface without a behaviour, while an empty vector gives a behaviour
    // without members. The two locations of the behaviour are separate calls, so they lie on
    // different lines.
    if (behavior)
        i.behavior = syntax::Behavior{loc(), loc(), std::move(*behavior)};
    i.id = g_parse_ids.decls.next();
    return i;
}
// The body is a behaviour even when the vector is empty; this builder makes no component without
// one.
inline syntax::ComponentDecl comp_d(std::string name, std::vector<syntax::Port> ports,
                                    std::vector<syntax::BehaviorMember> behavior) {
    syntax::ComponentDecl c;
    c.loc = loc();
    c.name = std::move(name);
    c.ports = std::move(ports);
    c.body.kind = syntax::Behavior{loc(), loc(), std::move(behavior)};
    c.id = g_parse_ids.decls.next();
    return c;
}
// The namespace itself gets no location or id here; its name has both.
inline syntax::NamespaceDecl ns_d(std::initializer_list<std::string> segs,
                                  std::vector<syntax::Decl> decls) {
    syntax::NamespaceDecl n;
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

// Binary expressions are parenthesised and unary operands are not, so negating `a` gives `!a` and
// negating `a && b` gives `!(a && b)`. Expected strings have to follow this form exactly.
inline std::string text(const syntax::Expr& e) {
    if (const auto* b = get_if<syntax::Expr::BoolLiteral>(&e.kind))
        return b->value ? "true" : "false";
    if (const auto* i = get_if<syntax::Expr::IntLiteral>(&e.kind))
        return std::to_string(i->value);
    if (e.is<syntax::Expr::Otherwise>())
        return "otherwise";
    if (const auto* d = get_if<syntax::Expr::DollarLiteral>(&e.kind))
        return d->text;
    if (const auto* n = get_if<syntax::Expr::Name>(&e.kind))
        return join(n->name.segments);
    if (const auto* c = get_if<syntax::Expr::Call>(&e.kind)) {
        std::string out = join(c->callee.segments) + "(";
        for (std::size_t i = 0; i < c->args.size(); ++i)
            out += (i ? ", " : "") + text(c->args[i]);
        return out + ")";
    }
    if (const auto* u = get_if<syntax::Expr::Unary>(&e.kind))
        return std::string(op_text(u->op)) + text(*u->operand);
    // Whatever matched no test above is taken to be a binary expression, so a new expression kind
    // needs its own branch before this line.
    const auto& b = e.as<syntax::Expr::Binary>();
    return "(" + text(*b.left) + " " + op_text(b.op) + " " + text(*b.right) + ")";
}

// Recurses into nested statements and uses the expression overload for conditions and values, so a
// whole body becomes one line, such as `{ f(); x = true; }`.
inline std::string text(const syntax::Stmt& s) {
    if (const auto* c = get_if<syntax::Stmt::Compound>(&s.kind)) {
        std::string out = "{";
        for (const syntax::Stmt& x : c->stmts)
            out += " " + text(x);
        return out + " }";
    }
    if (const auto* v = get_if<syntax::VarDecl>(&s.kind))
        return "var " + join(v->type.segments) + " " + v->name + " = " + text(v->init) + ";";
    if (const auto* a = get_if<syntax::Stmt::Assign>(&s.kind))
        return join(a->target.segments) + " = " + text(a->value) + ";";
    if (const auto* c = get_if<syntax::Stmt::Call>(&s.kind)) {
        std::string out = join(c->callee.segments) + "(";
        for (std::size_t i = 0; i < c->args.size(); ++i)
            out += (i ? ", " : "") + text(c->args[i]);
        return out + ");";
    }
    if (const auto* n = get_if<syntax::Stmt::NameStmt>(&s.kind))
        return join(n->name.segments) + ";";
    if (const auto* i = get_if<syntax::Stmt::If>(&s.kind)) {
        std::string out = "if (" + text(i->cond) + ") " + text(*i->then_branch);
        // The first star opens the optional, the second the box inside it.
        if (i->else_branch)
            out += " else " + text(**i->else_branch);
        return out;
    }
    // Prints the first trigger's name without parentheses; further triggers and the clause's guard
    // do not appear. A clause without triggers makes `at` throw.
    if (const auto* o = get_if<syntax::OnClause>(&s.kind))
        return "on " + join(o->triggers.at(0).name.segments) + ": " + text(*o->body);
    if (const auto* g = get_if<syntax::GuardedBlock>(&s.kind))
        return "[" + text(g->cond) + "] " + text(*g->body);
    if (const auto* d = get_if<syntax::Stmt::Defer>(&s.kind))
        return "defer " + text(*d->body);
    if (const auto* r = get_if<syntax::Stmt::Return>(&s.kind))
        return r->value ? "return " + text(*r->value) + ";" : "return;";
    if (const auto* r = get_if<syntax::Stmt::Reply>(&s.kind))
        return r->value ? "reply(" + text(*r->value) + ");" : "reply();";
    if (const auto* b = get_if<syntax::Stmt::Blocking>(&s.kind))
        return "blocking " + text(*b->body);
    if (s.is<syntax::Stmt::Illegal>())
        return "illegal;";
    // Kinds without a branch, empty statements among them, end up here. An entry marker therefore
    // shows in the text as a lone `;`.
    return ";";
}

// Gives one string per statement of the list itself, with nested statements inside their parent's
// string. Entry markers count too, so positions match those in the list.
inline std::vector<std::string> texts(std::span<const syntax::Stmt> stmts) {
    std::vector<std::string> out;
    for (const syntax::Stmt& s : stmts)
        out.push_back(text(s));
    return out;
}

} // namespace corvane::frontend::testing

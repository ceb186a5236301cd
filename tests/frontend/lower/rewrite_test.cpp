// The normalising rewrites: extern type erasure, `otherwise` guards, bare names into calls.
#include "frontend/lower/normalize.h"
#include "frontend/syntax/parser.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace corvane::frontend {
namespace {

File parse(const std::string& text) {
    ParseResult r = parse_model(text, "m.tvn");
    EXPECT_TRUE(r.ok) << r.error;
    return std::move(r.file);
}

std::string show(const Expr& e) {
    return visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Expr::BoolLiteral>)
                return x.value ? "true" : "false";
            else if constexpr (std::is_same_v<T, Expr::IntLiteral>)
                return std::to_string(x.value);
            else if constexpr (std::is_same_v<T, Expr::Otherwise>)
                return "otherwise";
            else if constexpr (std::is_same_v<T, Expr::Name>) {
                std::string s;
                for (const auto& seg : x.name.segments)
                    s += (s.empty() ? "" : ".") + seg;
                return s;
            } else if constexpr (std::is_same_v<T, Expr::Unary>)
                return std::string(unary_op_text(x.op)) + "(" + show(*x.operand) + ")";
            else if constexpr (std::is_same_v<T, Expr::Binary>)
                return "(" + show(*x.left) + " " + binary_op_text(x.op) + " " + show(*x.right) +
                       ")";
            else
                return "?";
        },
        e.kind);
}

Behavior& behavior_of(File& f, std::size_t i) {
    auto& d = f.decls.at(i);
    if (auto* c = std::get_if<ComponentDecl>(&d.kind))
        return std::get<Behavior>(c->body.kind);
    return *std::get<InterfaceDecl>(d.kind).behavior;
}

void rewrite(File& f) {
    for (Decl& d : f.decls)
        rewrite_bare_event_calls(d);
    for (Decl& d : f.decls)
        resolve_otherwise_guards(d);
}

// The guard texts of the guarded and `on` members of a behaviour, in member order.
std::vector<std::string> member_guards(Behavior& b) {
    std::vector<std::string> out;
    for (const BehaviorMember& m : b.members) {
        if (const auto* g = std::get_if<GuardedBlock>(&m.kind))
            out.push_back(show(g->cond) + (g->was_otherwise ? " [was otherwise]" : ""));
        else if (const auto* on = std::get_if<OnClause>(&m.kind))
            out.push_back("on " + (on->guard ? show(*on->guard) : std::string("-")));
    }
    return out;
}

std::span<const Stmt> body_list(const Stmt& s) {
    return s.as<Stmt::Compound>().stmts.get();
}

TEST(OtherwiseGuards, MemberListsGetTheNegatedDisjunctionOfTheirSiblings) {
    struct Case {
        const char* members;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"[a] x = 1; [b] x = 2; [otherwise] x = 3;", {"a", "b", "!((a || b)) [was otherwise]"}},
        {"[otherwise] x = 3;", {"true [was otherwise]"}},
        {"[a] x = 1; [otherwise] on p.e(): x = 2; [b] x = 3;", {"a", "on !((a || b))", "b"}},
        // Two otherwise guards get the same condition, built only from the other siblings.
        {"[otherwise] x = 1; [a] x = 2; [otherwise] x = 3;",
         {"!(a) [was otherwise]", "a", "!(a) [was otherwise]"}},
        // Only a whole `otherwise` is replaced; a negated one is an ordinary sibling.
        {"[!otherwise] x = 1; [otherwise] x = 2;",
         {"!(otherwise)", "!(!(otherwise)) [was otherwise]"}},
    };
    for (const Case& c : cases) {
        File f = parse(std::string("component C { provides I p; behaviour { bool a = true; "
                                   "bool b = false; subint X { 0..3 }; X x = 0; ") +
                       c.members + " } }");
        rewrite(f);
        EXPECT_EQ(member_guards(behavior_of(f, 0)), c.want) << c.members;
    }
}

TEST(OtherwiseGuards, NestedListsUseTheirOwnSiblings) {
    File f = parse("component C { provides I p; behaviour { bool a = true; bool b = true;\n"
                   "  [a] on p.e(): { [b] f(); [otherwise] g(); { [a] f(); [otherwise] g(); } }\n"
                   "  void h() { [b] f(); [otherwise] g(); }\n"
                   "} }\n"
                   "void k(bool x) { [x] f(); if (x) [otherwise] g(); }\n");
    rewrite(f);
    Behavior& b = behavior_of(f, 0);
    const OnClause& on = std::get<OnClause>(b.members[2].kind);
    const auto& list = body_list(*on.body);
    // Skip the entry marker the builder may have put first.
    std::vector<const Stmt*> stmts;
    for (const Stmt& s : list)
        if (!s.is<Stmt::Empty>())
            stmts.push_back(&s);
    ASSERT_EQ(stmts.size(), 3u);
    EXPECT_EQ(show(stmts[1]->as<GuardedBlock>().cond), "!(b)");
    EXPECT_TRUE(stmts[1]->as<GuardedBlock>().was_otherwise);
    std::vector<std::string> inner;
    for (const Stmt& s : body_list(*stmts[2]))
        if (s.is<GuardedBlock>())
            inner.push_back(show(s.as<GuardedBlock>().cond));
    EXPECT_EQ(inner, (std::vector<std::string>{"a", "!(a)"}));

    // A member function's body is a list of its own.
    const auto& h = std::get<FunctionDecl>(b.members[3].kind);
    std::vector<std::string> in_h;
    for (const Stmt& s : std::get<FunctionBody::Statements>(h.body.kind).stmts)
        if (s.is<GuardedBlock>())
            in_h.push_back(show(s.as<GuardedBlock>().cond));
    EXPECT_EQ(in_h, (std::vector<std::string>{"b", "!(b)"}));

    // In a global function the guard that is the whole branch of an `if` is no list element and
    // stays `otherwise`.
    const auto& k = std::get<FunctionDecl>(f.decls[1].kind);
    for (const Stmt& s : std::get<FunctionBody::Statements>(k.body.kind).stmts)
        if (s.is<Stmt::If>()) {
            EXPECT_EQ(show(s.as<Stmt::If>().then_branch->as<GuardedBlock>().cond), "otherwise");
        }
}

TEST(OtherwiseGuards, EarlierCopiesOfTheTreeKeepTheirLists) {
    File f = parse("void k(bool x) { [x] f(); [otherwise] { [x] f(); [otherwise] g; } }\n");
    File copy = f; // shares every statement list with `f`
    rewrite(f);
    const auto& before = std::get<FunctionDecl>(copy.decls[0].kind);
    const auto& after = std::get<FunctionDecl>(f.decls[0].kind);
    const auto& old_list = std::get<FunctionBody::Statements>(before.body.kind).stmts;
    const auto& new_list = std::get<FunctionBody::Statements>(after.body.kind).stmts;
    EXPECT_FALSE(old_list.shares_with(new_list));
    const Stmt& old_guard = old_list.get().back();
    const Stmt& new_guard = new_list.get().back();
    EXPECT_EQ(show(old_guard.as<GuardedBlock>().cond), "otherwise");
    EXPECT_EQ(show(new_guard.as<GuardedBlock>().cond), "!(x)");
    // The nested list too: the copy still holds the bare name and the otherwise guard.
    const Stmt& old_inner = body_list(*old_guard.as<GuardedBlock>().body).back();
    const Stmt& new_inner = body_list(*new_guard.as<GuardedBlock>().body).back();
    EXPECT_EQ(show(old_inner.as<GuardedBlock>().cond), "otherwise");
    EXPECT_TRUE(old_inner.as<GuardedBlock>().body->is<Stmt::NameStmt>());
    EXPECT_EQ(show(new_inner.as<GuardedBlock>().cond), "!(x)");
    EXPECT_TRUE(new_inner.as<GuardedBlock>().body->is<Stmt::Call>());
}

TEST(BareNames, BecomeCallsKeepingIdAndLocation) {
    File f = parse("component C { provides I p; behaviour {\n on p.e(): { f; g(); } } }\n");
    const OnClause& before = std::get<OnClause>(behavior_of(f, 0).members[0].kind);
    const std::span<const Stmt> old_list = body_list(*before.body);
    const std::vector<Stmt> old_stmts(old_list.begin(), old_list.end());
    rewrite(f);
    const OnClause& on = std::get<OnClause>(behavior_of(f, 0).members[0].kind);
    const auto& list = body_list(*on.body);
    ASSERT_EQ(list.size(), old_stmts.size());
    bool saw_bare = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].is<Stmt::NameStmt>());
        if (!old_stmts[i].is<Stmt::NameStmt>())
            continue;
        saw_bare = true;
        const auto& call = list[i].as<Stmt::Call>();
        EXPECT_EQ(call.callee.segments, std::vector<std::string>{"f"});
        EXPECT_TRUE(call.args.empty());
        EXPECT_EQ(list[i].id, old_stmts[i].id);
        EXPECT_EQ(list[i].loc, old_stmts[i].loc);
        EXPECT_EQ(call.callee.id, old_stmts[i].as<Stmt::NameStmt>().name.id);
    }
    EXPECT_TRUE(saw_bare);
}

// ---- extern type erasure ----

struct Erased {
    std::string type;
    bool flag;
    bool operator==(const Erased&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Erased& e) {
    return os << e.type << (e.flag ? "*" : "");
}
Erased erased(const CompoundName& n, bool flag) {
    std::string s;
    for (const auto& seg : n.segments)
        s += (s.empty() ? "" : ".") + seg;
    return {s, flag};
}

TEST(ExternErasure, TypesNamingExternsBecomeVoidUnlessShadowed) {
    File f = parse("extern X $int$;\n"
                   "namespace N { extern Y $int$; }\n"
                   "interface I { extern T $t$; in X e(X a, bool b); in T t(N.Y y, Y z); }\n"
                   "interface J { enum X { A }; in X e(I.T t); behaviour { enum Y { B }; } }\n"
                   "component C { provides I p; behaviour { enum Y { B }; X x; Y y; T t;\n"
                   "  X f(X a, Y b) = a; } }\n"
                   "X g(X a) = a;\n");
    normalize_file(f);
    const auto& i = std::get<InterfaceDecl>(f.decls[2].kind);
    EXPECT_EQ(erased(i.events[0].return_type, i.events[0].return_type_replaced),
              (Erased{"void", true}));
    EXPECT_EQ(erased(i.events[0].params[0].type, i.events[0].params[0].type_replaced),
              (Erased{"void", true}));
    EXPECT_EQ(erased(i.events[0].params[1].type, i.events[0].params[1].type_replaced),
              (Erased{"bool", false}));
    // A local extern, a namespaced one by its qualified and by its bare name.
    EXPECT_EQ(erased(i.events[1].return_type, false).type, "void");
    EXPECT_EQ(erased(i.events[1].params[0].type, false).type, "void");
    EXPECT_EQ(erased(i.events[1].params[1].type, false).type, "void");
    EXPECT_FALSE(i.events[0].return_type.loc.has_value());

    // J's own enum X shields the global extern; I.T is erased anywhere.
    const auto& j = std::get<InterfaceDecl>(f.decls[3].kind);
    EXPECT_EQ(erased(j.events[0].return_type, j.events[0].return_type_replaced),
              (Erased{"X", false}));
    EXPECT_EQ(erased(j.events[0].params[0].type, j.events[0].params[0].type_replaced),
              (Erased{"void", true}));

    // In the component, the behaviour's enum Y shields N's extern Y; a plain T is no extern here.
    const auto& members = behavior_of(f, 4).members;
    std::vector<Erased> vars;
    for (const BehaviorMember& m : members)
        if (const auto* v = std::get_if<VarDecl>(&m.kind))
            vars.push_back(erased(v->type, v->type_replaced));
    EXPECT_EQ(vars, (std::vector<Erased>{{"void", true}, {"Y", false}, {"T", false}}));
    const auto& fn = std::get<FunctionDecl>(members.back().kind);
    EXPECT_EQ(erased(fn.return_type, fn.return_type_replaced), (Erased{"void", true}));
    EXPECT_EQ(erased(fn.params[0].type, fn.params[0].type_replaced), (Erased{"void", true}));
    EXPECT_EQ(erased(fn.params[1].type, fn.params[1].type_replaced), (Erased{"Y", false}));

    // A global function keeps its extern types.
    const auto& g = std::get<FunctionDecl>(f.decls[5].kind);
    EXPECT_EQ(erased(g.return_type, g.return_type_replaced), (Erased{"X", false}));
    EXPECT_EQ(erased(g.params[0].type, g.params[0].type_replaced), (Erased{"X", false}));
}

TEST(ExternErasure, ModelWithoutExternsIsUnchanged) {
    File f = parse("interface I { in void e(T a); }\n"
                   "component C { provides I p; behaviour { T x; } }\n");
    normalize_file(f);
    const auto& i = std::get<InterfaceDecl>(f.decls[0].kind);
    EXPECT_EQ(i.events[0].return_type.segments, std::vector<std::string>{"void"});
    EXPECT_FALSE(i.events[0].return_type_replaced);
    EXPECT_TRUE(i.events[0].return_type.loc.has_value());
    EXPECT_EQ(i.events[0].params[0].type.segments, std::vector<std::string>{"T"});
}

} // namespace
} // namespace corvane::frontend

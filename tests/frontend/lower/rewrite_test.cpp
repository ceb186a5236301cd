// The normalising rewrites: extern type erasure, `otherwise` guards, bare names into calls.
#include "frontend/lower/normalize.h"
#include "frontend/support/op_text.h"
#include "frontend/syntax/parser.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace corvane::frontend {
namespace {

// A grammar error is recorded with the parser's message but does not stop the test, because an
// ASSERT cannot be used in a function that returns a value. The caller goes on with whatever file
// the result holds.
syntax::File parse(const std::string& text) {
    syntax::ParseResult r = syntax::parse_model(text, "m.tvn");
    EXPECT_TRUE(r.ok) << r.error;
    // The file is a member of a local, so a plain return would copy it; the move avoids that.
    return std::move(r.file);
}

// Prints an expression recursively, with parentheses around each binary expression and around each
// unary operand, so that grouping shows in the text. Negating `a || b` therefore gives `!((a ||
// b))`, with two pairs, and negating `a` gives `!(a)`. Kinds without a branch print as `?`.
std::string show(const syntax::Expr& e) {
    return visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // The tests must be `if constexpr`: the lambda is instantiated once per alternative,
            // and a branch that reads fields of another alternative would not compile if it were
            // not discarded.
            if constexpr (std::is_same_v<T, syntax::Expr::BoolLiteral>)
                return x.value ? "true" : "false";
            else if constexpr (std::is_same_v<T, syntax::Expr::IntLiteral>)
                return std::to_string(x.value);
            else if constexpr (std::is_same_v<T, syntax::Expr::Otherwise>)
                return "otherwise";
            else if constexpr (std::is_same_v<T, syntax::Expr::Name>) {
                std::string s;
                for (const auto& seg : x.name.segments)
                    s += (s.empty() ? "" : ".") + seg;
                return s;
            } else if constexpr (std::is_same_v<T, syntax::Expr::Unary>)
                return std::string(frontend::testing::op_text(x.op)) + "(" + show(*x.operand) + ")";
            else if constexpr (std::is_same_v<T, syntax::Expr::Binary>)
                return "(" + show(*x.left) + " " + frontend::testing::op_text(x.op) + " " +
                       show(*x.right) + ")";
            else
                return "?";
        },
        e.kind);
}

// The index counts top-level declarations, and `at` throws when it is out of range. The
// declaration must be a component whose body is a behaviour, or an interface that has one. The
// result refers into the file, so it lives no longer than that tree.
syntax::Behavior& behavior_of(syntax::File& f, std::size_t i) {
    auto& d = f.decls.at(i);
    if (auto* c = std::get_if<syntax::ComponentDecl>(&d.kind))
        return std::get<syntax::Behavior>(c->body.kind);
    return *std::get<syntax::InterfaceDecl>(d.kind).behavior;
}

// Runs two passes in place: bare names become calls throughout the file, then the guards are
// resolved. Types are not erased here, which is why the extern tests further down call
// normalize_file instead.
void rewrite(syntax::File& f) {
    for (syntax::Decl& d : f.decls)
        lower::rewrite_bare_event_calls(d);
    for (syntax::Decl& d : f.decls)
        lower::resolve_otherwise_guards(d);
}

// The guard texts of the guarded and `on` members of a behaviour, in member order.
std::vector<std::string> member_guards(syntax::Behavior& b) {
    std::vector<std::string> out;
    // Variables, types and functions are skipped, so the expected lists need not mention the
    // declarations a model starts with. An `on` clause without a guard gives `on -`.
    for (const syntax::BehaviorMember& m : b.members) {
        if (const auto* g = std::get_if<syntax::GuardedBlock>(&m.kind))
            out.push_back(show(g->cond) + (g->was_otherwise ? " [was otherwise]" : ""));
        else if (const auto* on = std::get_if<syntax::OnClause>(&m.kind))
            out.push_back("on " + (on->guard ? show(*on->guard) : std::string("-")));
    }
    return out;
}

// The statement must be a compound. The span owns nothing, so it must not be used once a rewrite
// may have replaced the list behind it.
std::span<const syntax::Stmt> body_list(const syntax::Stmt& s) {
    return s.as<syntax::Stmt::Compound>().stmts.get();
}

TEST(OtherwiseGuards, MemberListsGetTheNegatedDisjunctionOfTheirSiblings) {
    struct Case {
        const char* members;
        std::vector<std::string> want;
    };
    // Siblings count wherever they stand: in the third row `b` follows the otherwise guard and is
    // still part of its condition. That row also shows that a guard written before `on` ends up in
    // the clause itself, so it prints with `on`. With no siblings at all, as in the second row,
    // the condition is plain `true`.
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
        // The prelude declares the names that the rows use. None of its members is guarded, so it
        // adds nothing to the list that member_guards returns.
        syntax::File f = parse(std::string("component C { provides I p; behaviour { bool a = true; "
                                           "bool b = false; subint X { 0..3 }; X x = 0; ") +
                               c.members + " } }");
        rewrite(f);
        EXPECT_EQ(member_guards(behavior_of(f, 0)), c.want) << c.members;
    }
}

TEST(OtherwiseGuards, NestedListsUseTheirOwnSiblings) {
    // The guards `a` and `b` appear at different depths on purpose: a condition that picked up a
    // guard from an enclosing or inner list would print a longer disjunction than the ones
    // expected below.
    syntax::File f =
        parse("component C { provides I p; behaviour { bool a = true; bool b = true;\n"
              "  [a] on p.e(): { [b] f(); [otherwise] g(); { [a] f(); [otherwise] g(); } }\n"
              "  void h() { [b] f(); [otherwise] g(); }\n"
              "} }\n"
              "void k(bool x) { [x] f(); if (x) [otherwise] g(); }\n");
    rewrite(f);
    syntax::Behavior& b = behavior_of(f, 0);
    // Members 0 and 1 are the two variables, so the `on` clause is member 2 and `h` is member 3.
    const syntax::OnClause& on = std::get<syntax::OnClause>(b.members[2].kind);
    const auto& list = body_list(*on.body);
    // Skip the entry marker the builder may have put first.
    std::vector<const syntax::Stmt*> stmts;
    for (const syntax::Stmt& s : list)
        if (!s.is<syntax::Stmt::Empty>())
            stmts.push_back(&s);
    // The two guards and the nested block are left. This is an ASSERT because the lines below
    // index the vector.
    ASSERT_EQ(stmts.size(), 3u);
    EXPECT_EQ(show(stmts[1]->as<syntax::GuardedBlock>().cond), "!(b)");
    EXPECT_TRUE(stmts[1]->as<syntax::GuardedBlock>().was_otherwise);
    std::vector<std::string> inner;
    for (const syntax::Stmt& s : body_list(*stmts[2]))
        if (s.is<syntax::GuardedBlock>())
            inner.push_back(show(s.as<syntax::GuardedBlock>().cond));
    // The inner block has `a` as its sole ordinary guard. The `b` of the list around it does not
    // enter, so the result is `!(a)` and not a disjunction of both.
    EXPECT_EQ(inner, (std::vector<std::string>{"a", "!(a)"}));

    // A member function's body is a list of its own.
    const auto& h = std::get<syntax::FunctionDecl>(b.members[3].kind);
    std::vector<std::string> in_h;
    for (const syntax::Stmt& s : std::get<syntax::FunctionBody::Statements>(h.body.kind).stmts)
        if (s.is<syntax::GuardedBlock>())
            in_h.push_back(show(s.as<syntax::GuardedBlock>().cond));
    EXPECT_EQ(in_h, (std::vector<std::string>{"b", "!(b)"}));

    // In a global function the guard that is the whole branch of an `if` is no list element and
    // stays `otherwise`.
    const auto& k = std::get<syntax::FunctionDecl>(f.decls[1].kind);
    for (const syntax::Stmt& s : std::get<syntax::FunctionBody::Statements>(k.body.kind).stmts)
        if (s.is<syntax::Stmt::If>()) {
            EXPECT_EQ(show(s.as<syntax::Stmt::If>().then_branch->as<syntax::GuardedBlock>().cond),
                      "otherwise");
        }
}

TEST(OtherwiseGuards, EarlierCopiesOfTheTreeKeepTheirLists) {
    // The otherwise guard holds a block with an otherwise guard of its own, whose body is the bare
    // name `g`. One text thus covers both passes and two levels of nesting.
    syntax::File f = parse("void k(bool x) { [x] f(); [otherwise] { [x] f(); [otherwise] g; } }\n");
    syntax::File copy = f; // shares every statement list with `f`
    rewrite(f);
    const auto& before = std::get<syntax::FunctionDecl>(copy.decls[0].kind);
    const auto& after = std::get<syntax::FunctionDecl>(f.decls[0].kind);
    const auto& old_list = std::get<syntax::FunctionBody::Statements>(before.body.kind).stmts;
    const auto& new_list = std::get<syntax::FunctionBody::Statements>(after.body.kind).stmts;
    // Copying a file shares its statement lists, so a pass that wrote through the shared list
    // would change `copy` as well. Separate lists after the rewrite show that `f` got its own
    // before it was changed.
    EXPECT_FALSE(old_list.shares_with(new_list));
    // The otherwise guard is the last statement, so `back` finds it whether or not an entry marker
    // stands first.
    const syntax::Stmt& old_guard = old_list.get().back();
    const syntax::Stmt& new_guard = new_list.get().back();
    EXPECT_EQ(show(old_guard.as<syntax::GuardedBlock>().cond), "otherwise");
    EXPECT_EQ(show(new_guard.as<syntax::GuardedBlock>().cond), "!(x)");
    // The nested list too: the copy still holds the bare name and the otherwise guard.
    const syntax::Stmt& old_inner = body_list(*old_guard.as<syntax::GuardedBlock>().body).back();
    const syntax::Stmt& new_inner = body_list(*new_guard.as<syntax::GuardedBlock>().body).back();
    EXPECT_EQ(show(old_inner.as<syntax::GuardedBlock>().cond), "otherwise");
    EXPECT_TRUE(old_inner.as<syntax::GuardedBlock>().body->is<syntax::Stmt::NameStmt>());
    EXPECT_EQ(show(new_inner.as<syntax::GuardedBlock>().cond), "!(x)");
    EXPECT_TRUE(new_inner.as<syntax::GuardedBlock>().body->is<syntax::Stmt::Call>());
}

TEST(BareNames, BecomeCallsKeepingIdAndLocation) {
    syntax::File f = parse("component C { provides I p; behaviour {\n on p.e(): { f; g(); } } }\n");
    const syntax::OnClause& before = std::get<syntax::OnClause>(behavior_of(f, 0).members[0].kind);
    const std::span<const syntax::Stmt> old_list = body_list(*before.body);
    // The statements are copied out before the rewrite, since afterwards the span may point into a
    // list that is gone. The loop below compares against these copies.
    const std::vector<syntax::Stmt> old_stmts(old_list.begin(), old_list.end());
    rewrite(f);
    const syntax::OnClause& on = std::get<syntax::OnClause>(behavior_of(f, 0).members[0].kind);
    const auto& list = body_list(*on.body);
    // The rewrite replaces statements one for one, which is what allows old and new to be compared
    // by index.
    ASSERT_EQ(list.size(), old_stmts.size());
    bool saw_bare = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].is<syntax::Stmt::NameStmt>());
        // `g()` was a call from the start, and an entry marker is no bare name either, so neither
        // has anything to compare.
        if (!old_stmts[i].is<syntax::Stmt::NameStmt>())
            continue;
        saw_bare = true;
        const auto& call = list[i].as<syntax::Stmt::Call>();
        EXPECT_EQ(call.callee.segments, std::vector<std::string>{"f"});
        EXPECT_TRUE(call.args.empty());
        EXPECT_EQ(list[i].id, old_stmts[i].id);
        EXPECT_EQ(list[i].loc, old_stmts[i].loc);
        // The name inside the statement has an id of its own, apart from the statement's, and it
        // carries over to the callee.
        EXPECT_EQ(call.callee.id, old_stmts[i].as<syntax::Stmt::NameStmt>().name.id);
    }
    // Without this check the test would also pass if the parser had produced no bare name and the
    // loop had compared nothing.
    EXPECT_TRUE(saw_bare);
}

// ---- extern type erasure ----

struct Erased {
    // A type's text together with its replaced flag, so that one comparison covers both. The flag
    // tells an erased type from a `void` that was written in the source.
    std::string type;
    bool flag;
    bool operator==(const Erased&) const = default;
};
// Lets a failed expectation print readable values. The star marks a replaced type, so `void*` here
// means an erased `void`, not a pointer.
std::ostream& operator<<(std::ostream& os, const Erased& e) {
    return os << e.type << (e.flag ? "*" : "");
}
Erased erased(const syntax::CompoundName& n, bool flag) {
    std::string s;
    for (const auto& seg : n.segments)
        s += (s.empty() ? "" : ".") + seg;
    return {s, flag};
}

TEST(ExternErasure, TypesNamingExternsBecomeVoidUnlessShadowed) {
    // Declarations by index: 0 is extern X, 1 namespace N, 2 interface I, 3 interface J, 4
    // component C and 5 the global function g.
    syntax::File f =
        parse("extern X $int$;\n"
              "namespace N { extern Y $int$; }\n"
              "interface I { extern T $t$; in X e(X a, bool b); in T t(N.Y y, Y z); }\n"
              "interface J { enum X { A }; in X e(I.T t); behaviour { enum Y { B }; } }\n"
              "component C { provides I p; behaviour { enum Y { B }; X x; Y y; T t;\n"
              "  X f(X a, Y b) = a; } }\n"
              "X g(X a) = a;\n");
    lower::normalize_file(f);
    const auto& i = std::get<syntax::InterfaceDecl>(f.decls[2].kind);
    EXPECT_EQ(erased(i.events[0].return_type, i.events[0].return_type_replaced),
              (Erased{"void", true}));
    EXPECT_EQ(erased(i.events[0].params[0].type, i.events[0].params[0].type_replaced),
              (Erased{"void", true}));
    EXPECT_EQ(erased(i.events[0].params[1].type, i.events[0].params[1].type_replaced),
              (Erased{"bool", false}));
    // A local extern, a namespaced one by its qualified and by its bare name.
    EXPECT_EQ(erased(i.events[1].return_type, false).type, "void");
    // These lines compare the text alone, so the flag passed in is a fixed `false`.
    EXPECT_EQ(erased(i.events[1].params[0].type, false).type, "void");
    EXPECT_EQ(erased(i.events[1].params[1].type, false).type, "void");
    // An erased type has no source location. The test below shows the contrast: a `void` written
    // in the model keeps its own.
    EXPECT_FALSE(i.events[0].return_type.loc.has_value());

    // J's own enum X shields the global extern; I.T is erased anywhere.
    const auto& j = std::get<syntax::InterfaceDecl>(f.decls[3].kind);
    EXPECT_EQ(erased(j.events[0].return_type, j.events[0].return_type_replaced),
              (Erased{"X", false}));
    EXPECT_EQ(erased(j.events[0].params[0].type, j.events[0].params[0].type_replaced),
              (Erased{"void", true}));

    // In the component, the behaviour's enum Y shields N's extern Y; a plain T is no extern here.
    const auto& members = behavior_of(f, 4).members;
    std::vector<Erased> vars;
    for (const syntax::BehaviorMember& m : members)
        if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind))
            vars.push_back(erased(v->type, v->type_replaced));
    EXPECT_EQ(vars, (std::vector<Erased>{{"void", true}, {"Y", false}, {"T", false}}));
    // The function is written last in the behaviour, after the enum and the three variables.
    const auto& fn = std::get<syntax::FunctionDecl>(members.back().kind);
    EXPECT_EQ(erased(fn.return_type, fn.return_type_replaced), (Erased{"void", true}));
    EXPECT_EQ(erased(fn.params[0].type, fn.params[0].type_replaced), (Erased{"void", true}));
    EXPECT_EQ(erased(fn.params[1].type, fn.params[1].type_replaced), (Erased{"Y", false}));

    // A global function keeps its extern types.
    const auto& g = std::get<syntax::FunctionDecl>(f.decls[5].kind);
    EXPECT_EQ(erased(g.return_type, g.return_type_replaced), (Erased{"X", false}));
    EXPECT_EQ(erased(g.params[0].type, g.params[0].type_replaced), (Erased{"X", false}));
}

TEST(ExternErasure, ModelWithoutExternsIsUnchanged) {
    syntax::File f = parse("interface I { in void e(T a); }\n"
                           "component C { provides I p; behaviour { T x; } }\n");
    // `T` is not declared anywhere in this model. An unknown type name is not taken for an extern
    // and must come through as written.
    lower::normalize_file(f);
    const auto& i = std::get<syntax::InterfaceDecl>(f.decls[0].kind);
    EXPECT_EQ(i.events[0].return_type.segments, std::vector<std::string>{"void"});
    EXPECT_FALSE(i.events[0].return_type_replaced);
    EXPECT_TRUE(i.events[0].return_type.loc.has_value());
    EXPECT_EQ(i.events[0].params[0].type.segments, std::vector<std::string>{"T"});
}

} // namespace
} // namespace corvane::frontend

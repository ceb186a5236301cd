// The shared descent of statements and expressions: every statement and every expression of a
// tree is reached once, in source order, and the writing form leaves other holders of a list
// untouched.
#include "frontend/syntax/parser.h"
#include "frontend/syntax/traverse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::frontend {
namespace {

Stmt parse_stmt_body(const std::string& body) {
    ParseResult r = parse_model("void f(bool x) {\n" + body + "\n}\n", "t.tvn");
    EXPECT_TRUE(r.ok) << r.error;
    const auto& fn = std::get<FunctionDecl>(r.file.decls.at(0).kind);
    Stmt s;
    s.kind = Stmt::Compound{std::get<FunctionBody::Statements>(fn.body.kind).stmts};
    return s;
}

// Names and literals in walk order: the leaves of the expressions show the order.
std::vector<std::string> expression_leaves(const Stmt& s) {
    std::vector<std::string> out;
    walk_stmt_exprs(s, [&](const Expr& e) {
        if (const auto* n = get_if<Expr::Name>(&e.kind))
            out.push_back(n->name.segments.back());
        else if (const auto* c = get_if<Expr::Call>(&e.kind))
            out.push_back(c->callee.segments.back() + "()");
        else if (const auto* i = get_if<Expr::IntLiteral>(&e.kind))
            out.push_back(std::to_string(i->value));
    });
    return out;
}

TEST(Traverse, EveryExpressionInSourceOrder) {
    Stmt body = parse_stmt_body("int v = a + 1;\n"
                           "if (b && !c) { w = d; } else { p.e(g(h), 2); }\n"
                           "defer { return k; }\n"
                           "blocking { reply(m); }\n"
                           "[n] { x = 3; }\n"
                           "on p.e: { y = q; }\n"
                           "illegal;\n");
    EXPECT_EQ(expression_leaves(body),
              (std::vector<std::string>{"a", "1", "b", "c", "d", "g()", "h", "2", "k", "m", "n",
                                        "3", "q"}));
}

TEST(Traverse, StatementsPreOrderAndEarlyStop) {
    Stmt body = parse_stmt_body("if (x) { a = 1; } else b = 2;\ndefer { c = 3; }\n");
    std::vector<StmtKind> kinds;
    walk_stmts(body, [&](const Stmt& s) { kinds.push_back(s.kind_index()); });
    // Every block, and a branch written without braces, begins with its entry marker.
    using K = StmtKind;
    EXPECT_EQ(kinds, (std::vector<K>{K::Compound, K::Empty, K::If, K::Compound, K::Empty, K::Assign,
                                     K::Compound, K::Empty, K::Assign, K::Defer, K::Compound,
                                     K::Empty, K::Assign}));
    int seen = 0;
    EXPECT_TRUE(any_child_stmt(body, [&](const Stmt& s) {
        ++seen;
        return s.is<Stmt::If>();
    }));
    EXPECT_EQ(seen, 2); // the entry marker, then the `if`
}

TEST(Traverse, WritingFormUnsharesLists) {
    Stmt original = parse_stmt_body("if (x) { a = 1; }\n");
    Stmt copy = original; // shares the compound lists
    walk_stmts(copy, [](Stmt& s) {
        if (auto* a = get_if<Stmt::Assign>(&s.kind))
            a->value = Expr{Expr::IntLiteral{7}};
    });
    EXPECT_EQ(expression_leaves(copy), (std::vector<std::string>{"x", "7"}));
    EXPECT_EQ(expression_leaves(original), (std::vector<std::string>{"x", "1"}));
}

} // namespace
} // namespace corvane::frontend

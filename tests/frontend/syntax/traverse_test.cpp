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

syntax::Stmt parse_stmt_body(const std::string& body) {
    syntax::ParseResult r = syntax::parse_model("void f(bool x) {\n" + body + "\n}\n", "t.tvn");
    EXPECT_TRUE(r.ok) << r.error;
    const auto& fn = std::get<syntax::FunctionDecl>(r.file.decls.at(0).kind);
    syntax::Stmt s;
    s.kind = syntax::Stmt::Compound{std::get<syntax::FunctionBody::Statements>(fn.body.kind).stmts};
    return s;
}

// Names and literals in walk order: the leaves of the expressions show the order.
std::vector<std::string> expression_leaves(const syntax::Stmt& s) {
    std::vector<std::string> out;
    syntax::walk_stmt_exprs(s, [&](const syntax::Expr& e) {
        if (const auto* n = get_if<syntax::Expr::Name>(&e.kind))
            out.push_back(n->name.segments.back());
        else if (const auto* c = get_if<syntax::Expr::Call>(&e.kind))
            out.push_back(c->callee.segments.back() + "()");
        else if (const auto* i = get_if<syntax::Expr::IntLiteral>(&e.kind))
            out.push_back(std::to_string(i->value));
    });
    return out;
}

TEST(Traverse, EveryExpressionInSourceOrder) {
    syntax::Stmt body = parse_stmt_body("int v = a + 1;\n"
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
    syntax::Stmt body = parse_stmt_body("if (x) { a = 1; } else b = 2;\ndefer { c = 3; }\n");
    std::vector<syntax::StmtKind> kinds;
    syntax::walk_stmts(body, [&](const syntax::Stmt& s) { kinds.push_back(s.kind_index()); });
    // Every block, and a branch written without braces, begins with its entry marker.
    using K = syntax::StmtKind;
    EXPECT_EQ(kinds, (std::vector<K>{K::Compound, K::Empty, K::If, K::Compound, K::Empty, K::Assign,
                                     K::Compound, K::Empty, K::Assign, K::Defer, K::Compound,
                                     K::Empty, K::Assign}));
    int seen = 0;
    EXPECT_TRUE(syntax::any_child_stmt(body, [&](const syntax::Stmt& s) {
        ++seen;
        return s.is<syntax::Stmt::If>();
    }));
    EXPECT_EQ(seen, 2); // the entry marker, then the `if`
}

TEST(Traverse, WritingFormUnsharesLists) {
    syntax::Stmt original = parse_stmt_body("if (x) { a = 1; }\n");
    syntax::Stmt copy = original; // shares the compound lists
    syntax::walk_stmts(copy, [](syntax::Stmt& s) {
        if (auto* a = get_if<syntax::Stmt::Assign>(&s.kind))
            a->value = syntax::Expr{syntax::Expr::IntLiteral{7}};
    });
    EXPECT_EQ(expression_leaves(copy), (std::vector<std::string>{"x", "7"}));
    EXPECT_EQ(expression_leaves(original), (std::vector<std::string>{"x", "1"}));
}

} // namespace
} // namespace corvane::frontend

// The shared descent of statements and expressions: every statement and every expression of a
// tree is reached once, in source order, and the writing form leaves other holders of a list
// untouched.
#include "frontend/syntax/parser.h"
#include "frontend/syntax/traverse.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Names and literals in walk order, every statement's own expressions (each before its
// operands) before its children's: the leaves of the expressions show the order.
std::vector<std::string> expression_leaves(const syntax::Stmt& s) {
    std::vector<std::string> out;
    auto leaf = [&](const syntax::Expr& e) {
        if (const auto* n = get_if<syntax::Expr::Name>(&e.kind))
            out.push_back(n->name.segments.back());
        else if (const auto* c = get_if<syntax::Expr::Call>(&e.kind))
            out.push_back(c->callee.segments.back() + "()");
        else if (const auto* i = get_if<syntax::Expr::IntLiteral>(&e.kind))
            out.push_back(std::to_string(i->value));
    };
    auto walk_expr = [&](auto& self, const syntax::Expr& e) -> void {
        leaf(e);
        syntax::for_each_child_expr(e, [&](const syntax::Expr& c) { self(self, c); });
    };
    syntax::walk_stmts(s, [&](const syntax::Stmt& x) {
        syntax::for_each_stmt_expr(x, [&](const syntax::Expr& e) { walk_expr(walk_expr, e); });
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

// The walks take the last child of a statement in a loop: the order must stay that of the plain
// recursion over the children.
void recursive_walk(const syntax::Stmt& s, std::vector<const syntax::Stmt*>& out) {
    out.push_back(&s);
    syntax::for_each_child_stmt(s, [&](const syntax::Stmt& c) { recursive_walk(c, out); });
}

TEST(Traverse, WalksVisitInTheOrderOfTheRecursion) {
    const std::vector<std::string> bodies = {
        "if (x) { a = 1; } else if (y) b = 2; else { c = 3; }\n",
        "{ { a = 1; } if (x) if (y) b = 2; else c = 3; }\ndefer { if (x) d = 4; }\n",
        "[x] { on p.e: { if (y) a = 1; else if (x) { b = 2; } } }\nblocking { c = 3; }\n",
    };
    for (const std::string& text : bodies) {
        const syntax::Stmt body = parse_stmt_body(text);
        std::vector<const syntax::Stmt*> want;
        recursive_walk(body, want);
        std::vector<const syntax::Stmt*> walked;
        syntax::walk_stmts(body, [&](const syntax::Stmt& s) { walked.push_back(&s); });
        EXPECT_EQ(walked, want) << text;
        // A search that finds nothing tries every statement in the same order.
        std::vector<const syntax::Stmt*> tried;
        EXPECT_FALSE(syntax::any_stmt(body, [&](const syntax::Stmt& s) {
            tried.push_back(&s);
            return false;
        }));
        EXPECT_EQ(tried, want) << text;
        // One that stops at the k-th statement has tried exactly the first k.
        for (std::size_t k = 0; k < want.size(); ++k) {
            tried.clear();
            EXPECT_TRUE(syntax::any_stmt(body, [&](const syntax::Stmt& s) {
                tried.push_back(&s);
                return &s == want[k];
            }));
            EXPECT_EQ(tried, std::vector<const syntax::Stmt*>(want.begin(), want.begin() + k + 1));
        }
        // Passing over the branches of every if leaves out exactly what lies under them.
        std::vector<const syntax::Stmt*> pruned_want;
        std::vector<const syntax::Stmt*> under_if;
        for (const syntax::Stmt* s : want)
            if (s->is<syntax::Stmt::If>())
                syntax::for_each_child_stmt(
                    *s, [&](const syntax::Stmt& c) { recursive_walk(c, under_if); });
        for (const syntax::Stmt* s : want)
            if (std::find(under_if.begin(), under_if.end(), s) == under_if.end())
                pruned_want.push_back(s);
        std::vector<const syntax::Stmt*> entered;
        syntax::walk_entered_stmts(body, [&](const syntax::Stmt& s) {
            entered.push_back(&s);
            return !s.is<syntax::Stmt::If>();
        });
        EXPECT_EQ(entered, pruned_want) << text;
    }
}

TEST(Traverse, LongElseIfChainsAreWalkedWithoutRecursion) {
    // Far more arms than any stack could hold as frames: each arm is two levels of the tree.
    constexpr int kArms = 200000;
    std::string text = "if (x) a = 0;\n";
    for (int k = 1; k < kArms; ++k)
        text += "else if (x) a = " + std::to_string(k) + ";\n";
    text += "else a = 7;\n";
    const syntax::Stmt body = parse_stmt_body(text);
    std::size_t statements = 0;
    syntax::walk_stmts(body, [&](const syntax::Stmt&) { ++statements; });
    // The body and its marker; per arm the if, its then block with marker and assignment, and
    // (but for the first) the block holding it with its marker; the last else's block of three.
    EXPECT_EQ(statements, 2 + 4 * std::size_t{kArms} + 2 * (kArms - 1) + 3);
    EXPECT_FALSE(syntax::any_stmt(body, [](const syntax::Stmt&) { return false; }));
    const std::vector<std::string> leaves = expression_leaves(body);
    EXPECT_EQ(leaves.size(), 2 * std::size_t{kArms} + 1);
    EXPECT_EQ(leaves.back(), "7");
    EXPECT_FALSE(syntax::search_stmts(body, [](const syntax::Stmt& s) {
        return s.is<syntax::Stmt::Assign>() ? syntax::Search::Skip : syntax::Search::Enter;
    }));
}

} // namespace
} // namespace corvane::frontend

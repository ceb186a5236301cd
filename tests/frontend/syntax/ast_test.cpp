// The id counters and the sharing of statement lists.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/syntax/ast.h"

namespace corvane::frontend {
namespace {

TEST(AstIds, DeclIdsArePerThreadAndStartAtOne) {
    AstId first = 0, second = 0;
    std::thread t([&] {
        first = next_decl_id();
        second = next_decl_id();
    });
    t.join();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
}

TEST(AstIds, StatementIdsAreUniqueAcrossThreads) {
    constexpr int kThreads = 4, kDraws = 10000;
    std::vector<std::vector<AstId>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kDraws; ++k)
                drawn[i].push_back(next_ast_id());
        });
    for (auto& t : threads)
        t.join();
    std::set<AstId> all;
    for (const auto& v : drawn)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kDraws));
    EXPECT_EQ(all.count(0), 0u);
}

TEST(AstSharing, CopiesShareListsUntilMadeUnshared) {
    std::vector<Stmt> v;
    v.push_back(Stmt{SrcLoc{}, Stmt::Empty{}, next_ast_id()});
    Stmt original{SrcLoc{"a.tvn", 1, 1, std::nullopt}, Stmt::Compound{StmtList(std::move(v))},
                  next_ast_id()};
    Stmt copy = original;
    EXPECT_EQ(copy.id, original.id);
    auto& orig_list = original.as<Stmt::Compound>().stmts;
    auto& copy_list = copy.as<Stmt::Compound>().stmts;
    EXPECT_TRUE(copy_list.shares_with(orig_list));

    copy_list.make_unshared().push_back(Stmt{SrcLoc{}, Stmt::Illegal{}, next_ast_id()});
    EXPECT_FALSE(copy_list.shares_with(orig_list));
    EXPECT_EQ(orig_list.size(), 1u);
    EXPECT_EQ(copy_list.size(), 2u);

    // A list held once is changed in place.
    const Stmt* before = copy_list.begin();
    copy_list.make_unshared();
    EXPECT_EQ(copy_list.begin(), before);
}

TEST(AstSharing, CopyOfDeclarationSharesFunctionBody) {
    FunctionDecl f;
    f.body.kind = FunctionBody::Statements{StmtList({Stmt{SrcLoc{}, Stmt::Empty{}, 1}})};
    Decl d{f};
    Decl copy = d;
    const auto& a = std::get<FunctionBody::Statements>(d.as<FunctionDecl>().body.kind).stmts;
    const auto& b = std::get<FunctionBody::Statements>(copy.as<FunctionDecl>().body.kind).stmts;
    EXPECT_TRUE(a.shares_with(b));
}

} // namespace
} // namespace corvane::frontend

namespace corvane::frontend {
namespace {

TEST(AstDebugText, StructuralForm) {
    CompoundName n;
    n.segments = {"p", "e\"x"};
    n.id = 7;
    EXPECT_EQ(debug_text(n),
              "CompoundName { segments: [\"p\", \"e\\\"x\"], id: AstId(7), loc: None, "
              "resolved: Unresolved }");
    Stmt s{SrcLoc{"a.tvn", 2, 3, std::nullopt}, Stmt::Return{Expr{Expr::IntLiteral{5}}}, 9};
    EXPECT_EQ(debug_text(s), "Stmt { loc: SrcLoc { file: \"a.tvn\", line: 2, col: 3, tag: None }, "
                             "kind: Return(Some(IntLiteral(5))), id: AstId(9) }");
}

} // namespace
} // namespace corvane::frontend

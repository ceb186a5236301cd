// The id counter and the sharing of statement lists.
#include <vector>

#include <gtest/gtest.h>

#include "frontend/syntax/ast.h"

namespace corvane::frontend {
namespace {

// Checks what happens to a statement list when one of its holders changes it. Copying a Stmt, a
// Decl or a StmtList leaves both holders on one list. A holder that writes goes through
// make_unshared or prepend, which gives it a list of its own first, so the others keep reading the
// old statements. Further tests assign a list from inside itself, treat the empty list as an
// ordinary value, and pin the exact form of debug_text.
TEST(AstSharing, CopiesShareListsUntilMadeUnshared) {
    syntax::IdCounter ids;
    std::vector<syntax::Stmt> v;
    v.push_back(syntax::Stmt{syntax::SrcLoc{}, syntax::Stmt::Empty{}, ids.next()});
    syntax::Stmt original{syntax::SrcLoc{"a.tvn", 1, 1, std::nullopt},
                          syntax::Stmt::Compound{syntax::StmtList(std::move(v))}, ids.next()};
    syntax::Stmt copy = original;
    EXPECT_EQ(copy.id, original.id);
    // Both are references into the two statements, so a write through copy_list changes copy
    // itself and a wrongly shared write would show up in orig_list.
    auto& orig_list = original.as<syntax::Stmt::Compound>().stmts;
    auto& copy_list = copy.as<syntax::Stmt::Compound>().stmts;
    EXPECT_TRUE(copy_list.shares_with(orig_list));

    // make_unshared must part the lists before the element is replaced; otherwise original would
    // turn Illegal as well.
    copy_list.make_unshared()[0] =
        syntax::Stmt{syntax::SrcLoc{}, syntax::Stmt::Illegal{}, ids.next()};
    EXPECT_FALSE(copy_list.shares_with(orig_list));
    EXPECT_TRUE(orig_list[0].is<syntax::Stmt::Empty>());
    EXPECT_TRUE(copy_list[0].is<syntax::Stmt::Illegal>());

    // A list held once is changed in place.
    const syntax::Stmt* before = copy_list.begin();
    // The earlier call left copy_list as the only holder, so there is nothing to part from. Equal
    // begin() addresses prove that no new storage was made.
    copy_list.make_unshared();
    EXPECT_EQ(copy_list.begin(), before);
}

// A list of `n` Illegal statements with ids first, first + 1, ...
syntax::StmtList illegal_list(std::size_t n, syntax::AstId first) {
    std::vector<syntax::Stmt> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(syntax::Stmt{syntax::SrcLoc{}, syntax::Stmt::Illegal{},
                                 first + static_cast<syntax::AstId>(i)});
    return syntax::StmtList(std::move(v));
}

TEST(AstSharing, PrependLeavesOtherHoldersTheirList) {
    // The sizes cover prepending to the empty list, to a single statement and to several.
    for (const std::size_t n : {0u, 1u, 3u}) {
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(::testing::Message() << n << " statements, shared " << shared);
            syntax::StmtList list = illegal_list(n, 10);
            // When shared is false, other is just an empty list, so list is the sole holder of its
            // statements and prepend may take a different path.
            const syntax::StmtList other = shared ? list : syntax::StmtList();
            list.prepend(syntax::Stmt{syntax::SrcLoc{}, syntax::Stmt::Empty{}, 1});
            ASSERT_EQ(list.size(), n + 1);
            EXPECT_TRUE(list[0].is<syntax::Stmt::Empty>());
            // The old statements move up by one: for n = 3 the ids read 1, 10, 11, 12.
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(list[i + 1].id, 10 + i);
            EXPECT_FALSE(list.shares_with(other));
            if (shared) {
                ASSERT_EQ(other.size(), n);
                for (std::size_t i = 0; i < n; ++i)
                    EXPECT_EQ(other[i].id, 10 + i);
            }
        }
    }
}

TEST(AstSharing, ListTakesOverAListItHolds) {
    // The outer list holds the only reference to the inner one: taking it over must keep the
    // inner list alive while the outer one goes.
    const auto outer = [] {
        std::vector<syntax::Stmt> v;
        v.push_back(syntax::Stmt{syntax::SrcLoc{}, syntax::Stmt::Compound{illegal_list(2, 20)}, 1});
        return syntax::StmtList(std::move(v));
    };
    syntax::StmtList copied = outer();
    // The right side is a reference into the list being replaced, so the new list must be held
    // before the old one is released.
    copied = copied[0].as<syntax::Stmt::Compound>().stmts;
    syntax::StmtList moved = outer();
    // make_unshared gives the mutable access that a move out of the inner list needs; source and
    // target are again part of one structure.
    moved = std::move(moved.make_unshared()[0].as<syntax::Stmt::Compound>().stmts);
    for (const syntax::StmtList* list : {&copied, &moved}) {
        ASSERT_EQ(list->size(), 2u);
        // illegal_list(2, 20) numbers its statements 20 and 21, so reading 21 shows that the inner
        // list survived.
        EXPECT_EQ((*list)[1].id, 21u);
    }
}

TEST(AstSharing, AnEmptyListIsAValidList) {
    const syntax::StmtList empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(empty.get().empty());
    // Made from no statements it is the same empty list, and stays one when written.
    syntax::StmtList made(std::vector<syntax::Stmt>{});
    EXPECT_EQ(made.identity(), empty.identity());
    EXPECT_TRUE(made.make_unshared().empty());
    for ([[maybe_unused]] const syntax::Stmt& s : made)
        ADD_FAILURE() << "an empty list yields no statement";
    // Indexing past the end is an internal error, not a read through a null list.
    EXPECT_DEATH((void)empty[0], "statement 0 of a list of 0");
    // With one statement, index 0 is the last valid index and 1 the first one refused.
    const syntax::StmtList one({syntax::Stmt{syntax::SrcLoc{}, syntax::Stmt::Empty{}, 1}});
    EXPECT_TRUE(one[0].is<syntax::Stmt::Empty>());
    EXPECT_DEATH((void)one[1], "statement 1 of a list of 1");
}

TEST(AstSharing, CopyOfDeclarationSharesFunctionBody) {
    syntax::FunctionDecl f;
    f.body.kind = syntax::FunctionBody::Statements{
        syntax::StmtList({syntax::Stmt{syntax::SrcLoc{}, syntax::Stmt::Empty{}, 1}})};
    syntax::Decl d{f};
    syntax::Decl copy = d;
    const auto& a =
        std::get<syntax::FunctionBody::Statements>(d.as<syntax::FunctionDecl>().body.kind).stmts;
    const auto& b =
        std::get<syntax::FunctionBody::Statements>(copy.as<syntax::FunctionDecl>().body.kind).stmts;
    EXPECT_TRUE(a.shares_with(b));
}

} // namespace
} // namespace corvane::frontend

namespace corvane::frontend {
namespace {

TEST(AstDebugText, StructuralForm) {
    syntax::CompoundName n;
    // The quote inside the second segment must come out escaped in the text.
    n.segments = {"p", "e\"x"};
    n.id = 7;
    EXPECT_EQ(syntax::debug_text(n),
              "CompoundName { segments: [\"p\", \"e\\\"x\"], id: AstId(7), loc: None, "
              "resolved: Unresolved }");
    syntax::Stmt s{syntax::SrcLoc{"a.tvn", 2, 3, std::nullopt},
                   syntax::Stmt::Return{syntax::Expr{syntax::Expr::IntLiteral{5}}}, 9};
    EXPECT_EQ(syntax::debug_text(s),
              "Stmt { loc: SrcLoc { file: \"a.tvn\", line: 2, col: 3, tag: None }, "
              "kind: Return(Some(IntLiteral(5))), id: AstId(9) }");
}

} // namespace
} // namespace corvane::frontend

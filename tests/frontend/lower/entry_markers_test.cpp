// The numbering of entry markers.
#include "frontend/lower/entry_markers.h"
#include "frontend/support/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::frontend {
namespace {

syntax::File parse_lowered(const std::string& text) {
    return testing::parse_ok(text, "q.tvn");
}

TEST(EntryMarkers, EntryMarkersAreNumberedInLocationOrder) {
    syntax::File f = parse_lowered("void g(bool x) {\n x = true;\n if (x) { } \n}\n"
                                   "void h() = true;\n"
                                   "void k(bool x) { }\n");
    std::vector<syntax::FunctionDecl*> functions;
    for (syntax::Decl& d : f.decls)
        functions.push_back(&std::get<syntax::FunctionDecl>(d.kind));
    // A body whose list does not begin with an entry marker (as one built elsewhere may).
    auto& g_body = std::get<syntax::FunctionBody::Statements>(functions[0]->body.kind);
    std::vector<syntax::Stmt> without_marker(g_body.stmts.begin() + 1, g_body.stmts.end());
    ASSERT_FALSE(without_marker.front().is<syntax::Stmt::Empty>());
    g_body.stmts = syntax::StmtList(std::move(without_marker));
    syntax::File before = f; // shares the lists; must not see the markers change
    syntax::IdCounter ids(f.next_stmt_id);
    lower::EmptyLocTable table = lower::read_ast_ids({}, functions, {}, ids);
    auto& g = std::get<syntax::FunctionBody::Statements>(functions[0]->body.kind).stmts;
    // g's list began with an assignment: an entry marker with g's location is put first.
    ASSERT_TRUE(g[0].is<syntax::Stmt::Empty>());
    EXPECT_EQ(g[0].loc.line, 1u);
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].tag, i);
        if (i) {
            EXPECT_LE(table[i - 1].line, table[i].line);
        }
    }
    EXPECT_EQ(g[0].loc.tag, std::optional<std::uint64_t>(0));
    const auto& old_g = std::get<syntax::FunctionBody::Statements>(
                            std::get<syntax::FunctionDecl>(before.decls[0].kind).body.kind)
                            .stmts;
    EXPECT_FALSE(old_g[0].is<syntax::Stmt::Empty>());
    // Numbering again leaves a list that starts with a marker as it is.
    std::size_t size = g.size();
    lower::read_ast_ids({}, functions, {}, ids);
    EXPECT_EQ(g.size(), size);
}

} // namespace
} // namespace corvane::frontend

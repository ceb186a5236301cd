#pragma once
// The entry markers of the unreachable-code report: every Empty statement of the handlers and
// function bodies is an entry marker, numbered in location order.
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::frontend::lower {

// Index of the entry markers: entry i is the location of the Empty whose tag is i.
using EmptyLocTable = std::vector<syntax::SrcLoc>;

// Numbers every Empty statement of the handlers and function bodies (inserting an entry marker in
// front of function bodies that lack one), sorts the table by file, line and column and retags
// the statements with their sorted index. The function tables are given in their own iteration
// order; an inserted marker draws its id from `stmt_ids`, the model's statement count. Makes every
// list it writes unshared first.
EmptyLocTable read_ast_ids(std::span<syntax::StmtList* const> handlers,
                           std::span<syntax::FunctionDecl* const> functions_a,
                           std::span<syntax::FunctionDecl* const> functions_b,
                           syntax::IdCounter& stmt_ids);
void number_empty_stmts(std::span<syntax::Stmt> list, EmptyLocTable& table);
void renumber_empty_stmts(std::span<syntax::Stmt> list, std::span<const std::uint64_t> renumbering);

} // namespace corvane::frontend::lower

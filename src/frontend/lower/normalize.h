#pragma once
// The rewrites that every loaded model undergoes, in the loader's order:
//   1. `normalize_file` right after parsing, before the symbol table: every type name that denotes
//      an extern data type (interface events, component behaviour variables and functions)
//      becomes "void" and its owner's `*_replaced` flag (the `was_extern` mark) is set;
//   2. after the checks (also when they are skipped), `rewrite_bare_event_calls` and then
//      `resolve_otherwise_guards` over every top-level declaration: bare names become calls, and
//      every `otherwise` guard standing in a member or statement list becomes the negation of the
//      disjunction of its siblings' guards (`true` when there are none).
// The checks therefore see erased types but still the `otherwise` guards and bare names.
// Every shared statement list is made unshared before it is written, so earlier copies of the
// tree keep their own lists.
#include "frontend/check/queries.h"
#include "frontend/syntax/ast.h"

#include <span>
#include <string>
#include <vector>

namespace corvane::frontend {

// ---- extern type erasure ----

void normalize_file(File& file);
// Fills the bare names of top-level and namespaced externs, and the qualified names of those and
// of the extern types declared inside interfaces.
void collect_extern_names(const std::vector<Decl>& decls, const std::string& prefix,
                          NameSet& extern_bare_names, NameSet& extern_qualified_names);
void erase_extern_types(std::vector<Decl>& decls, const NameSet& extern_bare_names,
                        const NameSet& extern_qualified_names);

// ---- guard resolution ----

// `true` for no guards, else not(((g1 or g2) or g3) ...) over fresh copies.
Expr otherwise_condition(std::span<const Expr> guards);
void normalize_guards(std::vector<BehaviorMember>& members);
void normalize_function_body(std::span<Stmt> list);
void normalize_stmt_guards(Stmt& stmt);

// ---- post-check rewrites ----

void rewrite_bare_event_calls(Decl& decl);
void rewrite_bare_names_in_stmt(Stmt& stmt);
void resolve_otherwise_guards(Decl& decl);

} // namespace corvane::frontend

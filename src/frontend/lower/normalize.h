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
#include "frontend/syntax/ast.h"

namespace corvane::frontend::lower {

void normalize_file(syntax::File& file);

void rewrite_bare_event_calls(syntax::Decl& decl);
void resolve_otherwise_guards(syntax::Decl& decl);

} // namespace corvane::frontend::lower

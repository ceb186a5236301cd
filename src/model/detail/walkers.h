#pragma once
// The syntax-tree forms of the assignment run and the reachable-call search, for tests: each
// compiles the statements on the fly and runs the compiled form the callers use per state.
#include "frontend/syntax/ast.h"
#include "model/value.h"

#include <span>
#include <string>
#include <vector>

namespace corvane::model::detail {

// Runs the assignments to one-segment names, following the branches of `if`s whose conditions
// hold, on `vars` in place; other statements are passed over. With `skip_void` a variable stays
// as it is when the assigned value is Void.
void apply_assignments(TextPool& pool, std::span<const frontend::syntax::Stmt> stmts,
                       std::vector<Binding>& vars, bool skip_void = false);
// Appends the last segment of every call reachable under `vars` (first seen, no repeats).
void collect_reachable_calls(TextPool& pool, std::span<const frontend::syntax::Stmt> stmts,
                             std::span<const Binding> vars, std::vector<std::string>& out);

} // namespace corvane::model::detail

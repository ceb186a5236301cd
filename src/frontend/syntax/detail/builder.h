#pragma once
// The syntax-tree builders: parse nodes of one text into `Decl`, `Stmt` and `Expr` records.
#include <cstddef>
#include <string>

#include "frontend/syntax/ast.h"
#include "frontend/syntax/detail/grammar.h"
#include "frontend/syntax/source_text.h"

namespace corvane::frontend {

// A text the grammar accepts but the tree cannot hold (an integer literal beyond the signed
// 64-bit range, an operator chain too long to build); reported like a grammar error.
struct BuildError {
    std::size_t pos;
    std::string message;
};

// Builds the imports and declarations of the `file` node. Throws `BuildError`.
File build_file(const ParseTree& tree, const LineMap& line_map);

// The longest operator chain one expression may hold: the tree of a chain is as deep as it is
// long, and every later stage walks it recursively.
inline constexpr std::size_t kMaxChainOperators = 1000;

} // namespace corvane::frontend

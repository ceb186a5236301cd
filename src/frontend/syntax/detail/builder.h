#pragma once
// The syntax-tree builders: parse nodes of one text into `Decl`, `Stmt` and `Expr` records.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/syntax/ast.h"
#include "frontend/syntax/detail/grammar.h"
#include "frontend/syntax/source_text.h"

namespace corvane::frontend::syntax::detail {

// A text the grammar accepts but the tree cannot hold (an integer literal beyond the signed
// 64-bit range, an operator chain too long to build); reported like a grammar error.
struct BuildError {
    std::size_t pos;
    std::string message;
};

// A prepared text through the grammar and the builders. The declarations are built one by one
// while the grammar runs, each as soon as it is matched, so the parse nodes of only one of them
// are alive at a time.
struct BuiltFile {
    GrammarOutcome grammar;          // the grammar's outcome (its tree is dropped)
    File file;                       // when the grammar accepted the text and no build error
    std::optional<BuildError> error; // the first build error, when the grammar accepted the text
};
// What of the file the build keeps. With `ImportsOnly` every declaration is still built, so that
// a text the tree cannot hold is refused as in a full build, and dropped at once: the memory is
// that of one declaration rather than of the whole tree.
enum class BuildScope { Everything, ImportsOnly };
// Names, declarations and statements draw their ids from `ids`.
BuiltFile parse_and_build(std::string_view text, const LineMap& line_map, BuildScope scope,
                          ParseIds& ids);

// The longest operator chain one expression may hold: the tree of a chain is as deep as it is
// long, and every later stage walks it recursively.
inline constexpr std::size_t kMaxChainOperators = 1000;

// The highest expression tree the builder makes: a longest chain with room for some nesting
// around it. Chains and groups bound the grammar's rule depth only one at a time; this bounds
// the tree they make together.
inline constexpr std::size_t kMaxExprHeight = 1200;

} // namespace corvane::frontend::syntax::detail

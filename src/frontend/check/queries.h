#pragma once
// Read-only questions later stages ask of the syntax tree: the blocking test, the location
// searches of statement trees, the exit tests, the name-set tests and enumeration literals.
//
// The usual descent of a statement tree enters, depth first in source order: every statement of
// a Compound, the then and else branch of an If, and the body of On, Guard, Defer and Blocking.
// Expressions are never entered.
#include "frontend/check/symres.h"
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvane::frontend::check {

using NameSet = std::unordered_set<std::string, FastTextHash, FastTextEq>;

// Sets `flag` when the declaration uses the blocking feature (a blocking port, or a `blocking`
// statement or blocking `on` in a component behaviour); never clears it.
void model_uses_blocking(const syntax::Decl& decl, bool& flag);

// The first `Illegal` (or `DeclarativeIllegal`).
std::optional<syntax::SrcLoc> find_illegal_loc(const syntax::Stmt& stmt);

// Control cannot fall out of the statement (Return, Illegal, both branches of an If, any
// statement of a Compound).
bool stmt_always_exits(const syntax::Stmt& stmt);
// Every path ends in a Return (Illegal does not count).
bool stmt_always_exits_2(const syntax::Stmt& stmt);

// One segment: not a local name and one of the single names. More segments: the dotted text is
// one of the dotted names.
bool names_contain(std::span<const std::string> segments, const NameSet& single_names,
                   const NameSet& dotted_names, const NameSet& local_names);
// The extern type test: one segment is erased when it is a local extern, or when it is a global
// extern not shielded by a local enum or subint; dotted names only through the qualified set.
bool names_contain(std::span<const std::string> segments, const NameSet& extern_bare_names,
                   const NameSet& extern_qualified_names, const NameSet& local_extern_names,
                   const NameSet& local_type_names);

// The member names of the enumeration, in declaration order.
std::vector<std::string> enum_literal_names(const syntax::EnumDecl& decl);

} // namespace corvane::frontend::check

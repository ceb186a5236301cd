#pragma once
// Walkers over statement trees that run outside the interpreter: initial values, direct
// assignment runs on a list of named values, reachable calls, the first enabled modal arm, the
// default model of a file, and the behaviour helpers (guarded alternatives, nested members, the
// call / text / reply searches).
//
// Each walker comes in the syntax-tree form and, where callers run it per state, in the form
// over a compiled `StmtProgram` list (a port's arms are compiled in `ModelPort::program`).
#include "frontend/syntax/ast.h"
#include "model/core.h"
#include "model/stmt_program.h"
#include "model/value.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::model {

// The starting value of a declared variable from its initialiser alone (no environment). A name
// of one segment reads the starting value of a variable in `earlier` (those declared before it:
// the checks let an initializer read one of an enumeration type); one that is none of them names
// nothing and reads as the type's zero, and the first such name goes to `undefined` when given.
ModelValue initial_value(TextPool& pool, const frontend::syntax::Expr& init,
                         std::span<const std::string> type_segments,
                         std::span<const Binding> earlier = {},
                         const frontend::syntax::Expr::Name** undefined = nullptr);

// Runs the assignments to one-segment names, following the branches of `if`s whose conditions
// hold, on the parallel name and value arrays in place (with `skip_void` a variable stays as it
// is when the assigned value is Void); other statements are passed over.
void apply_assignments(const StmtProgram& program, std::uint32_t list,
                       std::span<const TextId> names, std::span<ModelValue> values,
                       bool skip_void = false);
void collect_reachable_calls(const StmtProgram& program, std::uint32_t list,
                             std::span<const TextId> names, std::span<const ModelValue> values,
                             std::vector<TextId>& out);

// Moves port `port`'s variables (the first slot's, for an interface model's client port) along
// the first enabled "optional"/"inevitable" arm.
void apply_first_modal_arm(ModelContext& ctx, PortIndex port);

// The last component (interface) declaration in depth-first order, namespaces included.
std::optional<frontend::syntax::ComponentDecl>
last_component_decl(const std::vector<frontend::syntax::Decl>& decls);
std::optional<frontend::syntax::InterfaceDecl>
last_interface_decl(const std::vector<frontend::syntax::Decl>& decls);

// ---- behaviour helpers ----

struct GuardedAlternative {
    std::optional<frontend::syntax::Expr> guard;
    std::vector<frontend::syntax::Stmt> stmts;
    bool from_otherwise = false;
};

// Behaviour members from a statement list: compounds flattened, declarations, `on`s and guarded
// blocks kept, other statements dropped.
std::vector<frontend::syntax::BehaviorMember>
members_from_statements(std::span<const frontend::syntax::Stmt> stmts);
// The guarded alternatives of a handler body under `enclosing` (never empty).
std::vector<GuardedAlternative>
flatten_guarded_alternatives(const frontend::syntax::Stmt& body,
                             const std::optional<frontend::syntax::Expr>& enclosing);
// Some Call statement, through compounds and both branches of ifs.
bool contains_call(std::span<const frontend::syntax::Stmt> stmts);
// A call whose last segment is `text`, or a reply whose value writes as `text`.
bool can_produce_text(std::span<const frontend::syntax::Stmt> stmts, std::string_view text);
// The first reply of the list (searched into compounds) replies `target` once the list's
// assignments are applied to a copy of `vars`.
bool replies_value(TextPool& pool, std::span<const frontend::syntax::Stmt> stmts,
                   std::span<const Binding> vars, const ModelValue& target);

// Compiled forms of the three searches.
bool contains_call(const StmtProgram& program, std::uint32_t list);
bool can_produce_text(const StmtProgram& program, std::uint32_t list, TextId text);
bool replies_value(const StmtProgram& program, std::uint32_t list, std::span<const TextId> names,
                   std::span<const ModelValue> values, const ModelValue& target);

} // namespace corvane::model

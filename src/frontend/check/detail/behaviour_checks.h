#pragma once
// The rules that look inside behaviours and systems: on-clauses and guarded blocks, where each
// statement may stand, calls and actions, recursion and function exits, the blocking annotations
// of provides ports, and the instances and bindings of systems. The declaration, expression and
// reply rules call into them; each appends its findings to the shared diagnostics list.
#include "frontend/check/detail/model_check.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::frontend::check::detail {

// The location when it is set. The builders give the unset location (no file, line 0) to the few
// statements they synthesize (the on-clause of a compound member, the block standing for an
// invariant among statements); every rule that places a message at such a node stays silent.
std::optional<syntax::SrcLoc> present_loc(const syntax::SrcLoc& loc);

// ---------------------------------------------------------------------------------------------
// On-clauses and guards (behaviour_checks.cpp)

// Nesting, blocking, guard and triggers of one on-clause, then its body with the trigger formals
// in scope and the record marked as inside it.
void check_behavior(ModelCheckContext& mcx, const syntax::OnClause& on, bool is_interface);
// A guarded statement inside an interface on-clause body.
void check_guard_stmt(ModelCheckContext& mcx, const syntax::GuardedBlock& guard);
// Whether the statement tree uses blocking (through Compound, If, On and Guard; not Defer).
bool stmt_has_blocking(const syntax::Stmt& s);
// False for `illegal`, Empty and Guard; a Compound when one of its statements is; true otherwise.
bool stmt_is_imperative(const syntax::Stmt& s);

// ---------------------------------------------------------------------------------------------
// Statement placement (statement_checks.cpp)

// A guarded block at behaviour level, outside any on-clause.
void check_guard_chain(ModelCheckContext& mcx, const syntax::GuardedBlock& guard,
                       bool is_interface);
// One statement of a component on-clause body, a function body or a behaviour-level guard.
void check_statement_dispatch(ModelCheckContext& mcx, const syntax::Stmt& s);
// One statement of a global function's body: only the types (see
// `ModelCheckContext::callers_functions`); what stands where is the model layer's business.
void check_global_statement(ModelCheckContext& mcx, const syntax::Stmt& s);
// A local variable declaration; interface on-bodies allow a name to be declared twice.
void check_local_variable(ModelCheckContext& mcx, const syntax::VarDecl& v, bool check_duplicate);
// An if and the ifs its else branches continue the chain with, checked in a loop, not by
// recursion (a chain is as long as it is written): each arm's condition and the interface's
// `illegal` rule (`IfBranchIllegals`), then its then branch by `branch`. An else branch that
// continues the chain (the block of its entry marker and the next if) is checked as that block:
// `open` on it (what the block does before its statements), then `branch` on its marker, in a
// scope that stays open until the chain ends; any other else branch by `branch`.
void check_if_chain(ModelCheckContext& mcx, const syntax::Stmt::If& first,
                    const std::function<void(const syntax::Stmt&)>& branch,
                    const std::function<void(const syntax::Stmt::Compound&)>& open);
// An interface's `if` may not hold `illegal`: for each arm of an else-if chain, the first
// `illegal` of its then branch and of its else branch (which holds the rest of the chain), found
// in one pass from the innermost arm out; reported at arm k with "cannot use illegal in
// if-statement". Nothing for a component.
class IfBranchIllegals {
  public:
    IfBranchIllegals(const ModelCheckContext& mcx, const syntax::Stmt::If& first);
    void report(ModelCheckContext& mcx, std::size_t arm) const;

  private:
    std::vector<std::pair<std::optional<syntax::SrcLoc>, std::optional<syntax::SrcLoc>>> arms_;
};
// The type of an assigned value against the variable's.
void check_assignment_type(ModelCheckContext& mcx, const syntax::CompoundName& target,
                           const CheckType& value, const std::optional<syntax::SrcLoc>& loc);
// The type of a variable declaration's initial value against the declared type.
void check_void_value(ModelCheckContext& mcx, const CheckType& declared, const syntax::Expr& value,
                      const CheckType& value_type, const syntax::SrcLoc& var_loc);

// A call an expression may not hold: a statement-bodied function or an action.
struct ContextCallError {
    std::string message;
    syntax::SrcLoc loc;
};
void check_stmt_context_calls(ModelCheckContext& mcx, const syntax::Expr& e,
                              std::vector<ContextCallError>& out);
// Reports every call `check_stmt_context_calls` finds in the expression.
void check_function_body_exits(ModelCheckContext& mcx, const syntax::Expr& e);

// ---------------------------------------------------------------------------------------------
// Interface on-bodies (interface_statements.cpp)

// A statement list of an interface on-body: declarative (guards) or imperative.
void check_imperative_context(ModelCheckContext& mcx, const syntax::StmtList& stmts);
// One statement of an imperative interface list.
void check_statement(ModelCheckContext& mcx, const syntax::Stmt& s);

// ---------------------------------------------------------------------------------------------
// Calls and actions (action_checks.cpp)

// A call or bare-name statement: a function call, an event on a port, an event of the interface
// itself, or a reply on a port.
void check_action(ModelCheckContext& mcx, const syntax::CompoundName& name,
                  const std::vector<syntax::Expr>& args, const std::optional<syntax::SrcLoc>& loc,
                  bool with_parens);
// The argument count and types of a call of a function (`called_function`).
void check_call_arguments(ModelCheckContext& mcx, std::span<const std::string> callee,
                          const std::vector<CheckType>& arg_types,
                          const std::vector<syntax::Expr>& args,
                          const std::optional<syntax::SrcLoc>& loc);
// The same for a call of `f`, named `callee` at the call.
void check_arguments_of(ModelCheckContext& mcx, const syntax::FunctionDecl& f,
                        std::span<const std::string> callee,
                        const std::vector<CheckType>& arg_types,
                        const std::vector<syntax::Expr>& args,
                        const std::optional<syntax::SrcLoc>& loc);
void check_blocking_ports(CheckContext& ctx, const syntax::ComponentDecl& decl);

// ---------------------------------------------------------------------------------------------
// Recursion and function exits (recursion_checks.cpp)

// A call of a one-segment name.
struct CallRecord {
    std::string callee;
    syntax::SrcLoc loc;
};
// The one-segment calls of the statement tree in source order; on-clauses are not entered.
void collect_called_functions(const syntax::Stmt& s, std::vector<CallRecord>& out);
void collect_expr_calls(const syntax::Expr& e, const syntax::SrcLoc& default_loc,
                        std::vector<CallRecord>& out);
// Whether `target` is called from some function reachable from `start` through calls of the
// behaviour's functions. `visited` gathers the functions expanded.
bool check_function_calls_recursion(ModelCheckContext& mcx, std::string_view start,
                                    std::string_view target, NameSet& visited);
// The placement rules of recursive calls in a function body.
void check_recursion(ModelCheckContext& mcx, std::string_view function, bool typed,
                     const syntax::StmtList& body);
// The places where the body can end without a return.
void check_function_returns(const syntax::StmtList& body, std::vector<syntax::SrcLoc>& out);

// ---------------------------------------------------------------------------------------------
// Systems (system_checks.cpp, binding_cycles.cpp)

// A component of the declaration table: its qualified name (the table's key) and declaration.
struct ResolvedComponent {
    std::string_view name;
    const syntax::ComponentDecl* decl = nullptr;
};
// The component an instance names, through the symbol the name is bound to; remembered per name
// for the run.
std::optional<ResolvedComponent> resolve_component_decl(CheckContext& ctx, syntax::AstId name_id);
void check_system_bindings(CheckContext& ctx, const syntax::ComponentDecl& decl,
                           const syntax::SystemBody& body);
// Whether the composition of the system, through the components of its instances and of theirs,
// contains the system itself.
bool system_reaches(CheckContext& ctx, std::string_view system);
void check_binding_cycles(CheckContext& ctx, const syntax::SystemBody& body);

// For a graph given by successor lists over nodes 0..n-1: the strongly connected component of
// each node (numbered from 0), and whether each node lies on a cycle (a component of two or more
// nodes, or a node that is its own successor).
using Successors = std::vector<std::vector<std::uint32_t>>;
std::vector<std::uint32_t> strongly_connected_components(const Successors& successors);
std::vector<bool> nodes_on_cycles(const Successors& successors);
// As above, with the components already known.
std::vector<bool> nodes_on_cycles(const Successors& successors,
                                  const std::vector<std::uint32_t>& component);

} // namespace corvane::frontend::check::detail

#pragma once
// Seams into the behaviour, statement, call-graph and system checks, which the declaration,
// expression and reply rules call. Until those checks exist the seams report nothing; they keep
// only the bookkeeping the rules depend on (see check_seams.cpp).
#include "frontend/check/detail/model_check.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::frontend {

// Records the on-clause's triggers (and, in an interface, its events as used), binds the trigger
// formals in one scope per trigger, marks the record as inside the on-clause and walks the body.
void check_behavior(ModelCheckContext& mcx, const OnClause& on, bool is_interface);
// Walks the guarded body.
void check_guard_chain(ModelCheckContext& mcx, const GuardedBlock& guard, bool is_interface);
// Walks one statement: nested on-clauses go to `check_behavior`, replies to `check_reply`, and a
// bare event name in an interface counts as a use of the event.
void check_statement_dispatch(ModelCheckContext& mcx, const Stmt& s);
void check_call_arguments(ModelCheckContext& mcx, std::span<const std::string> callee,
                          const std::vector<CheckType>& arg_types, const std::vector<Expr>& args,
                          const std::optional<SrcLoc>& loc);
void check_function_body_exits(ModelCheckContext& mcx, const Expr& e);
struct ContextCallError {
    std::string message;
    SrcLoc loc;
};
void check_stmt_context_calls(ModelCheckContext& mcx, const Expr& e,
                              std::vector<ContextCallError>& out);
void check_recursion(ModelCheckContext& mcx, std::string_view function, bool typed,
                     const StmtList& body);
struct CallRecord {
    std::string callee;
    SrcLoc loc;
};
void collect_called_functions(const Stmt& s, std::vector<CallRecord>& out);
bool check_function_calls_recursion(ModelCheckContext& mcx, std::string_view start,
                                    std::string_view target, NameSet& visited);
void check_function_returns(const StmtList& body, std::vector<SrcLoc>& out);
void check_blocking_ports(CheckContext& ctx, const ComponentDecl& decl);
void check_system_bindings(CheckContext& ctx, const ComponentDecl& decl, const SystemBody& body);

} // namespace corvane::frontend

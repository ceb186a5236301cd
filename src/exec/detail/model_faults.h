#pragma once
// Why a statement of a run cannot go on when the model is to blame. The checks refuse such
// models before anything runs, but `-p` skips them: a name that names nothing, an operator
// given a value of another kind, a condition that is no truth value, a call of nothing. The
// interpreter gives up on such a statement (a bail); here its cause is found in the statement's
// syntax and noted with the bail (`RunNotes::model_fault`), so that the run that bailed ends
// with the model's own location and the checks' words, not as an internal error. A bail with no
// such cause (an expression the interpreter does not evaluate, such as a call inside a
// condition) stays a gap of the interpreter.
#include "exec/run.h"
#include "frontend/syntax/ast.h"
#include "model/core.h"
#include "model/eval.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::exec::detail {

struct ModelFault {
    frontend::syntax::SrcLoc loc;
    std::string message; // as the checks word it, without "error: "
};

// The place of the fault: the evaluation's context, and the location of the statement for an
// expression that has none of its own.
struct FaultSite {
    const model::ModelContext& ctx;
    SlotIndex slot;
    const Scopes& scopes;
    const frontend::syntax::SrcLoc& stmt_loc;
};

// Why `e` has no value in the run.
std::optional<ModelFault> no_value_fault(const FaultSite& at, const frontend::syntax::Expr& e);
// Why the value of `cond` (which it has) is no truth value: a name that names nothing reads as
// a text of its own; anything else is of another kind.
ModelFault condition_fault(const FaultSite& at, const frontend::syntax::Expr& cond);
// Why an assignment to a name of more than one segment cannot be run: an assignment writes one
// variable of the run, and a port's interface variable is the interface's own (the events
// through the port keep it), so such a name names nothing the run may write. At the statement.
ModelFault assignment_target_fault(const FaultSite& at,
                                   std::span<const std::string_view> segments);
// Why an assignment to a name of one segment that the run holds no variable of cannot be run,
// at the statement; none when the name is a variable of the model's behaviour that the run
// does not keep (one of an extern type).
std::optional<ModelFault> lone_target_fault(const FaultSite& at, std::string_view name);
// "undefined function call" at the call, for a call that names nothing.
ModelFault undefined_call_fault(const frontend::syntax::SrcLoc& loc, std::string_view callee);

// The cold part of `handler_guard_holds`: the fault of the arm's guard, found in its syntax as
// the interpreter would meet it, ends the run (`lib::stop_run`); without one found it returns.
void stop_at_guard_fault(const model::ModelContext& ctx, SlotIndex slot,
                         const model::HandlerArm& arm);
// Whether a handler arm's guard holds in `slot`, evaluated with `scopes` (one empty scope) as the
// model evaluates guards. A guard that only a model the checks refuse reads (a name that names
// nothing, a condition of another kind) ends the run with the fault at its place; one whose fault
// is not found in its syntax (inside a called function) keeps the lenient reading. Inline: it is
// on every expansion's way.
inline bool handler_guard_holds(const model::ModelContext& ctx, SlotIndex slot,
                                const model::HandlerArm& arm, model::LocalScopes& scopes) {
    if (!arm.guard_code)
        return true;
    bool faulted = false;
    model::EvalEnv env{ctx, scopes, slot, &faulted};
    const bool holds = model::eval_bool(*arm.guard_code, env);
    if (faulted) [[unlikely]]
        stop_at_guard_fault(ctx, slot, arm);
    return holds;
}

// The line the command ends with: "{file}:{line}:{col}: error: {message}".
std::string fault_text(const ModelFault& fault);

} // namespace corvane::exec::detail

#pragma once
// The interpreter's expression evaluation: the value of a compiled expression in a run, or
// nothing when the expression is outside what the interpreter evaluates (a call, `otherwise`,
// an operator applied to values it does not take). Nothing is changed and nothing allocated.
#include "exec/run.h"
#include "model/core.h"
#include "model/expr_code.h"

#include <optional>

namespace corvane::exec::detail {

std::optional<ModelValue> eval_expr(const model::ModelContext& ctx, SlotIndex slot,
                                    const Scopes& scopes, const model::ExprCode& code);

} // namespace corvane::exec::detail

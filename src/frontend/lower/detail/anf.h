#pragma once
// The lowering of one statement list and of one expression, under a model's typing view: the
// steps of `anf_lower_models` that its tests drive directly.
#include "frontend/lower/anf.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::frontend::lower::detail {

// Numbers the temporaries "__anf_t{n}__" of one counter's scope.
using AnfCounter = std::uint32_t;

// What the lowering draws: the temporaries' numbers, and the ids of the statements it makes from
// the model's statement count.
struct AnfNumbers {
    AnfCounter temps = 0;
    syntax::IdCounter& stmts;
};

struct AnfExprResult {
    std::vector<syntax::Stmt> hoisted;
    syntax::Expr expr;
};

std::vector<syntax::Stmt> anf_lower_stmts(std::span<const syntax::Stmt> stmts,
                                          const AnfTypeView& view, std::size_t instance,
                                          AnfNumbers& counter);
AnfExprResult anf_lower_expression(const syntax::Expr& e, const AnfTypeView& view,
                                   std::size_t instance, AnfNumbers& counter,
                                   const syntax::SrcLoc& loc);

} // namespace corvane::frontend::lower::detail

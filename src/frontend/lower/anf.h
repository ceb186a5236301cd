#pragma once
// A-normal-form lowering of the executable bodies of a built model: after it, a call stands only
// as a Call statement, as the whole initializer of a declaration, or as the whole value of an
// assignment to a one-segment name, and no call argument contains a call. Temporaries are named
// "__anf_t{}__"; they live only in the lowered bodies, never in the `File`.
//
// The lowering never edits a shared statement list: it builds new lists and swaps the model's
// references to them, so the syntax tree and every other holder keep their lists.
#include "frontend/syntax/ast.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace corvane::frontend::lower {

// What the lowering reads of a model to type its temporaries. The model context implements it.
class AnfTypeView {
  public:
    virtual ~AnfTypeView() = default;
    // Return type of `event` of the port named `port`; null when there is no such port or
    // event. An out-of-range port index inside the model is the implementer's internal error.
    virtual const syntax::CompoundName* port_event_return_type(std::string_view port,
                                                               std::string_view event) const = 0;
    // Return type of the function `name` of the instance at `instance`; null when the position
    // is outside the instance list or the instance has no such function.
    virtual const syntax::CompoundName*
    instance_function_return_type(std::size_t instance, std::string_view name) const = 0;
    // Return type of the global function under the qualified key `name`; null when none.
    virtual const syntax::CompoundName*
    global_function_return_type(std::string_view name) const = 0;
};

// A named function whose body the lowering may replace.
struct AnfFunctionRef {
    std::string_view name;
    syntax::FunctionDecl* decl = nullptr;
};

// The bodies of a model that `anf_lower_models` lowers in place.
class AnfModel : public AnfTypeView {
  public:
    virtual std::size_t instance_count() const = 0;
    // The bodies of the instance's handler arms, in arm order.
    virtual std::vector<syntax::StmtList*> handler_bodies(std::size_t instance) = 0;
    // The instance's function table; the lowering visits the entries sorted by name.
    virtual std::vector<AnfFunctionRef> instance_functions(std::size_t instance) = 0;
    // The global function table; visited sorted by name.
    virtual std::vector<AnfFunctionRef> global_functions() = 0;
};

// Lowers every handler arm and statement-block function of the model, with one counter per
// instance (from 0) and one for all global functions (from 1,000,000); the statements it makes
// draw their ids from `stmt_ids`, the model's statement count.
void anf_lower_models(AnfModel& model, syntax::IdCounter& stmt_ids);

} // namespace corvane::frontend::lower

#pragma once
// Expression and guard evaluation.
//
// Two evaluators over compiled expressions (expr_code.h):
//   - in an `EvalEnv` (a context, local scopes, a slot): names by their resolution, calls run
//     model functions; `eval_bool` is its truth test (only `Bool` true holds);
//   - in a `ValueScope` (two plain lists of named values): names by their text, calls give
//     `Void`; `eval_guard` is its truth test (a bare name must be `Bool` true, any other
//     expression fails only when it is `Bool` false).
// The `frontend::Expr` overloads compile on the fly (for callers outside hot loops).
#include "frontend/syntax/ast.h"
#include "model/core.h"
#include "model/expr_code.h"
#include "model/value.h"

#include <optional>
#include <span>
#include <vector>

namespace corvane::model {

// The local scopes of running code: a stack of scopes, innermost last, a name unique within
// its scope. Evaluation pushes a scope for each model-function call and pops it again, so the
// stack is unchanged when an evaluation returns.
class LocalScopes {
  public:
    void push() { starts_.push_back(static_cast<std::uint32_t>(entries_.size())); }
    void pop() {
        entries_.resize(starts_.back());
        starts_.pop_back();
    }
    // Binds `name` in the innermost scope (pushing one when none is open), replacing its value
    // when the scope holds it already.
    void bind(TextId name, ModelValue value);
    // The innermost binding of `name`, or null.
    const ModelValue* find(TextId name) const {
        for (std::size_t i = entries_.size(); i-- > 0;)
            if (entries_[i].name == name)
                return &entries_[i].value;
        return nullptr;
    }
    ModelValue* find(TextId name) {
        return const_cast<ModelValue*>(static_cast<const LocalScopes*>(this)->find(name));
    }
    std::size_t depth() const { return starts_.size(); }
    std::span<const Binding> entries() const { return entries_; }
    void clear() {
        entries_.clear();
        starts_.clear();
    }

  private:
    std::vector<Binding> entries_;
    std::vector<std::uint32_t> starts_;
};

struct EvalEnv {
    const ModelContext& ctx;
    LocalScopes& scopes;
    SlotIndex slot_index = 0;
    // When given, set where the evaluation met what only a model the checks refuse holds: a name
    // of one segment that names nothing (read as a text of its own), or a condition whose value
    // is no truth value (read as false). The value is still the lenient one; the caller that
    // asks finds the fault in the expression's syntax.
    bool* faulted = nullptr;
};

// Two lists of named values; a name is looked up in `locals` first, then in the variables;
// within a list the first pair of that name wins. The variables are either `var_bindings` or
// the parallel `var_names` / `var_values` (a port's or an automaton state's values).
struct ValueScope {
    std::span<const Binding> var_bindings;
    std::span<const TextId> var_names;
    std::span<const ModelValue> var_values;
    std::span<const Binding> locals;

    static ValueScope of(std::span<const Binding> vars, std::span<const Binding> locals = {}) {
        return {vars, {}, {}, locals};
    }
    static ValueScope of(std::span<const TextId> names, std::span<const ModelValue> values,
                         std::span<const Binding> locals = {}) {
        return {{}, names, values, locals};
    }
    const ModelValue* find(TextId name) const;
};

ModelValue eval_expr(const ExprCode& code, EvalEnv& env);
bool eval_bool(const ExprCode& code, EvalEnv& env);
ModelValue eval_in_scope(const ExprCode& code, const ValueScope& scope);
bool eval_guard(const ExprCode& code, const ValueScope& scope);

// Node-level entry points, for code that compiles several expressions into one `ExprCode`.
ModelValue eval_expr_node(const ExprCode& code, std::uint32_t node, EvalEnv& env);
bool eval_bool_node(const ExprCode& code, std::uint32_t node, EvalEnv& env);
ModelValue eval_in_scope_node(const ExprCode& code, std::uint32_t node, const ValueScope& scope);
bool eval_guard_node(const ExprCode& code, std::uint32_t node, const ValueScope& scope);

// How an operator takes operands outside its own types. The model's evaluators read every value
// (`Lenient`: anything but Bool true counts as false, anything but an integer by its `int_view`,
// and `-` leaves a non-integer as it is); the interpreter evaluates only operands of the
// operator's types (`Typed`: Bool for !, &&, || and =>, integers for -, <, <=, >, >=, + and -;
// == and != take any) and gives no value otherwise, leaving the expression to the model's
// evaluation. On operands of its types an operator gives the same value under both rules.
enum class OperandRule : std::uint8_t { Lenient, Typed };

// The kind of value an operator's operands must be under `Typed`: a truth value for !, &&, ||
// and =>, an integer for -, <, <=, >, >= and +; any for == and != (none).
enum class OperandKind : std::uint8_t { Bool, Int };
std::optional<OperandKind> operand_kind(frontend::syntax::BinaryOp op);
OperandKind operand_kind(frontend::syntax::UnaryOp op);
bool of_kind(const ModelValue& v, OperandKind kind);

// The operator table of every evaluator of compiled expressions (no short-circuit: both values
// are given). Under `Lenient` there is always a value.
std::optional<ModelValue> apply_binary_op(const ModelValue& left, frontend::syntax::BinaryOp op,
                                          const ModelValue& right, OperandRule rule);
std::optional<ModelValue> apply_unary_op(frontend::syntax::UnaryOp op, const ModelValue& operand,
                                         OperandRule rule);
// The same under `Lenient`.
ModelValue apply_binary_op(const ModelValue& left, frontend::syntax::BinaryOp op,
                           const ModelValue& right);
ModelValue apply_unary_op(frontend::syntax::UnaryOp op, const ModelValue& operand);

// Calls a model function with evaluated arguments: formal i takes argument i (Void when
// missing), in a new innermost scope over the caller's; an expression body is evaluated there
// (names no formal binds still reach the caller's scopes and the slot: dynamic binding), a
// statement body gives Void, an empty body the default value of the return type. Calls nested
// deeper than a fixed bound stop the run (`lib::stop_run`) with "calls of model function `f' nest
// deeper than 2000".
ModelValue call_model_function(const FunctionCode& fn, std::span<const ModelValue> args,
                               EvalEnv& env);

// Both absent: absent; one present: a copy; both: `first && second`.
std::optional<frontend::syntax::Expr>
conjoin_guards(const std::optional<frontend::syntax::Expr>& first,
               const std::optional<frontend::syntax::Expr>& second);

// `clear_reply`: the stored reply. `clear_eval_caches`: the out events of the step (announced
// values, their cursor, pending events), keeping the maps' buckets.
void clear_reply(EvalCaches& caches);
void clear_eval_caches(EvalCaches& caches);

} // namespace corvane::model

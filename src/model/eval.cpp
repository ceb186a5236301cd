/*
 * Evaluates compiled expression trees against model state in two ways that share one operator
 * table. EnvEval reads local scopes, slots and ports through an EvalEnv and runs model functions;
 * ScopeEval sees just the named values of a ValueScope. In both, `value` and `truth` recurse into
 * each other by node index: `value` hands the operand of ! to `truth`, and `truth` falls back on
 * `value` for nodes that are neither literals nor connectives. A model-function call re-enters the
 * evaluator through call_model_function, which opens a scope on the shared LocalScopes for the
 * body and closes it afterwards.
 */
#include "model/eval.h"

#include "lib/failure.h"
#include "lib/result.h"

#include <fmt/format.h>

namespace corvane::model {

using frontend::syntax::BinaryOp;
using Op = ExprCode::Op;

// Deeper nesting of model-function calls can only come from a recursion the checks would have
// refused; stopping here keeps such a model from overflowing the stack.
inline constexpr std::size_t kMaxFunctionCallDepth = 2'000;

void LocalScopes::bind(TextId name, ModelValue value) {
    if (starts_.empty())
        push();
    // The scan starts at the innermost scope's first entry, so the same name in an outer scope is
    // shadowed and not overwritten. With entries [x, y] and starts [0, 1], binding x looks at y
    // alone and appends a third entry, which `find` then meets first.
    for (std::size_t i = starts_.back(); i < entries_.size(); ++i) {
        if (entries_[i].name == name) {
            entries_[i].value = value;
            return;
        }
    }
    entries_.push_back({name, value});
}

// One index walks `var_names` and `var_values`, so the values must be at least as many as the
// names.
const ModelValue* ValueScope::find(TextId name) const {
    for (const Binding& b : locals)
        if (b.name == name)
            return &b.value;
    // A non-empty `var_bindings` selects this form, and a miss ends here with null; `var_names` is
    // consulted just when the list is empty.
    if (!var_bindings.empty()) {
        for (const Binding& b : var_bindings)
            if (b.name == name)
                return &b.value;
        return nullptr;
    }
    // A slot's values may hold dropped variables (absent): they are not in its list.
    for (std::size_t i = 0; i < var_names.size(); ++i)
        if (var_names[i] == name && !var_values[i].is_absent())
            return &var_values[i];
    return nullptr;
}

// Both operands arrive evaluated, so skipping the right one is up to the caller, as binary_value
// does.
ModelValue apply_binary_op(const ModelValue& l, BinaryOp op, const ModelValue& r) {
    // On Bool operands these are the plain connectives; => does not short-circuit.
    switch (op) {
    case BinaryOp::And:
        return ModelValue::boolean(l.is_true() && r.is_true());
    case BinaryOp::Or:
        if (l.is_true())
            return ModelValue::boolean(true);
        return ModelValue::boolean(r.is_bool() && r.as_bool());
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
        bool eq;
        // Enums compare by literal alone: the same literal in two enum types counts as equal.
        // Other pairs go by ModelValue's own ==.
        if (l.is_enum() && r.is_enum())
            eq = l.enum_literal() == r.enum_literal();
        else
            eq = l == r;
        return ModelValue::boolean(op == BinaryOp::Eq ? eq : !eq);
    }
    case BinaryOp::Lt:
        return ModelValue::boolean(int_view(l) < int_view(r));
    case BinaryOp::Le:
        return ModelValue::boolean(int_view(l) <= int_view(r));
    case BinaryOp::Gt:
        return ModelValue::boolean(int_view(l) > int_view(r));
    case BinaryOp::Ge:
        return ModelValue::boolean(int_view(l) >= int_view(r));
    case BinaryOp::Add:
        // The sum is taken on unsigned values because signed overflow is undefined in C++. Here it
        // wraps, so INT64_MAX + 1 gives INT64_MIN; Sub does the same.
        return ModelValue::integer(static_cast<std::int64_t>(
            static_cast<std::uint64_t>(int_view(l)) + static_cast<std::uint64_t>(int_view(r))));
    case BinaryOp::Sub:
        return ModelValue::integer(static_cast<std::int64_t>(
            static_cast<std::uint64_t>(int_view(l)) - static_cast<std::uint64_t>(int_view(r))));
    case BinaryOp::Implies:
        // A left side that is not Bool true, Void included, makes the implication hold whatever
        // the right side is.
        if (l.is_true())
            return ModelValue::boolean(r.is_bool() && r.as_bool());
        return ModelValue::boolean(true);
    }
    return ModelValue();
}

ModelValue apply_unary_op(frontend::syntax::UnaryOp op, const ModelValue& v) {
    if (op == frontend::syntax::UnaryOp::Not)
        return ModelValue::boolean(!v.is_true());
    if (!v.is_int())
        return v;
    // Negating through unsigned keeps INT64_MIN defined: it wraps back to itself.
    return ModelValue::integer(
        static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v.as_int())));
}

std::optional<OperandKind> operand_kind(BinaryOp op) {
    switch (op) {
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Implies:
        return OperandKind::Bool;
    case BinaryOp::Eq:
    case BinaryOp::Ne:
        // No kind means no restriction, so the Typed overload passes any pair on to the table.
        return std::nullopt;
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
    case BinaryOp::Add:
    case BinaryOp::Sub:
        return OperandKind::Int;
    }
    return std::nullopt;
}

OperandKind operand_kind(frontend::syntax::UnaryOp op) {
    return op == frontend::syntax::UnaryOp::Not ? OperandKind::Bool : OperandKind::Int;
}

bool of_kind(const ModelValue& v, OperandKind kind) {
    return kind == OperandKind::Bool ? v.is_bool() : v.is_int();
}

// `Typed` is `Lenient` on the operands of the operator's own types, nothing elsewhere.
std::optional<ModelValue> apply_binary_op(const ModelValue& l, BinaryOp op, const ModelValue& r,
                                          OperandRule rule) {
    // Under Typed, `true < 3` gives no value because the left side is not an integer; under
    // Lenient it goes to the table, which compares the int_view of each side.
    if (rule == OperandRule::Typed)
        if (const std::optional<OperandKind> kind = operand_kind(op);
            kind && (!of_kind(l, *kind) || !of_kind(r, *kind)))
            return std::nullopt;
    return apply_binary_op(l, op, r);
}

std::optional<ModelValue> apply_unary_op(frontend::syntax::UnaryOp op, const ModelValue& v,
                                         OperandRule rule) {
    if (rule == OperandRule::Typed && !of_kind(v, operand_kind(op)))
        return std::nullopt;
    return apply_unary_op(op, v);
}

namespace {

// A Bool against "true"/"false" (truth 1/0); nullopt for any other text.
std::optional<bool> bool_member(const ModelValue& v, std::int8_t truth) {
    if (truth < 0)
        return std::nullopt;
    // `as_bool` needs a Bool, which each caller has tested for. With `v` false and the text
    // "false" (truth 0) the result is true, since the test asks whether the value matches the
    // text.
    return truth == 1 ? v.as_bool() : !v.as_bool();
}

// The member test of `p.v.X`: Bool against true/false, Enum against its literal, else false.
bool member_test(const ModelValue& v, TextId member, std::int8_t truth) {
    // Text other than true/false simply fails the test here, while EnvEval::unresolved calls
    // bool_member itself so that it can tell that case apart and fall back.
    if (v.is_bool())
        return bool_member(v, truth).value_or(false);
    if (v.is_enum())
        return v.enum_literal() == member;
    return false;
}

// The parts both evaluators share: && and || short-circuit unless the left value is exactly
// Bool true / false respectively (the table gives the same value); every other operator takes
// both values.
template <class Value> ModelValue binary_value(const ExprCode::Node& n, Value&& value) {
    // The left side is evaluated first, and the right side just when it can still matter, because
    // evaluating it may call model functions or note a fault. Void && x gives false without
    // touching x; => gets no such shortcut.
    ModelValue l = value(n.a);
    if (n.bop == BinaryOp::And && !l.is_true())
        return ModelValue::boolean(false);
    if (n.bop == BinaryOp::Or && l.is_true())
        return ModelValue::boolean(true);
    return apply_binary_op(l, n.bop, value(n.b));
}

// The truth of !, && and || from the truth of the operands; none for other nodes.
template <class Truth> std::optional<bool> logical_truth(const ExprCode::Node& n, Truth&& truth) {
    // Operands are read through the caller's own `truth`, so the same tree can differ between
    // evaluators: `!5` is true in EnvEval, where an integer literal never holds, and false in
    // ScopeEval, where a nonzero one does. The => operator is not handled here and goes through
    // `value` and the table.
    if (n.op == Op::Not)
        return !truth(n.a);
    if (n.op == Op::Binary && n.bop == BinaryOp::And)
        return truth(n.a) && truth(n.b);
    if (n.op == Op::Binary && n.bop == BinaryOp::Or)
        return truth(n.a) || truth(n.b);
    return std::nullopt;
}

// ---- in an EvalEnv ----

class EnvEval {
  public:
    EnvEval(const ExprCode& code, EvalEnv& env) : c_(code), env_(env) {}

    ModelValue value(std::uint32_t i) {
        // What `n.a` indexes depends on the node: `names` for a Name, `calls` for a Call, and
        // `nodes` for an operator's operand.
        const ExprCode::Node& n = c_.nodes[i];
        switch (n.op) {
        case Op::BoolLit:
        case Op::IntLit:
        case Op::Otherwise:
        case Op::Dollar:
            return n.value;
        case Op::Name:
            return name(c_.names[n.a]);
        case Op::Call:
            return call(c_.calls[n.a]);
        case Op::Not:
            // The table's !: `truth` is exactly "the value is Bool true" here.
            return ModelValue::boolean(!truth(n.a));
        case Op::Neg:
            return apply_unary_op(frontend::syntax::UnaryOp::Neg, value(n.a));
        case Op::Binary:
            return binary_value(n, [&](std::uint32_t k) { return value(k); });
        }
        return ModelValue();
    }

    // Only Bool true holds; an integer literal never does.
    bool truth(std::uint32_t i) {
        const ExprCode::Node& n = c_.nodes[i];
        if (n.op == Op::BoolLit)
            return n.value.as_bool();
        // Answered before the general path so that a literal reads as false without noting a
        // fault, whereas a variable holding an integer does note one.
        if (n.op == Op::IntLit)
            return false;
        // Connectives are settled before `value` is tried so that each operand read passes through
        // `truth` and a non-Bool one is noted. Through the operator table it would quietly count
        // as false.
        if (auto t = logical_truth(n, [&](std::uint32_t k) { return truth(k); }))
            return *t;
        const ModelValue v = value(i);
        if (v.is_bool())
            return v.as_bool();
        note_fault();
        return false;
    }

  private:
    void note_fault() const {
        // The flag is set here but not cleared, and it is shared with the bodies of called
        // functions, so a caller must start it at false for its answer to mean anything.
        if (env_.faulted)
            *env_.faulted = true;
    }

    const VariableSlot& slot() const {
        const ModelCore& core = *env_.ctx.core;
        if (env_.slot_index >= core.slots.size())
            lib::internal_error("slot index {} out of range ({} slots)", env_.slot_index,
                                core.slots.size());
        return core.slots[env_.slot_index];
    }

    // A component variable: the scopes from the innermost, then the slot's variables.
    const ModelValue* variable(TextId name) const {
        if (const ModelValue* v = env_.scopes.find(name))
            return v;
        // Called for its range check alone; the result is dropped because the lookup below takes
        // the raw index. A hit in the local scopes returns before the check.
        slot();
        return env_.ctx.find_slot_var(env_.slot_index, name);
    }

    const ModelValue* port_var(TextId port, TextId var) const {
        const ModelCore& core = *env_.ctx.core;
        // Ids are turned into positions in two steps, first the port and then the variable within
        // it. An unknown id at either step gives null, and the caller chooses the fallback.
        auto p = core.find_port(port);
        if (!p)
            return nullptr;
        auto v = core.port_var_index(*p, var);
        if (!v)
            return nullptr;
        return &env_.ctx.port_vars(*p)[*v];
    }

    ModelValue name(const ExprCode::Name& n) {
        switch (n.kind) {
        case NameKind::EnumLiteral:
            return n.resolved_enum;
        case NameKind::PortVarRead:
            // p.v, or qualified as C.p.v: the port and the variable are the last two segments.
            if (n.segment_count >= 2) {
                const ModelValue* v = port_var(n.t2, n.t1);
                return v ? *v : ModelValue();
            }
            break; // not produced by the resolver; read like an unresolved name
        case NameKind::PortVarMember:
            if (n.segment_count >= 3) {
                const ModelValue* v = port_var(n.s0, n.s1);
                // An unknown port or variable makes the test false; there is no fallback to
                // another reading as in `unresolved`.
                return ModelValue::boolean(v && member_test(*v, n.s2, n.s2_truth));
            }
            break;
        case NameKind::CompVarRead: {
            // A resolved variable that is not found reads as Void with no fault noted, unlike an
            // unresolved one-segment name.
            const ModelValue* v = variable(n.s0);
            return v ? *v : ModelValue();
        }
        case NameKind::Unresolved:
        case NameKind::GlobalFunction:
            break;
        }
        return unresolved(n);
    }

    // Picks the reading by segment count, trying live variables before the values prepared at
    // compile time. Only the one-segment case notes a fault.
    ModelValue unresolved(const ExprCode::Name& n) {
        switch (n.segment_count) {
        case 0:
            lib::internal_error("a name without segments");
        case 1: {
            if (const ModelValue* v = variable(n.s0))
                return *v;
            note_fault();
            return n.extern_first;
        }
        case 2: {
            if (const ModelValue* v = port_var(n.s0, n.s1))
                return *v;
            // With no such port variable, the name becomes a member test on the variable `s0`. If
            // x holds 3, `x.3` is true through `s1_number`; if x is Bool, `x.foo` matches neither
            // true nor false and drops out of the chain to the joined text.
            const ModelValue* found = variable(n.s0);
            ModelValue a = found ? *found : n.extern_first;
            if (a.is_bool()) {
                if (auto b = bool_member(a, n.s1_truth))
                    return ModelValue::boolean(*b);
            } else if (a.is_int()) {
                if (n.s1_number)
                    return ModelValue::boolean(a.as_int() == *n.s1_number);
            } else if (a.is_enum()) {
                return ModelValue::boolean(a.enum_literal() == n.s1);
            }
            return n.extern_joined2;
        }
        case 3:
            if (const ModelValue* v = port_var(n.s0, n.s1))
                return ModelValue::boolean(member_test(*v, n.s2, n.s2_truth));
            // The fallback reads a.b.C as literal C of the enum type named by a and b.
            return n.enum_tail;
        // Four or more segments: the port, variable and member are counted from the end, so a
        // longer prefix does not shift them.
        default:
            // A qualified member test C.p.v.X that the resolver left unresolved.
            if (const ModelValue* v = port_var(n.t3, n.t2))
                return ModelValue::boolean(member_test(*v, n.t1, n.t1_truth));
            return n.enum_tail;
        }
    }

    ModelValue call(const ExprCode::Call& c) {
        // Up to eight arguments stay on the stack to spare an allocation per call. `args` views
        // whichever storage is used, so neither may be resized once it is set.
        ModelValue inline_args[8];
        std::vector<ModelValue> heap_args;
        std::span<ModelValue> args;
        if (c.arg_count <= 8) {
            args = std::span<ModelValue>(inline_args, c.arg_count);
        } else {
            heap_args.resize(c.arg_count);
            args = heap_args;
        }
        // Arguments are evaluated in order in the caller's scopes before the function is looked
        // up, so a fault inside one is noted even if no function matches and the call gives Void.
        for (std::uint32_t k = 0; k < c.arg_count; ++k)
            args[k] = value(c_.args[c.first_arg + k]);
        const ModelCore& core = *env_.ctx.core;
        // A one-segment name tries the slot's functions first, which therefore hide a core
        // function of the same name. Qualified names go straight to the core table by their joined
        // text.
        if (c.segment_count == 1) {
            const VariableSlot& s = slot();
            if (!s.function_codes.empty()) {
                if (auto it = s.function_codes.find(c.first); it != s.function_codes.end())
                    return call_model_function(it->second, args, env_);
            }
        }
        if (!core.function_codes.empty()) {
            if (auto it = core.function_codes.find(c.joined); it != core.function_codes.end())
                return call_model_function(it->second, args, env_);
        }
        return ModelValue();
    }

    const ExprCode& c_;
    EvalEnv& env_;
};

// ---- in a ValueScope ----

class ScopeEval {
  public:
    ScopeEval(const ExprCode& code, const ValueScope& scope) : c_(code), s_(scope) {}

    ModelValue value(std::uint32_t i) const {
        const ExprCode::Node& n = c_.nodes[i];
        switch (n.op) {
        case Op::BoolLit:
        case Op::IntLit:
        case Op::Otherwise:
            return n.value;
        // The node carries a text value, which EnvEval returns, but in a ValueScope it reads as
        // Void.
        case Op::Dollar:
            return ModelValue();
        case Op::Name:
            return name(c_.names[n.a]);
        case Op::Call: {
            const ExprCode::Call& call = c_.calls[n.a];
            for (std::uint32_t k = 0; k < call.arg_count; ++k)
                (void)value(c_.args[call.first_arg + k]);
            return ModelValue();
        }
        case Op::Not:
            // Not the table's !: a guard negates its own reading of the operand.
            return ModelValue::boolean(!truth(n.a));
        case Op::Neg:
            return apply_unary_op(frontend::syntax::UnaryOp::Neg, value(n.a));
        case Op::Binary:
            return binary_value(n, [&](std::uint32_t k) { return value(k); });
        }
        return ModelValue();
    }

    // A guard fails only on Bool false, except that a bare name must be Bool true.
    bool truth(std::uint32_t i) const {
        const ExprCode::Node& n = c_.nodes[i];
        if (n.op == Op::BoolLit)
            return n.value.as_bool();
        // The literal 0 fails and other integer literals hold, the opposite of EnvEval::truth,
        // which lets none hold.
        if (n.op == Op::IntLit)
            return n.value.as_int() != 0;
        if (auto t = logical_truth(n, [&](std::uint32_t k) { return truth(k); }))
            return *t;
        ModelValue v = value(i);
        // An unknown name is Void and so fails the guard, while a call, which is Void as well,
        // passes by the line below.
        if (n.op == Op::Name)
            return v.is_true();
        return v.is_bool() ? v.as_bool() : true;
    }

  private:
    ModelValue name(const ExprCode::Name& n) const {
        // Apart from enum literals the resolver's verdict is ignored, and names are looked up by
        // text in the scope.
        if (n.kind == NameKind::EnumLiteral)
            return n.resolved_enum;
        if (n.segment_count == 1) {
            const ModelValue* v = s_.find(n.s0);
            return v ? *v : ModelValue();
        }
        if (n.segment_count == 2) {
            // Two segments are a member test on the variable `s0`. An integer variable gives Void
            // here, where EnvEval would compare it with the number.
            const ModelValue* v = s_.find(n.s0);
            if (!v)
                return ModelValue();
            if (v->is_bool())
                return ModelValue::boolean(bool_member(*v, n.s1_truth).value_or(false));
            if (v->is_enum())
                return ModelValue::boolean(v->enum_literal() == n.s1);
            return ModelValue();
        }
        return ModelValue();
    }

    const ExprCode& c_;
    const ValueScope& s_;
};

} // namespace

// `node` must index `code.nodes`. The evaluator object holds just two references, so building one
// per call costs next to nothing.
ModelValue eval_expr_node(const ExprCode& code, std::uint32_t node, EvalEnv& env) {
    return EnvEval(code, env).value(node);
}
bool eval_bool_node(const ExprCode& code, std::uint32_t node, EvalEnv& env) {
    return EnvEval(code, env).truth(node);
}
ModelValue eval_in_scope_node(const ExprCode& code, std::uint32_t node, const ValueScope& scope) {
    return ScopeEval(code, scope).value(node);
}
bool eval_guard_node(const ExprCode& code, std::uint32_t node, const ValueScope& scope) {
    return ScopeEval(code, scope).truth(node);
}

ModelValue eval_expr(const ExprCode& code, EvalEnv& env) {
    return eval_expr_node(code, code.root, env);
}
bool eval_bool(const ExprCode& code, EvalEnv& env) {
    return eval_bool_node(code, code.root, env);
}
ModelValue eval_in_scope(const ExprCode& code, const ValueScope& scope) {
    return eval_in_scope_node(code, code.root, scope);
}
bool eval_guard(const ExprCode& code, const ValueScope& scope) {
    return eval_guard_node(code, code.root, scope);
}

ModelValue call_model_function(const FunctionCode& fn, std::span<const ModelValue> args,
                               EvalEnv& env) {
    switch (fn.body) {
    case FunctionCode::Body::Statements:
        return ModelValue();
    case FunctionCode::Body::Empty:
        return fn.default_value;
    case FunctionCode::Body::Expression:
        break;
    }
    // The depth counts all open scopes, including those the caller opened itself. It is tested
    // before the push: at 1999 the call proceeds and reaches 2000, and the next one stops the run.
    // Bodies that are empty or made of statements return earlier and open no scope.
    if (env.scopes.depth() >= kMaxFunctionCallDepth)
        lib::stop_run(
            fmt::format("error: calls of model function `{}' nest deeper than {}",
                        env.ctx.core->text(fn.name), kMaxFunctionCallDepth));
    env.scopes.push();
    // An unnamed formal binds nothing but still uses up its position: with formals {unnamed, y}
    // and arguments {1, 2}, y becomes 2. Surplus arguments are ignored, and a repeated formal name
    // keeps the last value.
    for (std::size_t i = 0; i < fn.formals.size(); ++i)
        if (fn.formals[i] != kNoText)
            env.scopes.bind(fn.formals[i], i < args.size() ? args[i] : ModelValue());
    // The body runs with the same `env`, so it shares the caller's slot index and fault flag.
    ModelValue result = eval_expr(fn.expr, env);
    env.scopes.pop();
    return result;
}

std::optional<frontend::syntax::Expr>
conjoin_guards(const std::optional<frontend::syntax::Expr>& first,
               const std::optional<frontend::syntax::Expr>& second) {
    if (!first && !second)
        return std::nullopt;
    if (!first)
        return second;
    if (!second)
        return first;
    // `first` goes on the left because && evaluates that side first and skips `second` when it
    // already fails.
    return frontend::syntax::Expr{
        frontend::syntax::Expr::Binary{*first, frontend::syntax::BinaryOp::And, *second}};
}

void clear_reply(EvalCaches& caches) {
    caches.reply_value.reset();
}

// The stored reply is left alone; a caller that wants it gone too must also call clear_reply.
void clear_eval_caches(EvalCaches& caches) {
    caches.announced_out_values.clear();
    caches.announced_out_cursor.clear();
    caches.pending_out_events.clear();
}

} // namespace corvane::model

#include "exec/detail/eval.h"

#include "lib/failure.h"
#include "model/eval.h"

namespace corvane::exec::detail {

using model::ExprCode;
using model::NameKind;
using ExprOp = ExprCode::Op;
using Value = std::optional<ModelValue>;

namespace {

class Evaluator {
  public:
    Evaluator(const model::ModelContext& ctx, SlotIndex slot, const Scopes& scopes,
              const ExprCode& code)
        : ctx_(ctx), slot_(slot), scopes_(scopes), c_(code) {}

    Value value(std::uint32_t i) const {
        const ExprCode::Node& n = c_.nodes[i];
        switch (n.op) {
        case ExprOp::BoolLit:
        case ExprOp::IntLit:
        case ExprOp::Dollar:
        case ExprOp::Otherwise:
            return n.value;
        case ExprOp::Call:
            return std::nullopt;
        case ExprOp::Name:
            return name(c_.names[n.a]);
        case ExprOp::Not:
        case ExprOp::Neg: {
            Value v = value(n.a);
            if (!v)
                return std::nullopt;
            return model::apply_unary_op(n.op == ExprOp::Not ? frontend::syntax::UnaryOp::Not
                                                             : frontend::syntax::UnaryOp::Neg,
                                         *v, model::OperandRule::Typed);
        }
        case ExprOp::Binary:
            return binary(n);
        }
        return std::nullopt;
    }

  private:
    // Both operands are evaluated before the operator applies: no short-circuit.
    Value binary(const ExprCode::Node& n) const {
        Value l = value(n.a);
        if (!l)
            return std::nullopt;
        Value r = value(n.b);
        if (!r)
            return std::nullopt;
        return model::apply_binary_op(*l, n.bop, *r, model::OperandRule::Typed);
    }

    // The scopes from the innermost, then the variables of the run's slot.
    const ModelValue* variable(TextId name) const {
        if (const ModelValue* v = scopes_.find(name))
            return v;
        if (slot_ >= ctx_.core->slots.size())
            lib::internal_error("slot index {} out of range ({} slots)", slot_,
                                ctx_.core->slots.size());
        return ctx_.find_slot_var(slot_, name);
    }

    // A port's interface variable; null when the port, its variables or the variable are
    // missing.
    const ModelValue* port_var(TextId port, TextId var) const {
        const model::ModelCore& core = *ctx_.core;
        auto p = core.find_port(port);
        if (!p)
            return nullptr;
        auto v = core.port_var_index(*p, var);
        if (!v)
            return nullptr;
        return &ctx_.port_vars(*p)[*v];
    }

    // The test p.v.X of a port's variable: a truth value against true or false, a literal
    // against X; false for anything else, and for a variable that is not there.
    static ModelValue member_test(const ModelValue* v, const ExprCode::Name& n) {
        if (!v)
            return ModelValue::boolean(false);
        if (v->is_enum())
            return ModelValue::boolean(v->enum_literal() == n.s2);
        if (v->is_bool()) {
            if (n.s2_truth == 1)
                return *v;
            if (n.s2_truth == 0)
                return ModelValue::boolean(!v->as_bool());
        }
        return ModelValue::boolean(false);
    }

    Value name(const ExprCode::Name& n) const {
        switch (n.kind) {
        case NameKind::EnumLiteral:
            return n.resolved_enum;
        case NameKind::PortVarRead: {
            // p.v; a qualified C.p.v reads the port and variable of its last two segments.
            if (n.segment_count < 2)
                return ModelValue();
            const ModelValue* v = port_var(n.t2, n.t1);
            return v ? *v : ModelValue();
        }
        case NameKind::PortVarMember:
            if (n.segment_count < 3)
                return ModelValue::boolean(false);
            return member_test(port_var(n.s0, n.s1), n);
        case NameKind::CompVarRead: {
            if (n.segment_count == 0)
                lib::internal_error("a variable read without a name");
            const ModelValue* v = variable(n.s0);
            return v ? *v : ModelValue();
        }
        case NameKind::Unresolved:
        case NameKind::GlobalFunction:
            break;
        }
        // A name of one segment that is no variable names nothing the run holds (a value of its
        // own would be a text, stored or compared as if it were data): no value, which the
        // statement's bail then lays at the model's door.
        if (n.segment_count == 1) {
            const ModelValue* v = variable(n.s0);
            return v ? std::optional(*v) : std::nullopt;
        }
        // A port's interface variable (p.v) or a test of one (p.v.Idle) that the resolver left
        // to its segments, as in a global function: read from the ports of the model that runs
        // it, as guards read it. A variable of the name comes first, as a local hides what is
        // outside it.
        if (n.segment_count == 3) {
            const ModelValue* pv = port_var(n.s0, n.s1);
            return pv ? std::optional(member_test(pv, n)) : std::nullopt;
        }
        if (n.segment_count != 2)
            return std::nullopt;
        // x.Idle: whether variable x holds Idle (or true/false, or the number).
        const ModelValue* v = variable(n.s0);
        if (!v) {
            if (const ModelValue* pv = port_var(n.s0, n.s1))
                return *pv;
            return std::nullopt;
        }
        if (v->is_bool()) {
            if (n.s1_truth == 1)
                return *v;
            if (n.s1_truth == 0)
                return ModelValue::boolean(!v->as_bool());
            return std::nullopt;
        }
        if (v->is_int()) {
            if (!n.s1_number)
                return std::nullopt;
            return ModelValue::boolean(v->as_int() == *n.s1_number);
        }
        if (v->is_enum())
            return ModelValue::boolean(v->enum_literal() == n.s1);
        return std::nullopt;
    }

    const model::ModelContext& ctx_;
    SlotIndex slot_;
    const Scopes& scopes_;
    const ExprCode& c_;
};

} // namespace

std::optional<ModelValue> eval_expr(const model::ModelContext& ctx, SlotIndex slot,
                                    const Scopes& scopes, const ExprCode& code) {
    return Evaluator(ctx, slot, scopes, code).value(code.root);
}

} // namespace corvane::exec::detail

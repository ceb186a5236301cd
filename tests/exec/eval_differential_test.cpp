// The evaluators of compiled expressions held together over random expressions, well typed and
// ill typed: the model's value in a context (`eval_expr`, truth `eval_bool`), the model's value
// over plain named values (`eval_in_scope`, truth `eval_guard`) and the interpreter's typed value
// (`exec::detail::eval_expr`), each against a short reference of its reading.
#include "exec/detail/eval.h"
#include "frontend/support/op_text.h"
#include "lib/golden.h"
#include "load/loader.h"
#include "model/build.h"
#include "model/eval.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvane::exec {
namespace {

using frontend::syntax::BinaryOp;
using frontend::syntax::UnaryOp;

// A generated expression, kept beside its syntax tree so that the references read it directly.
struct GenExpr {
    enum class Kind { Bool, Int, Dollar, Var, Not, Neg, Binary } kind = Kind::Bool;
    bool b = false;
    std::int64_t i = 0;
    std::size_t var = 0; // Var: index into kVarNames
    BinaryOp op = BinaryOp::And;
    std::vector<GenExpr> kids;
};

constexpr std::array<const char*, 6> kVarNames = {"b1", "b2", "i1", "i2", "c1", "c2"};
enum class GenType { Bool, Int, Enum };
constexpr std::array<GenType, 6> kVarTypes = {GenType::Bool, GenType::Bool, GenType::Int,
                                              GenType::Int,  GenType::Enum, GenType::Enum};
constexpr std::array<BinaryOp, 11> kAllOps = {
    BinaryOp::And, BinaryOp::Or, BinaryOp::Implies, BinaryOp::Eq,  BinaryOp::Ne, BinaryOp::Lt,
    BinaryOp::Le,  BinaryOp::Gt, BinaryOp::Ge,      BinaryOp::Add, BinaryOp::Sub};
constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr std::array<std::int64_t, 8> kInts = {0, 1, -1, 2, 7, -3, kIntMin, kIntMax};

class ExprGenerator {
  public:
    explicit ExprGenerator(std::uint32_t seed) : rng_(seed) {}

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool coin() { return pick(2) == 0; }

    // An expression of type `t`; Enum only as a variable.
    GenExpr typed(GenType t, int depth) {
        if (t == GenType::Enum || depth == 0 || pick(3) == 0)
            return leaf(t);
        GenExpr e;
        if (t == GenType::Int) {
            if (pick(4) == 0) {
                e.kind = GenExpr::Kind::Neg;
                e.kids.push_back(typed(GenType::Int, depth - 1));
                return e;
            }
            e.kind = GenExpr::Kind::Binary;
            e.op = coin() ? BinaryOp::Add : BinaryOp::Sub;
            e.kids.push_back(typed(GenType::Int, depth - 1));
            e.kids.push_back(typed(GenType::Int, depth - 1));
            return e;
        }
        switch (pick(5)) {
        case 0:
            e.kind = GenExpr::Kind::Not;
            e.kids.push_back(typed(GenType::Bool, depth - 1));
            return e;
        case 1: {
            e.kind = GenExpr::Kind::Binary;
            e.op = coin() ? BinaryOp::Eq : BinaryOp::Ne;
            const GenType operands = static_cast<GenType>(pick(3));
            e.kids.push_back(typed(operands, depth - 1));
            e.kids.push_back(typed(operands, depth - 1));
            return e;
        }
        case 2: {
            e.kind = GenExpr::Kind::Binary;
            constexpr std::array<BinaryOp, 4> order = {BinaryOp::Lt, BinaryOp::Le, BinaryOp::Gt,
                                                       BinaryOp::Ge};
            e.op = order[pick(order.size())];
            e.kids.push_back(typed(GenType::Int, depth - 1));
            e.kids.push_back(typed(GenType::Int, depth - 1));
            return e;
        }
        default: {
            e.kind = GenExpr::Kind::Binary;
            constexpr std::array<BinaryOp, 3> logic = {BinaryOp::And, BinaryOp::Or,
                                                       BinaryOp::Implies};
            e.op = logic[pick(logic.size())];
            e.kids.push_back(typed(GenType::Bool, depth - 1));
            e.kids.push_back(typed(GenType::Bool, depth - 1));
            return e;
        }
        }
    }

    // Any operator over any operands, `$...$` values among them.
    GenExpr untyped(int depth) {
        if (depth == 0 || pick(4) == 0) {
            if (pick(6) == 0) {
                GenExpr dollar;
                dollar.kind = GenExpr::Kind::Dollar;
                return dollar;
            }
            return leaf(static_cast<GenType>(pick(3)));
        }
        GenExpr e;
        const std::size_t k = pick(6);
        if (k < 2) {
            e.kind = k == 0 ? GenExpr::Kind::Not : GenExpr::Kind::Neg;
            e.kids.push_back(untyped(depth - 1));
            return e;
        }
        e.kind = GenExpr::Kind::Binary;
        e.op = kAllOps[pick(kAllOps.size())];
        e.kids.push_back(untyped(depth - 1));
        e.kids.push_back(untyped(depth - 1));
        return e;
    }

  private:
    GenExpr leaf(GenType t) {
        GenExpr e;
        if (t != GenType::Enum && coin()) {
            e.kind = t == GenType::Bool ? GenExpr::Kind::Bool : GenExpr::Kind::Int;
            e.b = coin();
            e.i = kInts[pick(kInts.size())];
            return e;
        }
        e.kind = GenExpr::Kind::Var;
        const std::size_t first = t == GenType::Bool ? 0 : t == GenType::Int ? 2 : 4;
        e.var = first + pick(2);
        return e;
    }

    std::mt19937 rng_;
};

frontend::syntax::Expr gen_syntax(const GenExpr& g) {
    using frontend::syntax::Expr;
    switch (g.kind) {
    case GenExpr::Kind::Bool:
        return Expr{Expr::BoolLiteral{g.b}};
    case GenExpr::Kind::Int:
        return Expr{Expr::IntLiteral{g.i}};
    case GenExpr::Kind::Dollar:
        return Expr{Expr::DollarLiteral{"$raw$", {}}};
    case GenExpr::Kind::Var:
        return Expr{Expr::Name{frontend::syntax::CompoundName{{kVarNames[g.var]}}, {}}};
    case GenExpr::Kind::Not:
    case GenExpr::Kind::Neg:
        return Expr{Expr::Unary{g.kind == GenExpr::Kind::Not ? UnaryOp::Not : UnaryOp::Neg,
                                frontend::syntax::Box<Expr>(gen_syntax(g.kids[0]))}};
    case GenExpr::Kind::Binary:
        return Expr{Expr::Binary{frontend::syntax::Box<Expr>(gen_syntax(g.kids[0])), g.op,
                                 frontend::syntax::Box<Expr>(gen_syntax(g.kids[1]))}};
    }
    return Expr{};
}

std::int64_t wrapped_int(std::uint64_t v) {
    return static_cast<std::int64_t>(v);
}

// The references. `vars` holds the variables' values, `dollar` what `$raw$` reads as.
struct ExprReferences {
    std::span<const ModelValue> vars;
    ModelValue dollar;

    // The typed reading: operators on values of their own types only, else nothing.
    std::optional<ModelValue> typed(const GenExpr& g) const {
        switch (g.kind) {
        case GenExpr::Kind::Bool:
            return ModelValue::boolean(g.b);
        case GenExpr::Kind::Int:
            return ModelValue::integer(g.i);
        case GenExpr::Kind::Dollar:
            return dollar;
        case GenExpr::Kind::Var:
            return vars[g.var];
        case GenExpr::Kind::Not:
        case GenExpr::Kind::Neg: {
            const auto v = typed(g.kids[0]);
            if (!v)
                return std::nullopt;
            if (g.kind == GenExpr::Kind::Not)
                return v->is_bool() ? std::optional(ModelValue::boolean(!v->as_bool()))
                                    : std::nullopt;
            return v->is_int() ? std::optional(ModelValue::integer(
                                     wrapped_int(0 - static_cast<std::uint64_t>(v->as_int()))))
                               : std::nullopt;
        }
        case GenExpr::Kind::Binary:
            break;
        }
        const auto l = typed(g.kids[0]);
        const auto r = typed(g.kids[1]);
        if (!l || !r)
            return std::nullopt;
        if (g.op == BinaryOp::Eq || g.op == BinaryOp::Ne) {
            const bool eq =
                l->is_enum() && r->is_enum() ? l->enum_literal() == r->enum_literal() : *l == *r;
            return ModelValue::boolean(eq == (g.op == BinaryOp::Eq));
        }
        if (g.op == BinaryOp::And || g.op == BinaryOp::Or || g.op == BinaryOp::Implies) {
            if (!l->is_bool() || !r->is_bool())
                return std::nullopt;
            const bool x = l->as_bool(), y = r->as_bool();
            return ModelValue::boolean(g.op == BinaryOp::And  ? x && y
                                       : g.op == BinaryOp::Or ? x || y
                                                              : !x || y);
        }
        if (!l->is_int() || !r->is_int())
            return std::nullopt;
        const std::int64_t x = l->as_int(), y = r->as_int();
        const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
        switch (g.op) {
        case BinaryOp::Lt:
            return ModelValue::boolean(x < y);
        case BinaryOp::Le:
            return ModelValue::boolean(x <= y);
        case BinaryOp::Gt:
            return ModelValue::boolean(x > y);
        case BinaryOp::Ge:
            return ModelValue::boolean(x >= y);
        case BinaryOp::Add:
            return ModelValue::integer(wrapped_int(ux + uy));
        default:
            return ModelValue::integer(wrapped_int(ux - uy));
        }
    }

    // The model's reading of every value: anything but Bool true is false, the order and the
    // arithmetic see Bool as 0/1 and what is no number as 0, `-` leaves a non-number as it is.
    // `!` negates the reading's truth: a value being Bool true, or over named values the guard's.
    ModelValue lenient(const GenExpr& g, bool guard_reading) const {
        switch (g.kind) {
        case GenExpr::Kind::Bool:
        case GenExpr::Kind::Int:
        case GenExpr::Kind::Var:
            return *typed(g);
        case GenExpr::Kind::Dollar:
            return guard_reading ? ModelValue() : dollar; // named values hold no `$...$`
        case GenExpr::Kind::Not:
            return ModelValue::boolean(
                !(guard_reading ? guard(g.kids[0]) : lenient(g.kids[0], false).is_true()));
        case GenExpr::Kind::Neg: {
            const ModelValue v = lenient(g.kids[0], guard_reading);
            return v.is_int() ? ModelValue::integer(
                                    wrapped_int(0 - static_cast<std::uint64_t>(v.as_int())))
                              : v;
        }
        case GenExpr::Kind::Binary:
            break;
        }
        const ModelValue l = lenient(g.kids[0], guard_reading);
        const ModelValue r = lenient(g.kids[1], guard_reading);
        auto number = [](const ModelValue& v) -> std::int64_t {
            return v.is_int() ? v.as_int() : v.is_bool() ? (v.as_bool() ? 1 : 0) : 0;
        };
        const auto ux = static_cast<std::uint64_t>(number(l));
        const auto uy = static_cast<std::uint64_t>(number(r));
        switch (g.op) {
        case BinaryOp::And:
            return ModelValue::boolean(l.is_true() && r.is_true());
        case BinaryOp::Or:
            return ModelValue::boolean(l.is_true() || r.is_true());
        case BinaryOp::Implies:
            return ModelValue::boolean(!l.is_true() || r.is_true());
        case BinaryOp::Eq:
        case BinaryOp::Ne: {
            const bool eq =
                l.is_enum() && r.is_enum() ? l.enum_literal() == r.enum_literal() : l == r;
            return ModelValue::boolean(eq == (g.op == BinaryOp::Eq));
        }
        case BinaryOp::Lt:
            return ModelValue::boolean(number(l) < number(r));
        case BinaryOp::Le:
            return ModelValue::boolean(number(l) <= number(r));
        case BinaryOp::Gt:
            return ModelValue::boolean(number(l) > number(r));
        case BinaryOp::Ge:
            return ModelValue::boolean(number(l) >= number(r));
        case BinaryOp::Add:
            return ModelValue::integer(wrapped_int(ux + uy));
        case BinaryOp::Sub:
            return ModelValue::integer(wrapped_int(ux - uy));
        }
        return ModelValue();
    }

    // A guard over named values fails only on Bool false, except that a bare name must be Bool
    // true and an integer literal holds unless 0; !, && and || combine their operands' readings.
    bool guard(const GenExpr& g) const {
        switch (g.kind) {
        case GenExpr::Kind::Bool:
            return g.b;
        case GenExpr::Kind::Int:
            return g.i != 0;
        case GenExpr::Kind::Var:
            return vars[g.var].is_true();
        case GenExpr::Kind::Not:
            return !guard(g.kids[0]);
        case GenExpr::Kind::Binary:
            if (g.op == BinaryOp::And)
                return guard(g.kids[0]) && guard(g.kids[1]);
            if (g.op == BinaryOp::Or)
                return guard(g.kids[0]) || guard(g.kids[1]);
            break;
        case GenExpr::Kind::Dollar:
        case GenExpr::Kind::Neg:
            break;
        }
        const ModelValue v = lenient(g, true);
        return v.is_bool() ? v.as_bool() : true;
    }
};

class EvaluatorsDifferential : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        load::LoadOptions options;
        options.model_path = test::source_path("tests/exec/eval_models/operands.tvn");
        options.skip_checks = true;
        auto loaded = load::load_model(options);
        ASSERT_TRUE(loaded) << loaded.error().message;
        auto built = model::build_model_context(loaded->file, "Operands", model::BuildOptions{});
        ASSERT_TRUE(built) << built.error().message;
        ctx_ = std::make_unique<model::ModelContext>(std::move(built).value());
    }
    static void TearDownTestSuite() { ctx_.reset(); }

    // The slot's variables in the order of kVarNames.
    std::vector<std::size_t> variable_positions() const {
        const model::VariableSlot& slot = ctx_->core->slots[0];
        std::vector<std::size_t> at;
        for (const char* name : kVarNames) {
            const TextId id = ctx_->core->intern(name);
            for (std::size_t k = 0; k < slot.var_names.size(); ++k)
                if (slot.var_names[k] == id)
                    at.push_back(k);
        }
        return at;
    }

    static std::unique_ptr<model::ModelContext> ctx_;
};

std::unique_ptr<model::ModelContext> EvaluatorsDifferential::ctx_;

TEST_F(EvaluatorsDifferential, EveryEvaluatorReadsRandomExpressionsByItsRule) {
    const std::vector<std::size_t> at = variable_positions();
    ASSERT_EQ(at.size(), kVarNames.size());
    std::span<ModelValue> slot = ctx_->slot_vars(0);
    const ModelValue red = slot[at[4]], green = slot[at[5]];
    ASSERT_TRUE(red.is_enum());
    ASSERT_FALSE(red == green);
    model::TextPool& pool = *ctx_->core->pool;
    const ModelValue dollar = ModelValue::external(pool.intern("$raw$"));
    const model::VariableSlot& var_slot = ctx_->core->slots[0];

    ExprGenerator gen(20261219);
    std::size_t typed_values = 0, untyped_values = 0, untyped_refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Fresh values for the variables, of their declared types.
        std::vector<ModelValue> values(kVarNames.size());
        for (std::size_t v = 0; v < kVarNames.size(); ++v) {
            values[v] = kVarTypes[v] == GenType::Bool ? ModelValue::boolean(gen.coin())
                        : kVarTypes[v] == GenType::Int
                            ? ModelValue::integer(kInts[gen.pick(kInts.size())])
                            : (gen.coin() ? red : green);
            slot[at[v]] = values[v];
        }
        const ExprReferences ref{values, dollar};
        const bool well_typed = trial % 2 == 0;
        const GenType type = static_cast<GenType>(gen.pick(2));
        const GenExpr g = well_typed ? gen.typed(type, 4) : gen.untyped(4);
        const model::ExprCode code = model::compile_expr(pool, gen_syntax(g));
        SCOPED_TRACE(frontend::syntax::debug_text(gen_syntax(g)));

        model::LocalScopes local;
        model::EvalEnv env{*ctx_, local, 0};
        const ModelValue in_env = model::eval_expr(code, env);
        const bool truth = model::eval_bool(code, env);
        const model::ValueScope scope = model::ValueScope::of(var_slot.var_names, slot);
        const ModelValue in_scope = model::eval_in_scope(code, scope);
        const bool guard = model::eval_guard(code, scope);
        const Scopes run_scopes{};
        const std::optional<ModelValue> typed = detail::eval_expr(*ctx_, 0, run_scopes, code);

        EXPECT_EQ(in_env, ref.lenient(g, false));
        EXPECT_EQ(truth, in_env.is_true());
        EXPECT_EQ(in_scope, ref.lenient(g, true));
        EXPECT_EQ(guard, ref.guard(g));
        EXPECT_EQ(typed, ref.typed(g));
        // Where the interpreter gives a value, the model's reading gives the same one.
        if (typed) {
            EXPECT_EQ(*typed, in_env);
        }
        if (well_typed) {
            ASSERT_TRUE(typed.has_value());
            EXPECT_EQ(*typed, in_scope); // no `$...$` in a well-typed expression
            ++typed_values;
        } else {
            ++(typed ? untyped_values : untyped_refused);
        }
    }
    // The generator reaches both sides of the interpreter's rule.
    EXPECT_GT(typed_values, 1000u);
    EXPECT_GT(untyped_values, 100u);
    EXPECT_GT(untyped_refused, 100u);
}

// The table itself on the operand kinds the readings part on.
TEST(OperatorTable, TypedIsLenientOnTheOperatorsOwnTypes) {
    const ModelValue t = ModelValue::boolean(true), f = ModelValue::boolean(false);
    const ModelValue two = ModelValue::integer(2), v = ModelValue();
    struct Row {
        ModelValue l;
        BinaryOp op;
        ModelValue r;
        std::optional<ModelValue> typed;
        ModelValue lenient;
    };
    const Row rows[] = {
        {f, BinaryOp::Or, two, std::nullopt, f},
        {t, BinaryOp::Or, two, std::nullopt, t},
        {t, BinaryOp::Implies, two, std::nullopt, f},
        {two, BinaryOp::Implies, f, std::nullopt, t},
        {t, BinaryOp::Add, two, std::nullopt, ModelValue::integer(3)},
        {v, BinaryOp::Lt, two, std::nullopt, t},
        {v, BinaryOp::Eq, v, t, t},
        {two, BinaryOp::Ne, t, t, t},
        {f, BinaryOp::Implies, f, t, t},
        {two, BinaryOp::Sub, two, ModelValue::integer(0), ModelValue::integer(0)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(model::apply_binary_op(r.l, r.op, r.r, model::OperandRule::Typed), r.typed)
            << frontend::testing::op_text(r.op);
        EXPECT_EQ(model::apply_binary_op(r.l, r.op, r.r), r.lenient)
            << frontend::testing::op_text(r.op);
    }
    EXPECT_EQ(model::apply_unary_op(UnaryOp::Not, two, model::OperandRule::Typed), std::nullopt);
    EXPECT_EQ(model::apply_unary_op(UnaryOp::Not, two), t);
    EXPECT_EQ(model::apply_unary_op(UnaryOp::Neg, t, model::OperandRule::Typed), std::nullopt);
    EXPECT_EQ(model::apply_unary_op(UnaryOp::Neg, t), t);
}

} // namespace
} // namespace corvane::exec

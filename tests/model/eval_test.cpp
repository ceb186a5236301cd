// The evaluation rules in one table: every r_ function of models/eval.tvn is a row, evaluated
// by one of the three readings (the value in an EvalEnv, its truth by eval_bool, its truth as a
// guard over the slot's variables).
#include "model/eval.h"
#include "model_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::model::testing {
namespace {

class Eval : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        load::LoadOptions options;
        options.model_path = fixture("eval.tvn");
        options.skip_checks = true;
        auto loaded = load::load_model(options);
        ASSERT_TRUE(loaded) << loaded.error().message;
        auto built = build_model_context(loaded->file, "Eval", BuildOptions{});
        ASSERT_TRUE(built) << built.error().message;
        ctx_ = new ModelContext(std::move(built).value());
    }
    static void TearDownTestSuite() { delete ctx_; }

    const TextPool& pool() const { return *ctx_->core->pool; }
    std::string text(const ModelValue& v) const { return value_debug_text(pool(), v); }

    const FunctionCode& function(const std::string& name) const {
        const auto& codes = ctx_->core->slots[0].function_codes;
        auto id = ctx_->core->pool->find(name);
        auto it = id ? codes.find(*id) : codes.end();
        if (it == codes.end()) {
            auto g = id ? ctx_->core->function_codes.find(*id) : ctx_->core->function_codes.end();
            EXPECT_NE(g, ctx_->core->function_codes.end()) << name;
            return g->second;
        }
        return it->second;
    }

    ModelValue value(const FunctionCode& fn, std::vector<ModelValue> args = {}) {
        EvalEnv env{*ctx_, scopes_, 0};
        return call_model_function(fn, args, env);
    }
    bool truth(const std::string& fn) {
        EvalEnv env{*ctx_, scopes_, 0};
        return eval_bool(function(fn).expr, env);
    }
    bool guard(const std::string& fn) {
        const VariableSlot& slot = ctx_->core->slots[0];
        return eval_guard(function(fn).expr, ValueScope::of(slot.var_names, ctx_->slot_vars(0)));
    }
    ModelValue name_value(std::vector<std::string> segments) {
        frontend::syntax::Expr e{
            frontend::syntax::Expr::Name{frontend::syntax::CompoundName{std::move(segments)}, {}}};
        EvalEnv env{*ctx_, scopes_, 0};
        return eval_expr(compile_expr(*ctx_->core->pool, e), env);
    }

    static ModelContext* ctx_;
    LocalScopes scopes_;
};

ModelContext* Eval::ctx_ = nullptr;

TEST_F(Eval, ValuesOfEveryRule) {
    struct Row {
        const char* fn;
        const char* want;
    };
    const Row rows[] = {
        {"r_int", "Int(7)"},
        {"r_otherwise", "Bool(true)"},
        {"r_dollar", "Extern(\"$raw$\")"},
        // && and || short-circuit on anything but Bool true; => never does.
        {"r_and_int_left", "Bool(false)"},
        {"r_or_false_int", "Bool(false)"},
        {"r_or_true", "Bool(true)"},
        {"r_implies_false", "Bool(true)"},
        {"r_implies_int", "Bool(true)"},
        {"r_implies_true_int", "Bool(false)"},
        {"r_implies_true_true", "Bool(true)"},
        // Enumerations compare by literal; order and arithmetic read non-integers as 0 / 1.
        {"r_enum_eq_other_type", "Bool(true)"},
        {"r_enum_ne_literal", "Bool(true)"},
        {"r_enum_eq_int", "Bool(false)"},
        {"r_enum_lt_one", "Bool(true)"},
        {"r_bool_eq_int", "Bool(false)"},
        {"r_dollar_eq", "Bool(true)"},
        {"r_void_eq", "Bool(true)"},
        {"r_true_plus_one", "Int(2)"},
        {"r_wrap_add", "Int(-9223372036854775808)"},
        {"r_wrap_sub", "Int(9223372036854775807)"},
        {"r_neg_min", "Int(-9223372036854775808)"},
        {"r_neg_bool", "Bool(true)"},
        // Names by their resolution.
        {"r_enum_literal", "Enum(\"Colour\", \"Green\")"},
        {"r_enum_qualified", "Enum(\"ns.Colour\", \"Amber\")"},
        {"r_comp_var", "Bool(true)"},
        {"r_comp_var_int", "Int(5)"},
        {"r_port_bool", "Bool(true)"},
        {"r_port_subint", "Int(3)"},
        {"r_port_member_enum", "Bool(true)"},
        {"r_port_member_enum_other", "Bool(false)"},
        {"r_unresolved_one", "Extern(\"zzz\")"},
        {"r_unresolved_enum_member", "Bool(true)"},
        {"r_unresolved_enum_other", "Bool(false)"},
        {"r_unresolved_bool_word", "Extern(\"b.maybe\")"},
        {"r_unresolved_missing", "Extern(\"zzz.y\")"},
        {"r_unresolved_three", "Enum(\"a.b\", \"c\")"},
        {"r_unresolved_four", "Enum(\"a.b.c\", \"d\")"},
        // Calls: arity padding with Void, extra arguments ignored, bodies of every kind.
        {"r_call_global", "Int(8)"},
        {"r_call_padded", "Void"},
        {"r_call_extra", "Int(2)"},
        {"r_call_slot", "Bool(true)"},
        {"r_call_statements", "Void"},
        {"r_call_missing", "Void"},
        {"r_default_bool", "Bool(false)"},
        {"r_default_subint", "Int(1)"},
        {"r_default_qualified_subint", "Int(2)"},
        {"r_default_enum", "Enum(\"Colour\", \"Red\")"},
        {"r_default_short_enum", "Enum(\"ns.Colour\", \"Red\")"},
        {"r_default_unknown", "Int(0)"},
        {"r_formal_twice", "Int(2)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(value(function(r.fn))), r.want) << r.fn;
}

// The name shapes the resolver gives port-variable reads, and how each reads.
TEST_F(Eval, PortVariableNameShapes) {
    struct Row {
        const char* fn;
        NameKind kind;
        std::uint32_t segments;
        const char* want;
    };
    const Row rows[] = {
        {"r_port_bool", NameKind::PortVarRead, 2, "Bool(true)"},
        {"r_port_subint", NameKind::PortVarRead, 2, "Int(3)"},
        {"r_port_enum", NameKind::PortVarRead, 2, "Enum(\"IDev.Mode\", \"On\")"},
        {"r_port_member_enum", NameKind::PortVarMember, 3, "Bool(true)"},
        {"r_port_member_enum_other", NameKind::PortVarMember, 3, "Bool(false)"},
        {"r_port_qualified", NameKind::PortVarRead, 3, "Bool(true)"},
        // Left unresolved by the resolver, read as the member test it spells.
        {"r_port_member_qualified", NameKind::Unresolved, 4, "Bool(true)"},
    };
    for (const Row& r : rows) {
        const ExprCode& e = function(r.fn).expr;
        ASSERT_EQ(e.names.size(), 1u) << r.fn;
        EXPECT_EQ(e.names[0].kind, r.kind) << r.fn;
        EXPECT_EQ(e.names[0].segment_count, r.segments) << r.fn;
        EXPECT_EQ(text(value(function(r.fn))), r.want) << r.fn;
    }
}

// eval_bool holds only for Bool true (an integer literal never holds); a guard fails only on
// Bool false, except that a bare name must be Bool true.
TEST_F(Eval, TruthRulesDiffer) {
    struct Row {
        const char* fn;
        bool as_bool;
        bool as_guard;
    };
    const Row rows[] = {
        {"r_int", false, true},
        {"r_otherwise", true, true},
        {"r_dollar", false, true},
        {"r_call_missing", false, true},
        {"r_and_int_left", false, true},
        {"r_comp_var", true, true},
        {"r_comp_var_int", false, false},
        {"r_unresolved_one", false, false},
        {"r_unresolved_enum_member", true, true},
        {"r_implies_true_int", false, false},
        {"r_neg_bool", true, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(truth(r.fn), r.as_bool) << r.fn;
        EXPECT_EQ(guard(r.fn), r.as_guard) << r.fn;
    }
}

// Names no source text can spell: digits and keywords as segments.
TEST_F(Eval, UnresolvedNamesOfTwoAndThreeSegments) {
    struct Row {
        std::vector<std::string> name;
        const char* want;
    };
    const Row rows[] = {
        {{"n", "5"}, "Bool(true)"},
        {{"n", "+5"}, "Bool(true)"},
        {{"n", "6"}, "Bool(false)"},
        {{"n", "-"}, "Extern(\"n.-\")"},
        {{"n", "x"}, "Extern(\"n.x\")"},
        {{"n", "99999999999999999999"}, "Extern(\"n.99999999999999999999\")"},
        {{"b", "true"}, "Bool(true)"},
        {{"b", "false"}, "Bool(false)"},
        {{"dev", "ready"}, "Bool(true)"},
        {{"dev", "ready", "false"}, "Bool(false)"},
        {{"dev", "mode", "On"}, "Bool(true)"},
        {{"dev", "level", "3"}, "Bool(false)"},
        {{"zzz"}, "Extern(\"zzz\")"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(name_value(r.name)), r.want) << fmt::format("{}", fmt::join(r.name, "."));
}

// A function body reads names its formals do not bind from the caller's scopes.
TEST_F(Eval, ModelFunctionsBindDynamically) {
    const FunctionCode& dynamic = function("dynamic");
    EXPECT_EQ(text(value(dynamic, {ModelValue::integer(1)})), "Extern(\"hidden\")");
    scopes_.push();
    scopes_.bind(ctx_->core->intern("hidden"), ModelValue::integer(42));
    EXPECT_EQ(text(value(dynamic, {ModelValue::integer(1)})), "Int(42)");
    // The call's own scope is gone again afterwards.
    EXPECT_EQ(scopes_.depth(), 1u);
    EXPECT_EQ(scopes_.find(ctx_->core->intern("a")), nullptr);
}

} // namespace
} // namespace corvane::model::testing

// Construction steps in isolation: arm ids, guards of otherwise members, the client component,
// the relevance analyses, the range and invariant checks, and the statement walkers.
#include "frontend/syntax/parser.h"
#include "model/checks.h"
#include "model/detail/build_steps.h"
#include "model/detail/walkers.h"
#include "model/walkers.h"
#include "model_fixture.h"

#include "frontend/support/tree_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::model::testing {
namespace {

using frontend::testing::expr_text;
using frontend::testing::stmt_text;

// A syntax error is only recorded by EXPECT_TRUE, so the test goes on with whatever file the
// parser returned. The std::move is needed because parsed.file is a member of a local, which a
// plain return would copy.
frontend::syntax::File parse(const std::string& text) {
    auto parsed = frontend::syntax::parse_model(text, "t.tvn");
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return std::move(parsed.file);
}

// The streamed message is evaluated only when the expectation fails, so error() is not called on a
// context that was built.
ModelContext build_unchecked(const std::string& path, const std::string& name) {
    load::LoadedModel loaded = load_file(path, true);
    auto built = build_model_context(loaded.file, name, BuildOptions{});
    EXPECT_TRUE(built) << built.error().message;
    return std::move(built).value();
}

TEST(Arms, IdsSaturateAndAddTheColumnModulo) {
    struct Row {
        std::uint32_t line, col;
        std::uint32_t want;
    };
    const Row rows[] = {
        {12, 7, 1200007}, {42949, 67295, 4294967295u}, // fits exactly
        {42950, 1, 0}, // the product saturates at 2^32-1; the column wraps it
        {50000, 5, 4},    {UINT32_MAX, 3, 2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(detail::arm_id_of({"", r.line, r.col}), r.want) << r.line;
}

TEST(Arms, OtherwiseMembersNegateTheirSiblings) {
    // Compiled straight from the parser (the loader would already have rewritten otherwise).
    frontend::syntax::File f =
        parse("component C { provides I p; behaviour { [a] { on p.e(): {} }"
              " [otherwise] { on p.e(): {} } [b] { on p.e(): {} } } }"
              "component D { provides I p; behaviour { [otherwise] { on p.e(): {} } } }");
    // Compiles the members of one declaration and returns the guards of its arms in the order they
    // were produced, with "-" for an arm that has no guard. The id counter starts at the file's
    // next_stmt_id, and std::get throws if the component has no behaviour body.
    auto arms_of = [&](std::size_t decl) {
        const auto& c = f.decls[decl].as<frontend::syntax::ComponentDecl>();
        std::vector<HandlerArm> arms;
        frontend::syntax::IdCounter ids(f.next_stmt_id);
        detail::compile_behaviour(std::get<frontend::syntax::Behavior>(c.body.kind).members,
                                  std::nullopt, arms, {"p"}, ids);
        std::vector<std::string> guards;
        for (const HandlerArm& a : arms)
            guards.push_back(a.guard ? expr_text(*a.guard) : "-");
        return guards;
    };
    // The otherwise arm negates both siblings, including [b], which is written after it, and it
    // keeps its own place between them. An otherwise with no siblings gets the literal guard true
    // rather than no guard.
    EXPECT_EQ(arms_of(0), (std::vector<std::string>{"a", "!(a || b)", "b"}));
    EXPECT_EQ(arms_of(1), (std::vector<std::string>{"true"}));
    // Variables and functions are members too, but they contribute no arms.
    frontend::syntax::File none = parse("component C { behaviour { bool x = true; void f() {} } }");
    std::vector<HandlerArm> arms;
    frontend::syntax::IdCounter ids(none.next_stmt_id);
    detail::compile_behaviour(std::get<frontend::syntax::Behavior>(
                                  none.decls[0].as<frontend::syntax::ComponentDecl>().body.kind)
                                  .members,
                              std::nullopt, arms, {}, ids);
    EXPECT_TRUE(arms.empty());
}

TEST(ClientSide, TriggersGetTheClientPort) {
    frontend::syntax::File f = parse("interface I { in void e(); behaviour {"
                                     " on e, x.e: { if (true) on e: {} }"
                                     " [true] { on e: { on e: {} } } } }"
                                     "interface J { in void e(); }");
    const auto& i = f.decls[0].as<frontend::syntax::InterfaceDecl>();
    // One counter serves both build_client_side calls below, since both interfaces come from the
    // same parsed file.
    frontend::syntax::IdCounter ids(f.next_stmt_id);
    frontend::syntax::ComponentDecl c = detail::build_client_side(i, ids);
    EXPECT_EQ(c.name, "I");
    ASSERT_EQ(c.ports.size(), 1u);
    EXPECT_EQ(c.ports[0].name, "client");
    EXPECT_EQ(c.ports[0].direction, frontend::syntax::PortDirection::Provides);
    const auto& members = std::get<frontend::syntax::Behavior>(c.body.kind).members;
    const auto& on = std::get<frontend::syntax::OnClause>(members[0].kind);
    // A trigger of one segment gets the client prefix, while x.e already names a port and stays as
    // written.
    EXPECT_EQ(on.triggers[0].name.segments, (std::vector<std::string>{"client", "e"}));
    EXPECT_EQ(on.triggers[1].name.segments, (std::vector<std::string>{"x", "e"}));
    // The body of an on member is copied as it is: the on inside the if keeps its trigger.
    EXPECT_EQ(stmt_text(*on.body), "Compound[If(true, On(e: Compound[Empty]))]");
    // Inside a guarded member every on is qualified, nested ones too.
    const auto& g = std::get<frontend::syntax::GuardedBlock>(members[1].kind);
    // The rewritten block starts with an Empty statement that the source braces do not contain, so
    // the statement count of a guarded body differs from the source. An empty block by itself also
    // prints as Compound[Empty].
    EXPECT_EQ(stmt_text(*g.body),
              "Compound[Empty, On(client.e: Compound[On(client.e: Compound[Empty])])]");

    // An interface without a behaviour still yields a component with a Behavior body. It has no
    // members and no opening brace location, and it takes the interface's own location.
    frontend::syntax::ComponentDecl bare =
        detail::build_client_side(f.decls[1].as<frontend::syntax::InterfaceDecl>(), ids);
    const auto& b = std::get<frontend::syntax::Behavior>(bare.body.kind);
    EXPECT_TRUE(b.members.empty());
    EXPECT_FALSE(b.lbrace_loc);
    EXPECT_EQ(b.loc, f.decls[1].as<frontend::syntax::InterfaceDecl>().loc);
}

// Sorting makes the comparison independent of the order in which the set is iterated.
std::vector<std::string> sorted(const NameSet& s) {
    std::vector<std::string> out(s.begin(), s.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Relevance, ReadsFlowBackwardsThroughAssignments) {
    ModelContext flows = build_file(fixture("relevance.tvn"), "Flows", {}, true);
    // x: guard; y flows into x; a: guard; b into a, c into b; arg is a call argument; v is read
    // by the global function; s and t have types that are not enumerable. fed, sink (and the p
    // of p.v flowing into it), dead and l are not relevant.
    EXPECT_EQ(sorted(*flows.core->relevant_vars),
              (std::vector<std::string>{"a", "arg", "b", "c", "s", "t", "v", "x", "y"}));
    // Only ports with at least one variable that is read get an entry, so q is missing from the
    // result instead of appearing with an empty list.
    auto observed = detail::observed_port_variables(*flows.core);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].first, "p");
    // A vector holds one class number per automaton state: {0, 1} keeps the two states of p apart,
    // while {0, 0} puts both states of q in class 0.
    EXPECT_EQ(observed[0].second, std::vector<std::string>{"v"});
    // The port p is minimised on v; q, whose variables nobody reads, merges them all.
    EXPECT_EQ(*flows.core->port_minimisation[0], (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(*flows.core->port_minimisation[1], (std::vector<std::uint32_t>{0, 0}));

    // A defer without a capture list makes every variable relevant. Declarations of every
    // component are seeds: l's type is enumerable only where its component is the model.
    ModelContext deferring = build_file(fixture("relevance.tvn"), "Deferring", {}, true);
    EXPECT_EQ(sorted(*deferring.core->relevant_vars),
              (std::vector<std::string>{"l", "s", "t", "v", "x", "y"}));
}

// check_range, int_out_of_range and check_invariant return true when the rule is broken, so
// EXPECT_FALSE is the good case here. The steps share ctx and change it through set, so each check
// depends on the values left by the steps before it.
TEST(Checks, RangesInvariantsAndTypeValues) {
    ModelContext ctx = build_unchecked(fixture("checks.tvn"), "Checked");
    auto values = [&](const char* type) {
        std::string out;
        for (const ModelValue& v : type_values(ctx, type))
            out += (out.empty() ? "" : " ") + value_debug_text(*ctx.core->pool, v);
        return out;
    };
    // void, an unknown type and plain int each yield the single value Void, not an empty list.
    // Only a type known to have no values, such as Empty below, gives an empty list.
    EXPECT_EQ(values("void"), "Void");
    EXPECT_EQ(values("nothing"), "Void");
    EXPECT_EQ(values("int"), "Void");
    EXPECT_EQ(values("bool"), "Bool(true) Bool(false)");
    EXPECT_EQ(values("Colour"), "Enum(\"Colour\", \"Red\") Enum(\"Colour\", \"Green\")");
    EXPECT_EQ(values("Range"), "Int(1) Int(2) Int(3)");
    EXPECT_EQ(values("Empty"), "");
    EXPECT_EQ(values("One"), "Int(4)");

    const TextPool& pool = *ctx.core->pool;
    // The label keeps just the last segment of the enumeration's type, so ns.Color with Red reads
    // p.Color:Red. An external value is labelled as a plain return, and an integer is written with
    // its sign.
    EXPECT_EQ(event_label_text(
                  pool, "p",
                  ModelValue::enumeration(ctx.core->intern("ns.Color"), ctx.core->intern("Red"))),
              "p.Color:Red");
    EXPECT_EQ(event_label_text(pool, "p", ModelValue::external(ctx.core->intern("x"))), "p.return");
    EXPECT_EQ(event_label_text(pool, "p", ModelValue::integer(-2)), "p.-2");

    // The slot's own Range (0..9) decides for its variable, not the top-level one (1..3).
    auto set = [&](const char* name, ModelValue v) {
        // The index lookup is dereferenced unchecked, so name must be a variable of slot 0.
        ctx.slot_vars(0)[*ctx.core->slot_var_index(0, ctx.core->intern(name))] = v;
    };
    EXPECT_FALSE(check_range(ctx, 0));
    set("r", ModelValue::integer(10));
    EXPECT_TRUE(check_range(ctx, 0));
    EXPECT_TRUE(int_out_of_range(ctx, ModelValue::integer(10), "Range", 0));
    EXPECT_FALSE(int_out_of_range(ctx, ModelValue::integer(5), "Range", 0));
    // With no slot to ask, the top-level Range 1..3 applies and 5 falls outside it, although the
    // same value was in range for slot 0 just above.
    EXPECT_TRUE(int_out_of_range(ctx, ModelValue::integer(5), "Range", 7)); // no such slot
    EXPECT_FALSE(int_out_of_range(ctx, ModelValue::boolean(true), "Range", 0));
    // r still holds 10 here, so this shows that a violation in slot 0 is not reported when another
    // slot is asked about.
    EXPECT_FALSE(check_range(ctx, 3));
    set("r", ModelValue::integer(5));

    // [ok] invariant r < 9; invariant ok;
    EXPECT_FALSE(check_invariant(ctx));
    set("r", ModelValue::integer(9));
    // The first invariant applies because ok is still Bool true, and 9 < 9 is false. With r at 5
    // the same invariant held.
    EXPECT_TRUE(check_invariant(ctx));
    set("ok", ModelValue::integer(1)); // the precondition is not Bool true: skipped; ok fails
    EXPECT_TRUE(check_invariant(ctx));
    set("ok", ModelValue::boolean(false));
    // A false ok disables the guarded invariant but breaks the second one, which states ok itself.
    EXPECT_TRUE(check_invariant(ctx));

    ModelContext system = build_file(source_path("tests/model/goldens/alarm.tvn"), "House");
    EXPECT_FALSE(check_range(system, 0));
    EXPECT_FALSE(check_invariant(system));
}

TEST(Walkers, InitialValues) {
    TextPool pool;
    // initial_value sees only the pool, the initialiser and the type's segments, so nothing can be
    // looked up or called. A call falls back on the declared type (Bool(false) for bool, Void for
    // void), x + 1 comes out as Int(1), and !3 gives Bool(true).
    frontend::syntax::File f = parse("component C { behaviour {"
                                     " bool a = g(); void b = g(); E c = otherwise; int d = x + 1;"
                                     " int e = -5; bool h = !3; ns.E i = ns.E.X; int j = $7$; } }");
    std::vector<std::string> got;
    for (const auto& m : std::get<frontend::syntax::Behavior>(
                             f.decls[0].as<frontend::syntax::ComponentDecl>().body.kind)
                             .members) {
        const auto& v = std::get<frontend::syntax::VarDecl>(m.kind);
        got.push_back(value_debug_text(pool, initial_value(pool, v.init, v.type.segments)));
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"Bool(false)", "Void", "Int(0)", "Int(1)", "Int(-5)",
                                        "Bool(true)", "Enum(\"ns.E\", \"X\")", "Extern(\"$7$\")"}));
}

TEST(Walkers, AssignmentsCallsAndReplies) {
    TextPool pool;
    // Wraps the text in a function so that it parses as statements. The result is a copy because
    // the parsed file dies with the lambda.
    auto body = [&](const std::string& text) {
        frontend::syntax::File f = parse("interface I { behaviour { void f() { " + text + " } } }");
        const auto& fn = std::get<frontend::syntax::FunctionDecl>(
            f.decls[0].as<frontend::syntax::InterfaceDecl>().behavior->members[0].kind);
        const auto& stmts =
            std::get<frontend::syntax::FunctionBody::Statements>(fn.body.kind).stmts;
        return std::vector<frontend::syntax::Stmt>(stmts.begin(), stmts.end());
    };
    const TextId x = pool.intern("x"), y = pool.intern("y");
    auto vars = [&](std::int64_t a, std::int64_t b) {
        return std::vector<Binding>{{x, ModelValue::integer(a)}, {y, ModelValue::integer(b)}};
    };
    std::vector<Binding> v = vars(0, 0);
    // Assignments run in order, so the if already sees x as 1 and y becomes 2. Neither z nor p.x
    // matches a binding, so both are ignored; in particular p.x does not write x.
    detail::apply_assignments(pool, body("x = 1; if (x == 1) y = 2; z = 3; p.x = 4;"), v);
    EXPECT_EQ(v, vars(1, 2));
    v = vars(5, 5);
    detail::apply_assignments(pool, body("x = g();"), v);
    EXPECT_EQ(v[0].value, ModelValue());
    v = vars(5, 5);
    // Without the last argument a call's result overwrites x with a default ModelValue. With it
    // set, x keeps its 5, and the later assignment to y still takes effect.
    detail::apply_assignments(pool, body("x = g(); y = 1;"), v, true);
    EXPECT_EQ(v, vars(5, 1));

    std::vector<std::string> calls;
    // Conditions are evaluated against the bindings, so port.b under if (false) is left out, and x
    // == 0 selects c over d. The port prefix is dropped and a repeated call is listed once, in
    // order of first appearance.
    detail::collect_reachable_calls(
        pool, body("port.a(); if (false) port.b(); port.a(); if (x == 0) c(); else d();"),
        vars(0, 0), calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));

    EXPECT_TRUE(contains_call(body("if (x == 1) {} else { a(); }")));
    // Both branches of an if are searched, but a call below a guard is not found.
    EXPECT_FALSE(contains_call(body("[true] a();")));
    // No bindings are passed, so guards and conditions do not rule anything out: the reply counts
    // whatever x is, and p.go counts even in the else of if (true). Every reply is a candidate,
    // unlike replies_value below. An enumeration matches on its last type segment and literal, so
    // a bare red does not match.
    EXPECT_TRUE(can_produce_text(body("[x == 0] reply(Color.red);"), "Color:red"));
    EXPECT_TRUE(can_produce_text(body("reply(ns.Color.red);"), "Color:red"));
    EXPECT_FALSE(can_produce_text(body("reply(red);"), "Color:red"));
    EXPECT_TRUE(can_produce_text(body("if (true) {} else p.go();"), "go"));
    EXPECT_TRUE(can_produce_text(body("reply(3); reply(true);"), "true"));
    EXPECT_TRUE(can_produce_text(body("reply(3);"), "3"));
    EXPECT_FALSE(can_produce_text(body("reply(-3);"), "-3")); // not a literal
    // Only the first reply counts, with every assignment of its list applied (also later ones).
    EXPECT_FALSE(
        replies_value(pool, body("reply(1); reply(2);"), vars(0, 0), ModelValue::integer(2)));
    EXPECT_TRUE(replies_value(pool, body("reply(x); x = 7;"), vars(0, 0), ModelValue::integer(7)));
    // A nested block before the reply does not hide it, and a reply without an expression compares
    // equal to a default ModelValue.
    EXPECT_TRUE(replies_value(pool, body("{ y = 1; } reply;"), vars(0, 0), ModelValue()));
}

TEST(Walkers, AlternativesOfAHandlerBody) {
    frontend::syntax::File f =
        parse("component C { behaviour { on p.e(): { [a] x(); y(); [otherwise] z(); }"
              " on p.f(): { w(); } } }");
    const auto& members = std::get<frontend::syntax::Behavior>(
                              f.decls[0].as<frontend::syntax::ComponentDecl>().body.kind)
                              .members;
    // Stands for a guard already in force around the handler; it is conjoined with whatever guard
    // each alternative has of its own.
    std::optional<frontend::syntax::Expr> g =
        frontend::syntax::Expr{frontend::syntax::Expr::Name{{{"g"}}, {}}};
    auto alternatives = [&](std::size_t m) {
        std::vector<std::string> out;
        for (const GuardedAlternative& a : flatten_guarded_alternatives(
                 *std::get<frontend::syntax::OnClause>(members[m].kind).body, g)) {
            std::string s = (a.guard ? expr_text(*a.guard) : "-") + ":";
            for (const frontend::syntax::Stmt& st : a.stmts)
                s += " " + stmt_text(st);
            out.push_back(s + (a.from_otherwise ? " (otherwise)" : ""));
        }
        return out;
    };
    // Alternatives keep source order. The unguarded y() carries g alone and adds nothing to the
    // negation, so otherwise becomes !a.
    EXPECT_EQ(alternatives(0), (std::vector<std::string>{"(g && a): Call(x)", "g: Call(y)",
                                                         "(g && !a): Call(z) (otherwise)"}));
    EXPECT_EQ(alternatives(1), (std::vector<std::string>{"g: Call(w)"}));
}

TEST(Walkers, FirstModalArmMovesThePortVariables) {
    ModelContext ctx = build_file(fixture("modal.tvn"), "User");
    // Reads the variable anew on each call, so it shows the state after the arm has been applied.
    // It is bound to ctx and cannot be used for iface below.
    auto value_of = [&](PortIndex p) { return ctx.port_vars(p)[0]; };
    // The first optional arm's guard is false; the second one runs.
    apply_first_modal_arm(ctx, 0);
    EXPECT_EQ(value_of(0), ModelValue::integer(2));
    // On the client port of an interface model the model's own variables move.
    ModelContext iface = build_file(fixture("modal.tvn"), "IModal");
    apply_first_modal_arm(iface, 0);
    EXPECT_EQ(iface.slot_vars(0)[0], ModelValue::integer(2));
    EXPECT_TRUE(last_component_decl(load_file(fixture("modal.tvn")).file.decls));
}

TEST(Walkers, LastDeclarationsInDepthFirstOrder) {
    frontend::syntax::File f =
        parse("component A { } namespace n { component B { } interface I { } } "
              "interface J { }");
    // Declarations inside a namespace count at the place where the namespace stands: B follows A,
    // and J follows the nested I.
    EXPECT_EQ(last_component_decl(f.decls)->name, "B");
    EXPECT_EQ(last_interface_decl(f.decls)->name, "J");
    // Only the null result is tested, since the parsed file is a temporary that is gone after this
    // statement.
    EXPECT_FALSE(last_component_decl(parse("interface J { }").decls));
}

} // namespace
} // namespace corvane::model::testing

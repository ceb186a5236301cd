/*
 * The lowering under test moves calls out of expressions into typed temporaries named __anf_tN__,
 * placed before the statement that needs them. FakeModel stands in for the real model: it answers
 * which type a call returns and hands out the bodies to rewrite. The first tests lower single
 * statements or expressions with their own counter and compare the printed result. The last ones
 * run a whole model or nested blocks, and check the numbering and that lists shared with the
 * syntax tree keep their old content.
 */
#include "frontend/lower/detail/anf.h"

#include "frontend/support/tree_builders.h"

#include <gtest/gtest.h>
#include <map>

namespace corvane::frontend {
namespace {

using namespace corvane::frontend::testing;

syntax::CompoundName type_name(std::vector<std::string> segs) {
    syntax::CompoundName n;
    n.segments = std::move(segs);
    return n;
}

// A stand-in for the model context: instances with handler arms and function tables, global
// functions, and ports with their events' return types.
struct FakeModel : lower::AnfModel {
    struct Instance {
        std::vector<syntax::StmtList> arms;
        std::map<std::string, syntax::FunctionDecl> functions;
    };
    std::vector<Instance> instances;
    std::map<std::string, syntax::FunctionDecl> globals;
    // Keyed first by port and then by event, with the return type of the event as the value.
    std::map<std::string, std::map<std::string, syntax::CompoundName>> ports;

    // Null means that the port or the event is unknown. The lowering then declares the temporary
    // as void, as the port.nothing case expects.
    const syntax::CompoundName* port_event_return_type(std::string_view port,
                                                       std::string_view event) const override {
        auto p = ports.find(std::string(port));
        if (p == ports.end())
            return nullptr;
        auto e = p->second.find(std::string(event));
        return e == p->second.end() ? nullptr : &e->second;
    }
    const syntax::CompoundName*
    instance_function_return_type(std::size_t inst, std::string_view name) const override {
        // Most tests pass instance 0 to a model that has no instances at all. The range check
        // turns that into "not found", so the lookup can go on to the global functions.
        if (inst >= instances.size())
            return nullptr;
        auto it = instances[inst].functions.find(std::string(name));
        return it == instances[inst].functions.end() ? nullptr : &it->second.return_type;
    }
    const syntax::CompoundName* global_function_return_type(std::string_view name) const override {
        auto it = globals.find(std::string(name));
        return it == globals.end() ? nullptr : &it->second.return_type;
    }
    std::size_t instance_count() const override { return instances.size(); }
    // The pointers lead to the model's own lists, which is how the lowering can replace a body in
    // place. They stay valid only while the arms vector is not resized. Unlike the type lookup,
    // this one needs an index below instance_count().
    std::vector<syntax::StmtList*> handler_bodies(std::size_t inst) override {
        std::vector<syntax::StmtList*> out;
        for (syntax::StmtList& a : instances[inst].arms)
            out.push_back(&a);
        return out;
    }
    // Each entry pairs a name with a pointer to the declaration inside the map, so a rewritten
    // body is stored directly in the model.
    std::vector<lower::AnfFunctionRef> instance_functions(std::size_t inst) override {
        std::vector<lower::AnfFunctionRef> out;
        // Reverse order: the lowering must not depend on the order the table hands out.
        for (auto it = instances[inst].functions.rbegin(); it != instances[inst].functions.rend();
             ++it)
            out.push_back({it->first, &it->second});
        return out;
    }
    // The map hands these out in name order, which puts f before g when the numbers from 1,000,000
    // are given out.
    std::vector<lower::AnfFunctionRef> global_functions() override {
        std::vector<lower::AnfFunctionRef> out;
        for (auto& [name, f] : globals)
            out.push_back({name, &f});
        return out;
    }

    void add_global(std::initializer_list<std::string> ret, const std::string& name) {
        // The body is empty because only the return type matters for typing a call. A second
        // function with the same name replaces the first.
        globals[name] = fn_d(ret, name, {});
    }
};

// The expected texts of the tests rest on these return types: g and k give int, f and h give bool,
// and the one port event gives n.Color. Changing one changes the declared type of the temporaries.
FakeModel typed_view() {
    FakeModel m;
    m.add_global({"int"}, "g");
    m.add_global({"bool"}, "h");
    m.add_global({"bool"}, "f");
    m.add_global({"int"}, "k");
    m.ports["port"]["ev"] = type_name({"n", "Color"});
    return m;
}

// Lowers for instance 0 and prints each resulting statement, so the tests compare text. The
// counter is a reference, which lets the caller read afterwards how many temporaries were used.
std::vector<std::string> lower(const std::vector<syntax::Stmt>& stmts,
                               const lower::AnfTypeView& view, lower::detail::AnfNumbers& counter) {
    return texts(lower::detail::anf_lower_stmts(stmts, view, 0, counter));
}

TEST(AnfLowering, WorkedExampleOfStatements) {
    FakeModel m = typed_view();
    std::vector<syntax::Stmt> in;
    // The call of g is an argument and moves to a temporary, while f may stay because it is the
    // whole value assigned to a plain name. In the next statement the condition is evaluated
    // before the if, and the branch needs no change.
    in.push_back(assign_s({"x"}, call_e({"f"}, {call_e({"g"}, {name_e({"a"})})})));
    in.push_back(if_s(call_e({"h"}, {name_e({"a"})}), assign_s({"y"}, int_e(1))));
    lower::detail::AnfNumbers counter{0, g_parse_ids.stmts};
    const std::vector<std::string> expected = {
        "var int __anf_t0__ = g(a);",
        "x = f(__anf_t0__);",
        "var bool __anf_t1__ = h(a);",
        "if (__anf_t1__) y = 1;",
    };
    EXPECT_EQ(lower(in, m, counter), expected);
    // The counter holds the next free number: 0 and 1 are taken, so it stands at 2.
    EXPECT_EQ(counter.temps, 2u);
}

TEST(AnfLowering, StatementTable) {
    FakeModel m = typed_view();
    struct Case {
        const char* what;
        syntax::Stmt in;
        std::vector<std::string> out;
    };
    std::vector<Case> cases;
    cases.push_back({"call at the top of a one-segment assignment stays",
                     assign_s({"x"}, call_e({"f"}, {name_e({"a"})})),
                     {"x = f(a);"}});
    // With a two-segment target even a call that is the whole value moves out, in contrast to the
    // case above.
    cases.push_back({"two-segment target hoists the call",
                     assign_s({"p", "x"}, call_e({"f"}, {name_e({"a"})})),
                     {"var bool __anf_t0__ = f(a);", "p.x = __anf_t0__;"}});
    // The outer call is the statement itself and needs no temporary. Its arguments are numbered
    // from left to right, which keeps their order of evaluation.
    cases.push_back(
        {"call statement hoists its nested arguments in order",
         call_s({"f"}, {call_e({"g"}, {name_e({"a"})}), call_e({"h"}, {name_e({"b"})})}),
         {"var int __anf_t0__ = g(a);", "var bool __anf_t1__ = h(b);",
          "f(__anf_t0__, __anf_t1__);"}});
    // A returned call gets a temporary too. The arguments come first, so the outer call takes
    // number 2 after 0 and 1.
    cases.push_back(
        {"nested call expression: arguments first",
         return_s(call_e({"f"}, {call_e({"g"}, {name_e({"a"})}), call_e({"h"}, {name_e({"b"})})})),
         {"var int __anf_t0__ = g(a);", "var bool __anf_t1__ = h(b);",
          "var bool __anf_t2__ = f(__anf_t0__, __anf_t1__);", "return __anf_t2__;"}});
    // The new statements must stay inside their branch, or f would run even when c is false. A
    // lone statement is therefore wrapped in a block, while the existing else block takes them
    // into its own list. Numbering runs on from one branch to the next.
    cases.push_back({"then-branch return of a call becomes one compound",
                     if_else_s(name_e({"c"}), return_s(call_e({"f"}, {name_e({"x"})})),
                               block_s({return_s(call_e({"k"}))})),
                     {"if (c) { var bool __anf_t0__ = f(x); return __anf_t0__; } else { var int "
                      "__anf_t1__ = k(); return __anf_t1__; }"}});
    cases.push_back({"call without arguments inside arithmetic",
                     var_s({"int"}, "v", bin(name_e({"x"}), syntax::BinaryOp::Add, call_e({"k"}))),
                     {"var int __anf_t0__ = k();", "var int v = (x + __anf_t0__);"}});
    cases.push_back({"negated call",
                     reply_s(not_e(call_e({"f"}, {name_e({"a"})}))),
                     {"var bool __anf_t0__ = f(a);", "reply(!__anf_t0__);"}});
    // Here f(b) runs whatever the value of a, unlike the right side of && and ||, which is put
    // behind an if.
    cases.push_back(
        {"implies hoists unconditionally",
         return_s(bin(name_e({"a"}), syntax::BinaryOp::Implies, call_e({"f"}, {name_e({"b"})}))),
         {"var bool __anf_t0__ = f(b);", "return (a => __anf_t0__);"}});
    cases.push_back({"expressions without calls are untouched",
                     return_s(bin(bin(name_e({"a"}), syntax::BinaryOp::Add, name_e({"b"})),
                                  syntax::BinaryOp::Lt, name_e({"c"}))),
                     {"return ((a + b) < c);"}});
    cases.push_back({"short circuit without calls is untouched",
                     return_s(bin(name_e({"a"}), syntax::BinaryOp::And, name_e({"b"}))),
                     {"return (a && b);"}});
    // Temporaries take the type found for the call. Where no type is known, as for an undeclared
    // event, an unknown function or a name of three segments, the declaration says void and the
    // call is still moved out.
    cases.push_back(
        {"port event, unknown function and three segments",
         call_s({"use"}, {call_e({"port", "ev"}), call_e({"port", "nothing"}), call_e({"nothing"}),
                          call_e({"a", "b", "c"})}),
         {"var n.Color __anf_t0__ = port.ev();", "var void __anf_t1__ = port.nothing();",
          "var void __anf_t2__ = nothing();", "var void __anf_t3__ = a.b.c();",
          "use(__anf_t0__, __anf_t1__, __anf_t2__, __anf_t3__);"}});
    for (Case& c : cases) {
        // A fresh counter per case lets each expected text start at __anf_t0__, independent of the
        // order of the table.
        lower::detail::AnfNumbers counter{0, g_parse_ids.stmts};
        std::vector<syntax::Stmt> in;
        in.push_back(std::move(c.in));
        EXPECT_EQ(lower(in, m, counter), c.out) << c.what;
    }
}

// When an operand of && or || contains a call, the result goes into a bool variable that starts
// with the left value. An if then assigns the right value: for && when the variable is true, for
// || when it is false. Moving f(b) in front of the expression would run it even where the left
// side already decides the result.
TEST(AnfLowering, ShortCircuitOperators) {
    FakeModel m = typed_view();
    syntax::SrcLoc at{"s.tvn", 7, 3, std::nullopt};
    struct Case {
        syntax::Expr in;
        std::vector<std::string> hoisted;
        const char* result;
    };
    std::vector<Case> cases;
    cases.push_back({bin(name_e({"a"}), syntax::BinaryOp::And, call_e({"f"}, {name_e({"b"})})),
                     {"var bool __anf_t0__ = a;",
                      "if (__anf_t0__) { var bool __anf_t1__ = f(b); __anf_t0__ = __anf_t1__; }"},
                     "__anf_t0__"});
    cases.push_back({bin(name_e({"a"}), syntax::BinaryOp::Or, call_e({"f"}, {name_e({"b"})})),
                     {"var bool __anf_t0__ = a;",
                      "if (!__anf_t0__) { var bool __anf_t1__ = f(b); __anf_t0__ = __anf_t1__; }"},
                     "__anf_t0__"});
    // The call on the left alone is enough to trigger the expanded form. Number 0 holds the call,
    // number 1 the result, and b is assigned directly because it needs no temporary.
    cases.push_back({bin(call_e({"f"}, {name_e({"a"})}), syntax::BinaryOp::And, name_e({"b"})),
                     {"var bool __anf_t0__ = f(a);", "var bool __anf_t1__ = __anf_t0__;",
                      "if (__anf_t1__) { __anf_t1__ = b; }"},
                     "__anf_t1__"});
    // (a && f()) || g(): 0 inner "&&", 1 f(), 2 outer "||", 3 g().
    cases.push_back({bin(bin(name_e({"a"}), syntax::BinaryOp::And, call_e({"f"})),
                         syntax::BinaryOp::Or, call_e({"h"})),
                     {"var bool __anf_t0__ = a;",
                      "if (__anf_t0__) { var bool __anf_t1__ = f(); __anf_t0__ = __anf_t1__; }",
                      "var bool __anf_t2__ = __anf_t0__;",
                      "if (!__anf_t2__) { var bool __anf_t3__ = h(); __anf_t2__ = __anf_t3__; }"},
                     "__anf_t2__"});
    for (Case& c : cases) {
        lower::detail::AnfNumbers counter{0, g_parse_ids.stmts};
        lower::detail::AnfExprResult r =
            lower::detail::anf_lower_expression(c.in, m, 0, counter, at);
        EXPECT_EQ(texts(r.hoisted), c.hoisted);
        EXPECT_EQ(text(r.expr), c.result);
        for (const syntax::Stmt& s : r.hoisted)
            EXPECT_EQ(s.loc, at); // created statements carry the statement's location
        // What remains of the expression is a bare reference to the result variable. It was not
        // written in the source, so it has no location and its id stays 0.
        const auto* ref = get_if<syntax::Expr::Name>(&r.expr.kind);
        ASSERT_TRUE(ref);
        EXPECT_FALSE(ref->loc);
        EXPECT_EQ(ref->name.id, 0u);
    }
}

// Ids do not appear in the printed text, so their order needs a test of its own. They rise with
// creation: the parts of the if get theirs before the if that holds them, although the if comes
// first in the output.
TEST(AnfLowering, ShortCircuitStatementIdsFollowCreationOrder) {
    FakeModel m = typed_view();
    lower::detail::AnfNumbers counter{0, g_parse_ids.stmts};
    lower::detail::AnfExprResult r = lower::detail::anf_lower_expression(
        bin(name_e({"a"}), syntax::BinaryOp::And, call_e({"f"}, {name_e({"b"})})), m, 0, counter,
        loc());
    ASSERT_EQ(r.hoisted.size(), 2u);
    const syntax::Stmt& decl = r.hoisted[0];
    const syntax::Stmt& iff = r.hoisted[1];
    const syntax::Stmt& compound = *iff.as<syntax::Stmt::If>().then_branch;
    const auto& inner = compound.as<syntax::Stmt::Compound>().stmts;
    // The block holds the declaration of the temporary for f(b), followed by the assignment to the
    // result variable.
    ASSERT_EQ(inner.size(), 2u);
    // declaration, (right operand's own statements), assignment, compound, if
    EXPECT_LT(decl.id, inner[0].id);
    EXPECT_LT(inner[0].id, inner[1].id);
    EXPECT_LT(inner[1].id, compound.id);
    EXPECT_LT(compound.id, iff.id);
}

TEST(AnfLowering, StatementsWithoutCallsAreReproduced) {
    FakeModel m = typed_view();
    std::vector<syntax::Stmt> in;
    in.push_back(return_s());
    in.push_back(mk(syntax::Stmt::Illegal{}));
    in.push_back(mk(syntax::Stmt::Empty{}));
    in.push_back(assign_s({"x"}, int_e(1)));
    syntax::GuardedBlock g =
        guard_b(call_e({"h"}, {name_e({"a"})}), assign_s({"y"}, call_e({"k"})));
    in.push_back(mk(std::move(g)));
    lower::detail::AnfNumbers counter{0, g_parse_ids.stmts};
    std::vector<syntax::Stmt> out = lower::detail::anf_lower_stmts(in, m, 0, counter);
    ASSERT_EQ(out.size(), in.size());
    // Copies keep their ids, rebuilt statements get fresh ones.
    EXPECT_EQ(out[0].id, in[0].id);
    EXPECT_EQ(out[1].id, in[1].id);
    EXPECT_EQ(out[2].id, in[2].id);
    // An assignment is rebuilt even when it contains no call, so its text stays the same while its
    // id changes.
    EXPECT_NE(out[3].id, in[3].id);
    EXPECT_NE(out[4].id, in[4].id);
    // The guard condition is not lowered; its body is.
    EXPECT_EQ(texts(out),
              (std::vector<std::string>{"return;", "illegal;", ";", "x = 1;", "[h(a)] y = k();"}));
    // No temporary is needed: the value 1 has no call, k() is the whole value of a plain
    // assignment, and h(a) sits in the guard.
    EXPECT_EQ(counter.temps, 0u);

    // Lowering a lowered body changes nothing.
    std::vector<syntax::Stmt> twice;
    twice.push_back(assign_s({"x"}, call_e({"f"}, {call_e({"g"}, {name_e({"a"})})})));
    auto once = lower::detail::anf_lower_stmts(twice, m, 0, counter);
    // Starting at 100 makes a needless temporary stand out by its number. None is expected, since
    // a call that is the whole initial value of a variable may stay where it is.
    lower::detail::AnfNumbers again{100, g_parse_ids.stmts};
    EXPECT_EQ(texts(lower::detail::anf_lower_stmts(once, m, 0, again)), texts(once));
    EXPECT_EQ(again.temps, 100u);
}

TEST(AnfLowering, InstanceFunctionTableTakesPrecedenceOverGlobals) {
    FakeModel m = typed_view();
    m.instances.resize(2);
    // The same name returns bool here and int globally, so the declared type tells which table was
    // used. Instance 0 has no functions and falls back to the global one. Both calls share the
    // counter, hence numbers 0 and 1.
    m.instances[1].functions["g"] = fn_d({"bool"}, "g", {});
    lower::detail::AnfNumbers counter{0, g_parse_ids.stmts};
    lower::detail::AnfExprResult in_1 =
        lower::detail::anf_lower_expression(call_e({"g"}), m, 1, counter, loc());
    lower::detail::AnfExprResult in_0 =
        lower::detail::anf_lower_expression(call_e({"g"}), m, 0, counter, loc());
    EXPECT_EQ(texts(in_1.hoisted), (std::vector<std::string>{"var bool __anf_t0__ = g();"}));
    EXPECT_EQ(texts(in_0.hoisted), (std::vector<std::string>{"var int __anf_t1__ = g();"}));
}

TEST(AnfLowering, ModelCountersAndSharedLists) {
    FakeModel m = typed_view();
    m.instances.resize(2);
    // Wraps one statement in a list of its own, the form in which arms are stored.
    auto body = [](syntax::Stmt s) {
        return syntax::StmtList(std::vector<syntax::Stmt>{std::move(s)});
    };
    // Instance 0: two arms needing temporaries, a statement function and an expression function.
    m.instances[0].arms.push_back(body(assign_s({"p", "x"}, call_e({"k"}))));
    m.instances[0].arms.push_back(
        body(call_s({"f"}, {call_e({"g"}, {name_e({"a"})}), call_e({"k"})})));
    // This function calls a_fn, which only the instance's table knows. If that table were ignored,
    // the temporary would be declared void instead of bool.
    m.instances[0].functions["b_fn"] = fn_d({"bool"}, "b_fn", {return_s(call_e({"a_fn"}))});
    m.instances[0].functions["a_fn"] = fn_d({"bool"}, "a_fn", {return_s(call_e({"h"}))});
    m.instances[0].functions["e_fn"] = fn_expr_d({"bool"}, "e_fn", call_e({"h"}));
    // Instance 1 restarts at 0.
    m.instances[1].arms.push_back(body(return_s(call_e({"k"}))));
    // Global functions share one counter from 1,000,000.
    m.globals["f"] = fn_d({"bool"}, "f", {return_s(call_e({"h"}))});
    // The two new bodies replace the empty ones from typed_view. The functions h and k keep theirs
    // and so use no number.
    m.globals["g"] = fn_d({"int"}, "g", {return_s(call_e({"k"}))});

    // Other holders of the same lists, as the syntax tree would be.
    std::vector<syntax::StmtList> tree_arms = {m.instances[0].arms[0], m.instances[0].arms[1],
                                               m.instances[1].arms[0]};
    // This is a second holder of the list in f, taken before the lowering so that the original
    // body can be compared at the end.
    syntax::StmtList tree_fn =
        std::get<syntax::FunctionBody::Statements>(m.globals["f"].body.kind).stmts;
    // The texts are recorded before the run, since the comparison needs the state the lists had
    // then.
    std::vector<std::string> tree_before;
    for (const syntax::StmtList& l : tree_arms)
        tree_before.push_back(texts(l.get()).at(0));

    lower::anf_lower_models(m, g_parse_ids.stmts);

    // Works only for functions with a statement body, because std::get throws for the other kind.
    // The function e_fn is therefore read as an expression below.
    auto stmts_of = [](const syntax::FunctionDecl& f) {
        return texts(std::get<syntax::FunctionBody::Statements>(f.body.kind).stmts.get());
    };
    EXPECT_EQ(texts(m.instances[0].arms[0].get()),
              (std::vector<std::string>{"var int __anf_t0__ = k();", "p.x = __anf_t0__;"}));
    EXPECT_EQ(texts(m.instances[0].arms[1].get()),
              (std::vector<std::string>{"var int __anf_t1__ = g(a);", "var int __anf_t2__ = k();",
                                        "f(__anf_t1__, __anf_t2__);"}));
    // Functions continue the instance's counter after the arms, in name order; a member
    // function's own return type types the call of it.
    EXPECT_EQ(stmts_of(m.instances[0].functions["a_fn"]),
              (std::vector<std::string>{"var bool __anf_t3__ = h();", "return __anf_t3__;"}));
    EXPECT_EQ(stmts_of(m.instances[0].functions["b_fn"]),
              (std::vector<std::string>{"var bool __anf_t4__ = a_fn();", "return __anf_t4__;"}));
    // A body that is a single expression has no list to put temporaries in and keeps its call. It
    // takes no number either.
    EXPECT_EQ(text(std::get<syntax::Expr>(m.instances[0].functions["e_fn"].body.kind)), "h()");
    // The counter starts again for each instance, so the same name __anf_t0__ appears in both.
    EXPECT_EQ(texts(m.instances[1].arms[0].get()),
              (std::vector<std::string>{"var int __anf_t0__ = k();", "return __anf_t0__;"}));
    EXPECT_EQ(
        stmts_of(m.globals["f"]),
        (std::vector<std::string>{"var bool __anf_t1000000__ = h();", "return __anf_t1000000__;"}));
    EXPECT_EQ(stmts_of(m.globals["g"]), (std::vector<std::string>{"var int __anf_t1000001__ = k();",
                                                                  "return __anf_t1000001__;"}));

    // The earlier holders still have one statement with the old text, although the model's arms
    // now have two or three. Lowering has to give the model new lists instead of writing into
    // shared ones.
    for (std::size_t i = 0; i < tree_arms.size(); ++i) {
        EXPECT_EQ(tree_arms[i].size(), 1u);
        EXPECT_EQ(texts(tree_arms[i].get()).at(0), tree_before[i]);
    }
    // Equal text alone would not prove the separation, so the test also asks whether the two
    // handles still share their storage.
    EXPECT_FALSE(tree_arms[0].shares_with(m.instances[0].arms[0]));
    EXPECT_EQ(texts(tree_fn.get()), (std::vector<std::string>{"return h();"}));
}

TEST(AnfLowering, NestedCompoundListsOfTheTreeStayUnchanged) {
    FakeModel m = typed_view();
    syntax::Stmt inner = block_s({assign_s({"p", "x"}, call_e({"k"}))});
    // Taken before inner is moved into the if, since inner can't be relied on afterwards.
    syntax::StmtList tree_inner = inner.as<syntax::Stmt::Compound>().stmts;
    std::vector<syntax::Stmt> in;
    in.push_back(if_s(name_e({"c"}), std::move(inner)));
    lower::detail::AnfNumbers counter{0, g_parse_ids.stmts};
    auto out = lower::detail::anf_lower_stmts(in, m, 0, counter);
    EXPECT_EQ(texts(out),
              (std::vector<std::string>{"if (c) { var int __anf_t0__ = k(); p.x = __anf_t0__; }"}));
    EXPECT_EQ(texts(tree_inner.get()), (std::vector<std::string>{"p.x = k();"}));
    // The input itself must also read as before. The block lies two levels down, so the lowering
    // has to build new nodes along the way instead of changing the nested ones it was given.
    EXPECT_EQ(
        texts(in[0].as<syntax::Stmt::If>().then_branch->as<syntax::Stmt::Compound>().stmts.get()),
        (std::vector<std::string>{"p.x = k();"}));
}

} // namespace
} // namespace corvane::frontend

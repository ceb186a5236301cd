// Protocol automata: the path enumeration of a handler body, the construction bounds, and the
// queries.
#include "frontend/syntax/parser.h"
#include "lts/label_table.h"
#include "model/iface_determinism.h"
#include "model/iface_lts.h"
#include "model_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::model::testing {
namespace {

using frontend::syntax::Stmt;

// The statements of a function body written in an interface behaviour.
std::vector<Stmt> parse_body(const std::string& body) {
    // The wrapper holds one declaration with one member, so at(0) finds the function at both
    // levels below. The body is pasted in as text, so unbalanced braces in it would change that
    // shape.
    auto parsed = frontend::syntax::parse_model(
        "interface I { behaviour { void f() { " + body + " } } }", "t.tvn");
    EXPECT_TRUE(parsed.ok) << parsed.error;
    const auto& iface = parsed.file.decls.at(0).as<frontend::syntax::InterfaceDecl>();
    const auto& fn = std::get<frontend::syntax::FunctionDecl>(iface.behavior->members.at(0).kind);
    const auto& stmts = std::get<frontend::syntax::FunctionBody::Statements>(fn.body.kind).stmts;
    return std::vector<Stmt>(stmts.begin(), stmts.end());
}

// One interface: variable n, in event e with one arm running `body`, the out event o, and the
// statement function g.
struct OneArm {
    // The input below keeps raw pointers to this pool and program, so a OneArm must stay where it
    // was constructed; a copy would still point into the old object.
    TextPool pool;
    StmtProgram program;
    IfaceLtsInput in;

    OneArm(const std::string& body, const std::string& g_body = "") {
        // Both bodies are added before take() hands out the program; the arm and the function
        // table then refer to them by the indices add_list returned. g is registered even when its
        // body is empty, so a call of it is a call of a known function, unlike coin() in the path
        // tests.
        StmtProgramBuilder b(pool, {"g"});
        std::uint32_t list = b.add_list(parse_body(body));
        std::uint32_t g = b.add_list(parse_body(g_body));
        program = b.take();
        in.pool = &pool;
        in.interface_name = "I";
        in.program = &program;
        in.arms.push_back({pool.intern("e"), std::nullopt, list, std::nullopt});
        in.events = {{pool.intern("e"), frontend::syntax::EventDirection::In},
                     {pool.intern("o"), frontend::syntax::EventDirection::Out}};
        in.var_names = {pool.intern("n")};
        in.initial_values = {ModelValue::integer(0)};
        in.functions = {{pool.intern("g"), g}};
        // This bounds n by default. Tests that need n to grow without limit replace the entry with
        // nullopt.
        in.ranges = {IntRange{0, 20}};
    }

    // On a construction error the message is reported first, then std::get throws because the
    // variant holds a string, so no test goes on with a missing automaton.
    InterfaceLts build() {
        auto r = build_interface_lts(in);
        EXPECT_TRUE(std::holds_alternative<InterfaceLts>(r))
            << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "");
        return std::get<InterfaceLts>(std::move(r));
    }
    // A successful build gives "(built)", so a test that expects an error fails with a readable
    // difference instead of an exception.
    std::string error() {
        auto r = build_interface_lts(in);
        return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(built)";
    }
    // The n reached by each transition of state 0, in order.
    std::vector<std::int64_t> targets(const InterfaceLts& lts) {
        // Repeated values are kept, so the list shows the number of paths through the handler as
        // well as where they lead.
        std::vector<std::int64_t> out;
        for (const IfaceTransition& t : lts.states[0].transitions)
            out.push_back(lts.vars(t.target)[0].as_int());
        return out;
    }
};

// Each row starts at n = 0 and lists the n reached by each path, in enumeration order. Guards next
// to each other that all hold are alternatives, and statements after the run are appended to each
// alternative: 1, 2 and 3 become 11, 12 and 13 in the second row.
TEST(IfacePaths, GuardRunsAreChoicesAndSeparatedGuardsRunInSequence) {
    struct Row {
        const char* body;
        std::vector<std::int64_t> reached;
    };
    // In the third row the false guard splits the run, so the outer two execute one after the
    // other: 0 + 1 + 10 = 11. If no guard holds, one path remains with n unchanged. coin() has no
    // definition here, so both branches are explored, the taken one first: n = 1 gives 11 then 1,
    // n = 2 gives 12 then 2. g() is defined, and only its taken branch appears.
    const Row rows[] = {
        {"[n == 0] n = 1; [true] n = 2;", {1, 2}},
        {"[n == 0] n = 1; [true] n = 2; [true] n = 3; n = n + 10;", {11, 12, 13}},
        {"[n == 0] n = n + 1; [false] n = 7; [true] n = n + 10;", {11}},
        {"n = 5; [n == 0] n = 1; [n == 0] n = 2;", {1, 2}}, // guards read the values at entry
        {"[n == 1] n = 1; [n == 2] n = 2;", {0}},
        {"if (coin()) n = 1; else n = 2; if (coin()) n = n + 10;", {11, 1, 12, 2}},
        {"if (g()) n = 1;", {1}},
    };
    for (const Row& r : rows) {
        OneArm a(r.body);
        InterfaceLts lts = a.build();
        EXPECT_EQ(a.targets(lts), r.reached) << r.body;
    }
}

// The handler replies twice and the last reply wins: the value is n = 0, not k = 4. The locals are
// captured separately at the emission and at the reply.
TEST(IfacePaths, RecordsEmissionsRepliesAndLocals) {
    OneArm a("int k = 4; o(); reply(k); { int j = 1; } reply(n);");
    InterfaceLts lts = a.build();
    ASSERT_EQ(lts.states[0].transitions.size(), 1u);
    const IfaceTransition& t = lts.states[0].transitions[0];
    EXPECT_EQ(t.reply, ModelValue::integer(0));
    ASSERT_EQ(t.out_events.size(), 1u);
    ASSERT_EQ(t.out_event_locals.size(), 1u);
    EXPECT_EQ(t.out_event_locals[0].locals,
              (std::vector<Binding>{{a.pool.intern("k"), ModelValue::integer(4)}}));
    // The block's local is gone again at the second reply.
    EXPECT_EQ(t.reply_locals, (std::vector<Binding>{{a.pool.intern("k"), ModelValue::integer(4)}}));
}

// Without a range each e reaches a new value of n, so only the state limit can end the
// construction. It is lowered to 500 to keep the test quick.
TEST(IfaceBounds, RunawayStateSpaceIsRefused) {
    OneArm a("n = n + 1;");
    a.in.ranges = {std::nullopt};
    a.in.max_states = 500;
    EXPECT_EQ(a.error(), "error: interface `I' has more than 500 protocol states");
}

// Each nested call of g sees a new n, so no call repeats an earlier one and the depth limit has to
// stop it. The range is lifted because n would leave 0 to 20 long before 1000 calls.
TEST(IfaceBounds, RunawayRecursionIsRefused) {
    OneArm a("g();", "n = n + 1; g();");
    a.in.ranges = {std::nullopt};
    EXPECT_EQ(a.error(), "error: interface `I': calls of function `g' nest deeper than 1000");
    // With unchanged values the recursion stops by itself.
    OneArm b("g();", "n = 1; g();");
    EXPECT_EQ(b.targets(b.build()), (std::vector<std::int64_t>{1}));
}

TEST(IfaceBounds, ConstructionErrorComesBackFromTheBuild) {
    load::LoadedModel m = load_file(fixture("runaway.tvn"));
    BuildOptions options;
    // The limit given to the context build must reach the automaton's construction, which the 100
    // in the expected message shows.
    options.max_protocol_states = 100;
    auto built = build_model_context(m.file, "User", options);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(),
              (lib::Error{"error: interface `ICounter' has more than 100 protocol states", 1}));
}

// ---- queries ----

struct Hand {
    TextPool pool;
    InterfaceLts lts;
    TextId id(const char* s) { return pool.intern(s); }
    std::vector<TextId> ids(std::initializer_list<const char*> names) {
        std::vector<TextId> out;
        for (const char* n : names)
            out.push_back(id(n));
        return out;
    }
    IfaceTransition in(const char* event, std::uint32_t target, std::vector<TextId> out = {},
                       ModelValue reply = {}) {
        IfaceTransition t;
        t.event = id(event);
        t.target = target;
        t.out_events = std::move(out);
        t.reply = reply;
        return t;
    }
    SpontaneousTransition sp(std::vector<TextId> emitted) {
        SpontaneousTransition s;
        s.transition.event = id("optional");
        // The list is copied here before the next line moves it; in the other order the transition
        // would have no out events. The target is left for the test to set where it matters.
        s.transition.out_events = emitted;
        s.emitted = std::move(emitted);
        return s;
    }
    // States 1 and 2 hold the same value and differ only in the idle flag, which lets tests tell a
    // comparison of values from one of state numbers.
    Hand() {
        lts.var_names = {id("v")};
        lts.add_state(std::vector{ModelValue::integer(0)}, true);
        lts.add_state(std::vector{ModelValue::integer(1)}, true);
        lts.add_state(std::vector{ModelValue::integer(1)}, false);
    }
};

// The emitted list {a} is a proper prefix of both candidates at first, giving Pending. With {a, b}
// as the only candidate the answer is NoMatch, and with {a} itself present Exact wins over the
// longer list. The empty list is Pending while moves with emissions exist.
TEST(IfaceQueries, EmittedEventsAndStateLists) {
    Hand h;
    auto& s0 = h.lts.states[0];
    s0.spontaneous = {h.sp(h.ids({"a", "b"})), h.sp(h.ids({"a", "c"}))};
    EXPECT_EQ(classify_emitted(h.lts, 0, h.ids({"a"})), EmittedMatch::Pending);
    s0.spontaneous = {h.sp(h.ids({"a", "b"}))};
    EXPECT_EQ(classify_emitted(h.lts, 0, h.ids({"a"})), EmittedMatch::NoMatch);
    s0.spontaneous = {h.sp(h.ids({"a"})), h.sp(h.ids({"a", "b"}))};
    EXPECT_EQ(classify_emitted(h.lts, 0, h.ids({"a"})), EmittedMatch::Exact);
    EXPECT_EQ(classify_emitted(h.lts, 0, {}), EmittedMatch::Pending);
    // The lookup goes by an emitted event, not by the transition's own event: b occurs only in the
    // second spontaneous move, so that one is returned.
    EXPECT_EQ(iface_transition_with_name(h.lts, 0, h.id("b"))->out_events, h.ids({"a", "b"}));
    EXPECT_FALSE(iface_transition_with_name(h.lts, 0, h.id("z")));

    s0.transitions = {h.in("e", 0), h.in("e", 0), h.in("f", 0), h.in("e", 0)};
    EXPECT_EQ(iface_transitions_on_event(h.lts, 0, h.id("e")).size(), 3u);

    const TextId v = h.id("v");
    // State 2 is not idle, yet its variables are read the same way.
    EXPECT_EQ(iface_state_vars(h.lts, 2), (std::vector<Binding>{{v, ModelValue::integer(1)}}));
}

} // namespace
} // namespace corvane::model::testing

namespace corvane::model::testing {
namespace {

// A handler call unfolds into one step per visible action, through intermediate nodes numbered
// from 5 in order of creation. Event a in state 0 goes 0, 5 (after a), 6 (after o) and back to
// state 1 by return. A reply value takes the place of return, as in 8 -3-> 0, and a spontaneous
// move closes with a flush. Illegal steps loop on their node, while range errors and invariant
// violations lead to a new one.
TEST(IfaceLabels, EveryStepOfTheUnfoldedAutomaton) {
    ModelContext ctx = build_file(fixture("labels.tvn"), "User");
    const ModelPort& port = ctx.core->ports[0];
    IfaceLabelGraph g = interface_label_graph(*port.automaton, *ctx.core->pool, port.events);
    std::string text;
    for (const IfaceLabelStep& s : g.steps)
        text += fmt::format("{} -{}-> {}\n", s.source, s.text, s.target);
    EXPECT_EQ(text, "0 -a-> 5\n"
                    "5 -o-> 6\n"
                    "6 -return-> 1\n"
                    "0 -b-> 7\n"
                    "7 -return-> 1\n"
                    "0 -c-> 8\n"
                    "8 -3-> 0\n"
                    "0 -optional-> 9\n"
                    "9 -o-> 10\n"
                    "10 -<flush>-> 0\n"
                    "1 -a-> 11\n"
                    "11 -<explicit-illegal>-> 11\n"
                    "1 -b-> 12\n"
                    "12 -<range-error>-> 13\n"
                    "1 -c-> 14\n"
                    "14 -3-> 1\n"
                    "1 -optional-> 15\n"
                    "15 -o-> 16\n"
                    "16 -<flush>-> 1\n"
                    "1 -<invariant>-> 17\n"
                    "3 -a-> 18\n"
                    "18 -<declarative-illegal>-> 18\n"
                    "3 -b-> 19\n"
                    "19 -<declarative-illegal>-> 19\n"
                    "3 -c-> 20\n"
                    "20 -<declarative-illegal>-> 20\n"
                    "3 -<invariant>-> 21\n");
    EXPECT_EQ(g.node_count, 22u);
    EXPECT_EQ(g.idle_states, (std::vector<std::uint32_t>{0, 1, 3}));

    // The label form must keep the order of the steps above, since the checks below index it by
    // position: entry 2 is 6 -return-> 1, entry 9 is 10 -<flush>-> 0. The size is asserted first
    // so that those indices exist.
    Lts l = interface_transition_labels(*port.automaton, *ctx.core->pool, port.events);
    ASSERT_EQ(l.transitions.size(), g.steps.size());
    EXPECT_EQ(l.num_states, 22u);
    EXPECT_EQ(l.initial, 0u);
    EXPECT_EQ(l.end_states, (lts::IdSet{0, 1, 3}));
    EXPECT_EQ(lts::label_text(l.transitions[2].label), "return");
    EXPECT_EQ(l.transitions[9].target, 0u);
    EXPECT_EQ(lts::label_class(l.transitions[7].label), lts::LabelClass::Optional);
    EXPECT_EQ(lts::label_class(l.transitions[9].label), lts::LabelClass::Flush);
    EXPECT_EQ(l.transitions[11].label, lts::known_label::explicit_illegal);
    EXPECT_EQ(l.transitions[13].label, lts::known_label::range_error);
}

} // namespace
} // namespace corvane::model::testing

namespace corvane::model::testing {
namespace {

// Three idle states 0, 1 (v = 0, 1) and the transient state 2 (v = 1), as Hand builds them.
struct Determinism : Hand {
    std::optional<std::string> witness() { return find_interface_nondeterminism(lts, pool); }
    LocRef loc(std::uint32_t line, std::uint32_t col) {
        // Transitions store an index into this table, so the reference returned is the position of
        // the entry just added.
        lts.locs.push_back({"i.tvn", line, col});
        return static_cast<LocRef>(lts.locs.size() - 1);
    }
    // An empty list stands for no conflict found, so a comparison with expected positions fails
    // cleanly in that case.
    std::vector<std::string> locations() {
        std::vector<std::string> out;
        if (auto locs = interface_nondeterminism_locations(lts, pool))
            for (const frontend::syntax::SrcLoc& l : *locs)
                out.push_back(fmt::format("{}:{}", l.line, l.col));
        return out;
    }
};

TEST(IfaceDeterminism, AlikeInputsThatPart) {
    Determinism d;
    // The same event with different emissions is no conflict, because o and p tell the two
    // outcomes apart. The third transition repeats e with o but ends in state 1 instead of 0, and
    // then the observer cannot know the state.
    d.lts.states[0].transitions = {d.in("e", 0, d.ids({"o"})), d.in("e", 1, d.ids({"p"}))};
    EXPECT_FALSE(d.witness());
    d.lts.states[0].transitions.push_back(d.in("e", 1, d.ids({"o"})));
    d.lts.states[0].transitions[0].loc = d.loc(4, 5);
    d.lts.states[0].transitions[2].loc = d.loc(9, 2);
    EXPECT_EQ(d.witness(), "trace:e,o");
    // The later transition comes first, and each column is reported three further right than
    // stored: 9:2 becomes 9:5 and 4:5 becomes 4:8.
    EXPECT_EQ(d.locations(), (std::vector<std::string>{"9:5", "4:8"}));
}

TEST(IfaceDeterminism, ASpontaneousMoveThatChangesTheAnswers) {
    Determinism d;
    SpontaneousTransition to_self = d.sp({});
    to_self.transition.target = 1;
    d.lts.states[1].spontaneous = {to_self}; // a self loop is never compared
    d.lts.states[1].transitions = {d.in("e", 1)};
    // State 0 answers e with 1 and state 1 answers it without a value. That alone is allowed; it
    // becomes a conflict once a silent move links the two states.
    d.lts.states[0].transitions = {d.in("e", 1, {}, ModelValue::integer(1))};
    EXPECT_FALSE(d.witness());
    SpontaneousTransition to_one = d.sp({});
    to_one.transition.target = 1;
    to_one.transition.loc = d.loc(7, 1);
    d.lts.states[0].spontaneous = {to_one};
    // The conflict lies in the initial state, so the path to it is empty. Its positions are the
    // behaviour, with the column unchanged, followed by the silent move.
    EXPECT_EQ(d.witness(), "trace:");
    d.lts.behavior_loc = frontend::syntax::SrcLoc{"i.tvn", 2, 3};
    EXPECT_EQ(d.locations(), (std::vector<std::string>{"2:3", "7:4"}));
    // Found in state 1 instead: the witness is the path to it, "return" after each event.
    d.lts.states[0].spontaneous.clear();
    d.lts.states[0].transitions = {d.in("g", 1, d.ids({"o"}))};
    SpontaneousTransition back = d.sp({});
    back.transition.target = 0;
    d.lts.states[0].transitions.push_back(d.in("e", 0));
    d.lts.states[1].spontaneous = {back};
    // Now state 1 replies true to e while state 0, reached by the silent move back, gives no
    // value.
    d.lts.states[1].transitions = {d.in("e", 1, {}, ModelValue::boolean(true))};
    EXPECT_EQ(d.witness(), "trace:g,return,o");
}

TEST(IfaceDeterminism, AlikeSpontaneousMovesThatPart) {
    Determinism d;
    auto move = [&](std::uint32_t target, std::uint32_t line) {
        SpontaneousTransition s = d.sp(d.ids({"o"}));
        s.transition.target = target;
        s.transition.loc = d.loc(line, 1);
        return s;
    };
    // Targets 1 and 2 hold the same values: no conflict from the first case.
    d.lts.states[0].spontaneous = {move(1, 3), move(2, 5)};
    EXPECT_FALSE(d.witness());
    // 0 and 1 differ; with a third move to 0 there are two conflicting pairs.
    d.lts.states[0].spontaneous = {move(0, 3), move(1, 5), move(0, 8)};
    EXPECT_EQ(d.witness(), "trace:o");
    // The second move belongs to both pairs but is listed once, and the order runs from the last
    // move to the first.
    EXPECT_EQ(d.locations(), (std::vector<std::string>{"8:4", "5:4", "3:4"}));
    // Emissions that see different values.
    SpontaneousTransition a = d.sp(d.ids({"o", "p"})), b = d.sp(d.ids({"o", "q"}));
    // The lists part only after o, but o is already seen with value 0 in one move and 1 in the
    // other, so the trace ends there. The Inevitable modality set on one move does not keep it
    // from being compared.
    a.transition.out_event_vars = {{d.id("o"), {ModelValue::integer(0)}}, {d.id("p"), {}}};
    b.transition.out_event_vars = {{d.id("o"), {ModelValue::integer(1)}}};
    a.modality = Modality::Inevitable;
    d.lts.states[0].spontaneous = {a, b};
    EXPECT_EQ(d.witness(), "trace:o");
}

TEST(IfaceDeterminism, StuckStates) {
    Determinism d;
    d.lts.behavior_loc = frontend::syntax::SrcLoc{"i.tvn", 1, 1};
    SpontaneousTransition a = d.sp(d.ids({"o"})), b = d.sp(d.ids({"o"}));
    a.transition.target = 2; // transient, flushing into 1
    b.transition.target = 0;
    IfaceTransition flush;
    flush.target = 1;
    // The flush field is an index into lts.flushes, so 0 means the single entry stored on the next
    // line.
    d.lts.states[2].flush = 0;
    d.lts.flushes = {flush};
    d.lts.states[0].spontaneous = {a, b};
    d.lts.states[1].transitions = {d.in("e", 1)};
    EXPECT_FALSE(interface_stuck_state(d.lts));
    // After o the automaton may be in state 0 or, through the flush, in state 1. State 0 still has
    // spontaneous moves; state 1 has only e, so making e illegal leaves it without a way on, and v
    // = 1 identifies it.
    d.lts.states[1].transitions[0].illegal = true;
    auto stuck = interface_stuck_state(d.lts);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(stuck->vars, (std::vector<Binding>{{d.id("v"), ModelValue::integer(1)}}));
}

} // namespace
} // namespace corvane::model::testing

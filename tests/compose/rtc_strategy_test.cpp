/*
 * Checks, on small hand-written transition systems, how a leaf becomes an operand and how operands
 * are folded into one system. The tests follow the data's path: a leaf's port labels are rewritten
 * by its routes, its expansions are flattened into numbered states with a stability flag per
 * state, and the operands are then joined, with bound labels synchronising between them. Expected
 * results are plain lists of source, label text and target, which `edges_of` reads from a system
 * and `lts_of` turns into one. The lists are compared in order, so a change in state numbering or
 * in the sorting of transitions fails a test too.
 */
#include "compose/detail/rtc_operand.h"
#include "compose/detail/rtc_strategy.h"
#include "hand_leaf.h"

#include "lts/label_table.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::compose::rtc_strategy_test {
namespace {

using testing::Expansion;
using testing::fresh;
using testing::label;
using testing::make_leaf;

using Edge = std::tuple<std::uint64_t, std::string, std::uint64_t>;
using Routes = std::map<LeafPort, RouteTarget>;

// Keeps the order in which the transitions are stored and does not sort them, so that a comparison
// with an expected list also pins their order and shows duplicates.
std::vector<Edge> edges_of(const lts::Lts& lts) {
    std::vector<Edge> out;
    for (const lts::Transition& t : lts.transitions)
        out.emplace_back(t.source, std::string(lts::label_text(t.label)), t.target);
    return out;
}

// The number of states is passed in because the edges cannot show it: a state without transitions,
// such as the single state of an operand with no edges, appears in none of them.
lts::Lts lts_of(const std::vector<Edge>& edges, std::uint64_t states) {
    lts::Lts out;
    for (const auto& [s, l, t] : edges)
        out.transitions.push_back(lts::new_transition(s, l, t));
    out.num_states = states;
    return out;
}

// The leaf `a.b` has one port of each kind of route: `p` to another leaf over binding 7, `q` to a
// foreign component, `r` to an outer port. Its name holds a dot, so a rule that splits the wrong
// string at a dot shows up in the rows.
TEST(RtcOperandLabel, EveryRule) {
    Routes routes;
    routes.insert_or_assign(LeafPort{"a.b", "p"}, RouteTarget{RouteTarget::Leaf{"x", "q", 7}});
    routes.insert_or_assign(LeafPort{"a.b", "q"}, RouteTarget{RouteTarget::External{"out", 0, true}});
    routes.insert_or_assign(LeafPort{"a.b", "r"}, RouteTarget{RouteTarget::External{"out2", 0, false}});
    struct Row {
        const char* label;
        const char* off; // defer origins off
        const char* on;  // defer origins on
    };
    // Flushes become `tau` with or without a port, while `<defer>` changes only as a whole label
    // and only with origins on. A port is what stands before the first dot, so `p.e.f` becomes
    // `__b7.e.f`. Labels whose port has no route (`s.e`, `__p.e`, `_p.e`) and labels without a dot
    // stay as they are. A foreign target puts `sut.` before the outer port's name, an outer port
    // that is not foreign stands alone.
    const std::vector<Row> rows = {
        {"tau", "tau", "tau"},
        {"<flush>", "tau", "tau"},
        {"p.<flush>", "tau", "tau"},
        {"s.<flush>", "tau", "tau"},
        {"<defer>", "<defer>", "<defer:a.b>"},
        {"<defer>x", "<defer>x", "<defer>x"},
        {"<illegal>", "<illegal>", "<illegal>"},
        {"<x.y>", "<x.y>", "<x.y>"},
        {"optional", "optional", "optional"},
        {"inevitable", "inevitable", "inevitable"},
        {"__", "__", "__"},
        {"__p.e", "__p.e", "__p.e"},
        {"_p.e", "_p.e", "_p.e"},
        {"plain", "plain", "plain"},
        {"s.e", "s.e", "s.e"},
        {"p.e", "__b7.e", "__b7.e"},
        {"p.e.f", "__b7.e.f", "__b7.e.f"},
        {"p.inevitable", "__b7.inevitable", "__b7.inevitable"},
        {"q.e", "sut.out.e", "sut.out.e"},
        {"r.e", "out2.e", "out2.e"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(detail::rtc_operand_label("a.b", r.label, routes, false), r.off) << r.label;
        EXPECT_EQ(detail::rtc_operand_label("a.b", r.label, routes, true), r.on) << r.label;
    }
}

struct OperandCase {
    const char* name;
    std::vector<Expansion> leaf;
    // An index into the leaf's states, whereas `initial` below is a state number of the finished
    // operand. The two differ when the start state is merged away: in the case of equal modal
    // events, start 1 becomes initial 2.
    LeafStateIndex start = 0;
    std::vector<Edge> edges;
    std::uint64_t initial = 0;
    // One entry per operand state, so its length is also the expected number of states. False
    // marks a state inside a step: a fresh point of an expansion, or a state that can leave by a
    // silent label.
    std::vector<bool> flags;
};

// In an expansion, the first list says what its points are (a leaf state or a fresh one), and the
// second holds edges between positions in that list. In the first chain, points 0 to 3 are state
// 0, two fresh ones and state 1. The two leaf states keep numbers 0 and 1, the fresh points get 2
// and 3, and the edge from point 0 to point 1 becomes 0 to 2.
std::vector<OperandCase> operand_cases() {
    const lts::LabelId tau = lts::known_label::tau;
    const lts::LabelId inev = label("p.inevitable"), opt = label("p.optional");
    const lts::LabelId a = label("x.a"), b = label("x.b"), c = label("x.c");
    // The port `f` has no route in the test, unlike `p`, so this event stays visible in the
    // operand. Its edges are kept and their targets merged, where a bound modal event gives way to
    // the steps of its target.
    const lts::LabelId free_inev = label("f.inevitable");
    return {
        {"one state without steps", {{{0}, {}}}, 0, {}, 0, {true}},
        {"a chain passes through states inside the step",
         {{{0, fresh, fresh, 1}, {{0, a, 1}, {1, b, 2}, {2, c, 3}}}, {{1}, {}}},
         0,
         {{0, "x.a", 2}, {2, "x.b", 3}, {3, "x.c", 1}},
         0,
         {true, true, false, false}},
        {"chains of two states share no point",
         {{{0, fresh, 1}, {{0, a, 1}, {1, b, 2}}}, {{1, fresh, 0}, {{0, a, 1}, {1, b, 2}}}},
         0,
         {{0, "x.a", 2}, {1, "x.a", 3}, {2, "x.b", 1}, {3, "x.b", 0}},
         0,
         {true, true, false, false}},
        {"tau and flushes, silent, leave a state inside a step",
         {{{0, 1}, {{0, tau, 1}}},
          {{1, 2}, {{0, label("<flush>"), 1}}},
          {{2, 3}, {{0, label("x.<flush>"), 1}}},
          {{3, 0}, {{0, label("x.flush"), 1}}}},
         0,
         {{0, "tau", 1}, {1, "tau", 2}, {2, "tau", 3}, {3, "x.flush", 0}},
         0,
         {false, false, false, true}},
        {"a bound modal event is replaced by its target's steps",
         {{{0, 1}, {{0, inev, 1}}}, {{1, 2, 3}, {{0, a, 1}, {0, b, 2}}}, {{2}, {}}, {{3}, {}}},
         0,
         {{0, "x.a", 2}, {0, "x.b", 3}, {1, "x.a", 2}, {1, "x.b", 3}},
         0,
         {true, true, true, true}},
        {"a bound modal event to a state without steps is dropped",
         {{{0, 1}, {{0, opt, 1}}}, {{1}, {}}},
         0,
         {},
         0,
         {true, true}},
        {"a cycle of bound modal events stops after as many passes as states",
         // Each pass doubles the cycle's shift: 2, 4 = 1, 8 = 2 (mod 3) after three passes.
         {{{0, 1}, {{0, inev, 1}}}, {{1, 2}, {{0, inev, 1}}}, {{2, 0}, {{0, inev, 1}}}},
         0,
         {{0, "__b3.inevitable", 2}, {1, "__b3.inevitable", 0}, {2, "__b3.inevitable", 1}},
         0,
         {true, true, true}},
        {"equal modal events from one state merge their targets into the last one's root",
         {{{0, 1, 2}, {{0, free_inev, 1}, {0, free_inev, 2}}},
          {{1, 3}, {{0, a, 1}}},
          {{2, 3}, {{0, b, 1}}},
          {{3}, {}}},
         1,
         {{0, "f.inevitable", 2}, {2, "x.a", 3}, {2, "x.b", 3}},
         2,
         {true, true, true, true}},
        {"transitions sorted by source, label bytes and target, each once",
         {{{0, 1}, {{0, label("x.b"), 1}, {0, label("X.b"), 1}, {0, a, 1}, {0, label("x.b"), 1}}},
          {{1}, {}}},
         0,
         {{0, "X.b", 1}, {0, "x.a", 1}, {0, "x.b", 1}},
         0,
         {true, true}},
    };
}

TEST(RtcProductOperand, Cases) {
    Routes routes;
    // Binding 3 for port `p` is what makes `p.inevitable` and `p.optional` bound modal events
    // here, and gives the `__b3.` label left over in the cycle case.
    routes.insert_or_assign(LeafPort{"l", "p"}, RouteTarget{RouteTarget::Leaf{"m", "p", 3}});
    for (const OperandCase& c : operand_cases()) {
        SCOPED_TRACE(c.name);
        const LeafLts leaf = make_leaf(c.leaf);
        // The identity order lets the expected edges use the leaf's own state indices; the next
        // test covers another order.
        std::vector<LeafStateIndex> order(leaf.size());
        std::iota(order.begin(), order.end(), LeafStateIndex{0});
        const detail::RtcOperandLts got =
            detail::rtc_product_operand("l", leaf, order, c.start, routes, false);
        EXPECT_EQ(edges_of(got.lts), c.edges);
        EXPECT_EQ(got.lts.initial, c.initial);
        EXPECT_EQ(got.lts.num_states, c.flags.size());
        EXPECT_EQ(got.flags, c.flags);
    }
}

// A state's number is its position in `order`: leaf state 1 becomes 0 and leaf state 0 becomes 1.
// The start is given as leaf state 0, so the initial state must come out as 1.
TEST(RtcProductOperand, StatesNumberedInTheGivenOrder) {
    const LeafLts leaf = make_leaf({{{0, 1}, {{0, label("x.a"), 1}}}, {{1, 0}, {{0, label("x.b"), 1}}}});
    const std::vector<LeafStateIndex> order = {1, 0};
    const detail::RtcOperandLts got = detail::rtc_product_operand("l", leaf, order, 0, {}, false);
    EXPECT_EQ(edges_of(got.lts), (std::vector<Edge>{{0, "x.b", 1}, {1, "x.a", 0}}));
    EXPECT_EQ(got.lts.initial, 1u);
}

TEST(RtcProductOperand, DeferOrigins) {
    const LeafLts leaf = make_leaf({{{0}, {{0, lts::known_label::defer, 0}}}});
    const std::vector<LeafStateIndex> order = {0};
    EXPECT_EQ(edges_of(detail::rtc_product_operand("a.b", leaf, order, 0, {}, false).lts),
              (std::vector<Edge>{{0, "<defer>", 0}}));
    EXPECT_EQ(edges_of(detail::rtc_product_operand("a.b", leaf, order, 0, {}, true).lts),
              (std::vector<Edge>{{0, "<defer:a.b>", 0}}));
}

TEST(RtcFold, Order) {
    using Links = std::vector<std::set<std::size_t>>;
    // Entry i of the links holds the operands that i is bound to. The fold starts at 0 and takes
    // operands linked to those already taken before unlinked ones: with links 0-3 and 1-3 it goes
    // 0, 3, 1, 2. Where nothing taken has a link left, the lowest index comes next, as in the last
    // row but one.
    const std::vector<std::pair<Links, std::vector<std::size_t>>> rows = {
        {{{2}, {}, {0}}, {0, 2, 1}},
        {{{}, {}, {}}, {0, 1, 2}},
        {{{3}, {3}, {}, {0, 1}}, {0, 3, 1, 2}},
        {{{}, {2}, {1}}, {0, 1, 2}},
        {{}, {}},
    };
    for (const auto& [links, want] : rows)
        EXPECT_EQ(detail::rtc_fold_order(links), want);
}

TEST(RtcFold, BindingLabelsSynchroniseOnceTheirLastLeafJoined) {
    // Binding 5 has its two ends in the leaves `a` and `b.c`. Of the labels below, those from
    // which no number can be read, whose number overflows, whose binding is unknown or which lack
    // the `__b` prefix must never synchronise.
    const detail::BindingLeaves bindings = {{5, {"a", "b.c"}}};
    const lts::Lts acc = lts_of({{0, "__b5.go", 0},
                                 {0, "__b5", 0},
                                 {0, "__b+5.x", 0},
                                 {0, "__b+.x", 0},
                                 {0, "__b.x", 0},
                                 {0, "__bx.y", 0},
                                 {0, "__b99999999999999999999.x", 0},
                                 {0, "__b6.go", 0},
                                 {0, "b5.go", 0},
                                 {0, "tau", 0}},
                                1);
    const lts::Lts operand = lts_of({{0, "__b5.back", 0}, {0, "__b5.go", 0}}, 1);
    auto texts = [](const std::vector<lts::LabelId>& ids) {
        std::vector<std::string> out;
        for (const lts::LabelId id : ids)
            out.emplace_back(lts::label_text(id));
        return out;
    };
    // With only `a` joined, the other end of binding 5 is still to come. Synchronising now would
    // block its labels before their partner is there.
    EXPECT_EQ(texts(detail::rtc_sync_labels(acc, operand, bindings, {"a"})),
              std::vector<std::string>{});
    // Labels of the accumulated system come first, then the operand's new ones; `__b5.go`, present
    // in both, is listed once. The leaf `d`, no end of the binding, does not matter.
    EXPECT_EQ(texts(detail::rtc_sync_labels(acc, operand, bindings, {"a", "b.c", "d"})),
              (std::vector<std::string>{"__b5.go", "__b5", "__b+5.x", "__b5.back"}));
}

TEST(RtcFold, ReductionCap) {
    // The cap is inclusive, and a cap of 0 rules out even a single state. The rows with `{}` pin
    // the default of 400,000. In the last row the third option forbids reduction although one
    // state is far below the cap.
    const std::vector<std::tuple<std::uint64_t, detail::RtcFoldOptions, bool>> rows = {
        {10, {false, 10, false, false}, true},
        {11, {false, 10, false, false}, false},
        {1, {false, 0, false, false}, false},
        {400'000, {}, true},
        {400'001, {}, false},
        {1, {false, 400'000, true, false}, false},
    };
    for (const auto& [states, options, want] : rows)
        EXPECT_EQ(detail::rtc_reduces(states, options), want)
            << states << " cap " << options.reduce_cap;
}

// A binding between leaves of two groups interleaves inside the group and synchronises at the
// level that composes both.
TEST(RtcFold, BindingAcrossGroupsSynchronisesAtTheCommonLevel) {
    const detail::BindingLeaves bindings = {{1, {"g1.x", "g2.y"}}};
    auto operand = [](std::vector<Edge> edges, std::uint64_t states, std::string leaf) {
        return detail::RtcOperand{lts_of(edges, states), std::vector<bool>(states, true), {leaf}};
    };
    for (const bool reduce : {true, false}) {
        SCOPED_TRACE(reduce ? "reduced" : "not reduced");
        detail::RtcFoldOptions options;
        options.no_reduce = !reduce;
        std::vector<detail::RtcOperand> group;
        group.push_back(operand({{0, "__b1.go", 1}}, 2, "g1.x"));
        group.push_back(operand({}, 1, "g1.z"));
        std::optional<detail::RtcOperand> g1 =
            detail::rtc_fold_operands(std::move(group), bindings, options);
        ASSERT_TRUE(g1.has_value());
        // `g2.y` is not in this group, so the label must stay visible, neither hidden nor blocked,
        // for the next level to synchronise on it.
        EXPECT_EQ(edges_of(g1->lts), (std::vector<Edge>{{0, "__b1.go", 1}}));
        EXPECT_EQ(g1->leaves, (std::set<std::string>{"g1.x", "g1.z"}));

        std::vector<detail::RtcOperand> top;
        // The group's set of leaves travels with it; from it the next level can tell that, with
        // `g2.y`, both ends of binding 1 have joined.
        top.push_back(std::move(*g1));
        top.push_back(operand({{0, "__b1.go", 1}}, 2, "g2.y"));
        const std::optional<detail::RtcOperand> all =
            detail::rtc_fold_operands(std::move(top), bindings, options);
        ASSERT_TRUE(all.has_value());
        // Both sides take `__b1.go` together, from (0,0) to (1,1), and the step becomes `tau`; the
        // mixed pairs are never reached, which leaves two states. Reduction then merges the two,
        // as only a silent step lies between them.
        if (reduce) {
            EXPECT_EQ(edges_of(all->lts), std::vector<Edge>{});
            EXPECT_EQ(all->lts.num_states, 1u);
        } else {
            EXPECT_EQ(edges_of(all->lts), (std::vector<Edge>{{0, "tau", 1}}));
            EXPECT_EQ(all->lts.num_states, 2u);
        }
        EXPECT_EQ(all->leaves, (std::set<std::string>{"g1.x", "g1.z", "g2.y"}));
    }
}

// A stable state of one operand waits while the other is inside a step.
TEST(RtcFold, OperandsWithoutBindingsInterleaveUnderRunToCompletion) {
    std::vector<detail::RtcOperand> ops;
    // The flag of state 1 is false: after `a.go`, this operand is inside a step until `a.done`
    // brings it back to state 0.
    ops.push_back(
        detail::RtcOperand{lts_of({{0, "a.go", 1}, {1, "a.done", 0}}, 2), {true, false}, {"a"}});
    ops.push_back(detail::RtcOperand{lts_of({{0, "b.go", 0}}, 1), {true}, {"b"}});
    detail::RtcFoldOptions options;
    // Without reduction, the states compared are the reachable pairs themselves.
    options.no_reduce = true;
    const std::optional<detail::RtcOperand> got =
        detail::rtc_fold_operands(std::move(ops), {}, options);
    ASSERT_TRUE(got.has_value());
    // (0,0): a.go to (1,0), b.go loops; (1,0): only a.done, b waits.
    EXPECT_EQ(edges_of(got->lts),
              (std::vector<Edge>{{0, "a.go", 1}, {0, "b.go", 0}, {1, "a.done", 0}}));
    // A pair is stable only if both of its parts are: (0,0) is, (1,0) is not, since the first
    // operand is still inside its step.
    EXPECT_EQ(got->flags, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace corvane::compose::rtc_strategy_test

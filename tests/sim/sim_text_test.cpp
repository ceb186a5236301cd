/*
 * Checks two roads to the same list of items: reading the printed text of a simulation back line
 * by line, and building the items straight from a rendered trace. The first tests give the text
 * reader and its S-expression reader small inputs, malformed and very deeply nested ones among
 * them, and compare the whole result. The later tests start from one small trace, change the parts
 * that alter what is shown, such as a verdict note or the start state, and compare the two roads
 * with each other, as items and as JSON documents.
 */
#include "sim/detail/sexpr.h"
#include "sim/sim_text.h"
#include "sim/simulate.h"
#include "sim/trace_document.h"
#include "sim/text.h"
#include "replay/projection.h"

#include "rendered_trace_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::sim {
namespace {

using replay::Lifeline;
using replay::LifelineRole;
using replay::StateBinding;
using replay::StateEntry;
using replay::StateQueued;

SimText text(std::string t, std::optional<std::string> loc = std::nullopt) {
    return SimText{std::move(t), std::move(loc)};
}
SimHalfArrow half(HalfArrowKind k, std::string name) { return SimHalfArrow{k, std::move(name)}; }

TEST(SimTextReader, Lines) {
    using Half = HalfArrowKind;
    struct Case {
        const char* what;
        std::string input;
        std::vector<SimLine> want;
    };
    // Some results that are easy to get wrong: in the header, `(x y)` has two parts and is
    // dropped, while `((a b) A odd extra)` keeps its first three, with the unknown word `odd` read
    // as a component. In a state, `(q 1 2)` binds `q` to the text `(1 2)`, but `(*q* p.in r)`
    // gives two queued events, the second with an empty event name. `q.<q> <- ...` is a queue end
    // named `q`; with both ends written out, `x.<q> <- y` keeps `x.<q>` as it stands.
    const std::vector<Case> cases = {
        {"CR LF reads as LF", "a\r\nb\r\n", {text("a"), text("b")}},
        {"a lone CR stays inside the line", "x\ry\n", {text("x\ry")}},
        {"only one CR goes", "x\r\r\n", {text("x\r")}},
        {"the piece after the last LF is read", "a\nb", {text("a"), text("b")}},
        {"'####>' lines are skipped", "####> anything\n####   >x\n", {}},
        {"other '####' lines are text", "#### note", {text("#### note")}},
        {"comments, trails, empty and unknown forms yield nothing",
         "; comment\n(trail \"a\" \"b\")\n()\n(unknown 1 2)\n   \n",
         {}},
        {"header: groups of fewer than three parts are skipped; unknown role words are component",
         "(header ((sut) Machine component) ((p) p provides) (x y) ((a b) A odd extra))",
         {SimHeader{{Lifeline{{"sut"}, "Machine", LifelineRole::Component},
                     Lifeline{{"p"}, "p", LifelineRole::Provides},
                     Lifeline{{"a", "b"}, "A", LifelineRole::Component}}}}},
        {"every role word", "(header ((f) f foreign) ((s) S system) ((i) I interface) ((r) r requires))",
         {SimHeader{{Lifeline{{"f"}, "f", LifelineRole::Foreign},
                     Lifeline{{"s"}, "S", LifelineRole::System},
                     Lifeline{{"i"}, "I", LifelineRole::Interface},
                     Lifeline{{"r"}, "r", LifelineRole::Requires}}}}},
        {"state: pairs, lists, queues; atoms ignored",
         "(state ((sut) (x . 1) (q 1 2) (*q* p.in r) flag))",
         {SimState{{StateEntry{{"sut"},
                               {StateBinding{"x", "1"}, StateBinding{"q", "(1 2)"},
                                StateQueued{"p", "in"}, StateQueued{"r", ""}}}}}}},
        {"state: empty queue lists and one-element lists give nothing", "(state ((a b) (*q*) (z)) x)",
         {SimState{{StateEntry{{"a", "b"}, {}}}}}},
        {"empty state", "(state)", {SimState{}}},
        {"labels and eligible, quoted with blanks; unterminated string",
         "(labels \"p.in\" \"a b\")\n(eligible)\n(labels \"open",
         {SimLabels{{"p.in", "a b"}}, SimEligible{}, SimLabels{{"open"}}}},
        {"location prefix", "file.tvn:12:5: error: deadlock",
         {text("error: deadlock", "file.tvn:12:5:")}},
        {"the rightmost match wins", "a:1:2:b:3:4: x", {text("x", "a:1:2:b:3:4:")}},
        {"a colon first is no location", ":1:2: x", {text(":1:2: x")}},
        {"only blanks and tabs are skipped after the location", "f:1:2:\t y ", {text("y ", "f:1:2:")}},
        {"leading white space goes, trailing stays", "  hello  ", {text("hello  ")}},
        {"illegal, with or without location", "file.tvn:3:4: <illegal>\n<illegal>   ",
         {SimIllegal{}, SimIllegal{}}},
        {"the six half-arrow forms",
         "a.e -> ...\n... -> b.e\n... <- c.e\nd.e <- ...\nq.<q> <- ...\n... <- r.<q>",
         {half(Half::RightSource, "a.e"), half(Half::RightTarget, "b.e"), half(Half::LeftSource, "c.e"),
          half(Half::LeftTarget, "d.e"), half(Half::LeftQueueTarget, "q"), half(Half::LeftQueueSource, "r")}},
        {"the note after '[' goes; both ends open yields nothing", "p.in -> ... [note]\n... -> ...",
         {half(Half::RightSource, "p.in")}},
        {"the first arrow splits the line", "a -> b -> c",
         {half(Half::RightSource, "a"), half(Half::RightTarget, "b -> c")}},
        {"a whole arrow gives both ends, with no queue test", "x.<q> <- y",
         {half(Half::LeftTarget, "x.<q>"), half(Half::LeftSource, "y")}},
        {"a half-arrow line keeps no location", "f:1:2: a.e -> ...", {half(Half::RightSource, "a.e")}},
        {"no blanks around the arrow: text", "a->b", {text("a->b")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_sim_text(c.input), c.want) << c.what;
}

// A form line is known by the text of its first element; a dotted tail right after it makes a pair,
// which is no list and yields nothing.
TEST(SimTextReader, FormHeads) {
    const SimState sut_a{{StateEntry{{"sut"}, {StateBinding{"a", "1"}}}}};
    struct Case {
        const char* what;
        std::string input;
        std::vector<SimLine> want;
    };
    // Where the dot stands decides: in `(labels . a)` it follows the head, so the line is a pair
    // and yields nothing; in `(labels a . b)` an element comes between and `b` is simply the next
    // label. `(state(` is never closed but still counts as a state, an empty one.
    const std::vector<Case> cases = {
        {"a quoted head", "('state ((sut) (a . 1)))", {sut_a}},
        {"a string head", "(\"state\" ((sut) (a . 1)))", {sut_a}},
        {"a list head reads as its text", "((state) ((sut) (a . 1)))", {sut_a}},
        {"blanks before the head", "( \tstate ((sut) (a . 1)))", {sut_a}},
        {"a head ended by a parenthesis", "(state(", {SimState{}}},
        {"a pair is no state", "(state . ((sut) (a . 1)))", {}},
        {"a pair is no labels list", "(labels . a)", {}},
        {"a later dotted tail is one more element", "(labels a . b)", {SimLabels{{"a", "b"}}}},
        {"a longer word is no head", "(states ((sut) (a . 1)))", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_sim_text(c.input), c.want) << c.what;
}

// Nesting deeper than the reader keeps is dropped, and the reader still finds its place after it.
TEST(SimTextReader, DeepNestingIsDroppedNotFollowed) {
    // The 5000 levels are closed again, so `b` after them must be found: the reader has to count
    // the parentheses of levels it drops. What is left of the nest is one element with empty text.
    const std::string deep = std::string(5000, '(') + std::string(5000, ')');
    EXPECT_EQ(parse_sim_text("(labels a " + deep + " b)"),
              (std::vector<SimLine>{SimLabels{{"a", "", "b"}}}));
    // Never closed, and long enough that a reader recursing once for each parenthesis would risk
    // the stack. The line break ends it, and the state line after it is read afresh.
    const std::string bomb = std::string(200'000, '(');
    // The kept levels of the state line's one group: its path is the text of the empty
    // innermost kept list.
    EXPECT_EQ(parse_sim_text(bomb + "\n(state " + bomb),
              (std::vector<SimLine>{SimState{{StateEntry{{""}, {}}}}}));
    const detail::SExpr e = detail::read_sexpr(std::string(3000, '(') + "x");
    std::size_t depth = 0;
    // Goes down through first elements and counts the lists that have one. The innermost kept list
    // is empty, because `x` and the levels around it were dropped, so it ends the walk uncounted;
    // hence the limit less one.
    for (const detail::SExpr* at = &e; at->kind == detail::SExpr::Kind::List && !at->items.empty();
         at = &at->items.front())
        ++depth;
    EXPECT_EQ(depth, detail::kMaxSexprDepth - 1);
}

TEST(SimTextReader, Sexpr) {
    using detail::read_sexpr;
    using detail::sexpr_text;
    struct Case {
        const char* input;
        const char* text;
    };
    // `sexpr_text` joins the elements of a list with blanks and drops the parentheses, at every
    // level. A dot after the first element makes a pair, shown as `a . b`, and what follows its
    // tail is lost, as `c` in `(a . b c)`; a later dot adds one more element. Just the first
    // expression is read, so `x(y)` gives `x`.
    const std::vector<Case> cases = {
        {"", ""},
        {"  'x y", "x"},
        {"(a . b)", "a . b"},
        {"(a b . c)", "a b c"},
        {"(a . b c)", "a . b"},
        {"(a (b c) \"d e\")", "a b c d e"},
        {"(a", "a"},
        {"(a . )", "a . "},
        {"x(y)", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sexpr_text(read_sexpr(c.input)), c.text) << c.input;
}

// The start state (`Idle`) and the step's state (`Busy`) differ, so a comparison shows which of
// them was put where.
replay::RenderedTrace small_trace() {
    replay::RenderedTrace t;
    t.header = {Lifeline{{"p"}, "p", LifelineRole::Provides}, Lifeline{{"sut"}, "M", LifelineRole::Component}};
    t.start_state = {StateEntry{{"sut"}, {StateBinding{"s", "Idle"}}}};
    replay::RenderedStep step;
    // One line of each arrow direction end, and a text line with a line break inside, which must
    // come out as two text items.
    step.lines = {replay::StepLine::line(replay::StepLineKind::ForwardFrom, "<external>.p.in"),
                  replay::StepLine::line(replay::StepLineKind::ForwardTo, "sut.in"),
                  replay::StepLine::line(replay::StepLineKind::Text, "one\ntwo")};
    step.state = {StateEntry{{"sut"}, {StateBinding{"s", "Busy"}}}};
    step.trail = {"p.in"};
    t.steps = {step};
    t.labels = {"p.in", "p.out"};
    // Differs from the list the next test passes in, so taking the trace's own list instead of the
    // argument would show.
    t.eligible = {"not read"};
    t.diagnostics = {"f:1:2: info: done"};
    return t;
}

TEST(SimTextReader, FromRendered) {
    using Half = HalfArrowKind;
    const std::vector<std::string> eligible = {"p.out"};
    replay::RenderedTrace t = small_trace();
    const SimHeader header{t.header};
    const SimState idle{t.start_state};
    const SimState busy{t.steps[0].state};
    // `busy` stands twice: once as the state after the step, once as the closing state of the
    // trace. The diagnostic is split like a printed line, into its location and its text.
    EXPECT_EQ(sim_lines_from_rendered(t, eligible),
              (std::vector<SimLine>{header, idle, half(Half::RightSource, "<external>.p.in"),
                                    half(Half::RightTarget, "sut.in"), text("one"), text("two"), busy,
                                    busy, SimLabels{t.labels}, SimEligible{eligible},
                                    text("info: done", "f:1:2:")}));

    // A verdict: read before the step's lines and again after its state; no closing state.
    t.steps[0].note = "f:3:4: error: bad";
    // The step now ends on a state line, so its state is not added again: `busy` comes once,
    // before the repeated verdict.
    t.steps[0].lines.back() = replay::StepLine::state_line(t.steps[0].state);
    t.diagnostics.clear();
    t.epilogue = "";
    EXPECT_EQ(sim_lines_from_rendered(t, eligible),
              (std::vector<SimLine>{header, idle, text("error: bad", "f:3:4:"),
                                    half(Half::RightSource, "<external>.p.in"),
                                    half(Half::RightTarget, "sut.in"), busy,
                                    text("error: bad", "f:3:4:"), SimLabels{t.labels},
                                    SimEligible{eligible}}));

    // Ending on "<invariant>" the verdict is read once; an empty start state before a first
    // verdict leaves out the state, labels and eligible items.
    t.steps[0].trail = {"<invariant>"};
    // With no start state there is no `idle` item either. The tail note is still read, though the
    // labels and the eligible list are left out.
    t.start_state.clear();
    t.tail_note = "closing";
    EXPECT_EQ(sim_lines_from_rendered(t, eligible),
              (std::vector<SimLine>{header, text("error: bad", "f:3:4:"),
                                    half(Half::RightSource, "<external>.p.in"),
                                    half(Half::RightTarget, "sut.in"), busy, text("closing")}));
}

// The items built from a rendered trace are those its printed text reads back as, with the
// eligible list the batch output shows, for the shapes the writers distinguish.
TEST(SimTextReader, RenderedReadsBackAsPrinted) {
    using replay::StepLine;
    using replay::StepLineKind;
    std::vector<std::pair<const char*, replay::RenderedTrace>> traces;
    replay::RenderedTrace t = small_trace();
    t.diagnostics.clear();
    t.start_state[0].vars.push_back(StateBinding{"door", "I.Door:Open"});
    traces.emplace_back("plain, a qualified enum value", t);
    // Each variant is a copy, so the traces already in the list stay as they are. `verdict` starts
    // again from `t`, without these queue lines.
    replay::RenderedTrace queued = t;
    queued.steps[0].lines.push_back(StepLine::line(StepLineKind::IntoQueue, "sut.r"));
    queued.steps[0].lines.push_back(StepLine::line(StepLineKind::FromQueue, "sut.r"));
    queued.steps[0].lines.push_back(
        StepLine::state_line({StateEntry{{"sut"}, {StateBinding{"x", "1"}, StateQueued{"r", "e"}}}}));
    traces.emplace_back("queue halves and a state line last", queued);
    replay::RenderedTrace verdict = t;
    verdict.steps[0].note = "f:3:4: error: bad\nf:3:4: info: here";
    traces.emplace_back("a verdict: the eligible list emptied", verdict);
    replay::RenderedTrace deadlock = verdict;
    deadlock.steps[0].trail = {"<deadlock>"};
    traces.emplace_back("a deadlock: the eligible list kept", deadlock);
    replay::RenderedTrace at_start = verdict;
    at_start.start_state.clear();
    at_start.steps[0].trail = {"<invariant>"};
    traces.emplace_back("a verdict at the start", at_start);
    replay::RenderedTrace closing = t;
    closing.steps.clear();
    closing.tail_note = "note one";
    closing.epilogue = "";
    traces.emplace_back("no steps, closing texts", closing);
    for (auto& [what, trace] : traces) {
        const std::vector<SimLine> printed = parse_sim_text(rendered_trace_text(trace));
        // Must follow the printing: the text is made from the trace with its full enum names and
        // has to read back as the items of the stripped one. Stripping first would no longer test
        // that the two agree.
        replay::strip_rendered_enum_qualifiers(trace);
        EXPECT_EQ(sim_lines_from_rendered(trace, batch_eligible(trace)), printed) << what;
    }
    // Queued events before a binding print after it: the items differ in order, the documents
    // (bindings first, then the queue) do not.
    replay::RenderedTrace interleaved = queued;
    // Printed, the binding `x` comes before the queued `r.e`; built from the trace, `r.e` comes
    // first. Comparing items would fail here, so the JSON documents are compared.
    interleaved.steps[0].lines.back() =
        StepLine::state_line({StateEntry{{"sut"}, {StateQueued{"r", "e"}, StateBinding{"x", "1"}}}});
    const std::vector<SimLine> printed = parse_sim_text(rendered_trace_text(interleaved));
    replay::strip_rendered_enum_qualifiers(interleaved);
    EXPECT_EQ(trace_json_from_lines(printed),
              trace_json_from_lines(sim_lines_from_rendered(interleaved, batch_eligible(interleaved))));
    // These two traces differ only in the step's trail: a verdict empties the list unless the
    // trail ends on `<deadlock>`, where the trace's own list is kept.
    EXPECT_TRUE(batch_eligible(verdict).empty());
    EXPECT_EQ(batch_eligible(deadlock), t.eligible);
}

// The document of a rendered trace, made from its own lists, is that of its lines.
TEST(SimTextReader, RenderedDocumentIsThatOfItsLines) {
    replay::RenderedTrace t = small_trace();
    t.steps[0].lines.push_back(replay::StepLine::line(replay::StepLineKind::IntoQueue, "sut.r"));
    t.steps[0].note = "f:3:4: error: bad";
    t.tail_note = "closing";
    // The trace has a queue end, a verdict and a tail note added, so the direct road has to treat
    // them as the one through the items does, with an empty eligible list as well as a filled one.
    for (const std::vector<std::string>& eligible : {std::vector<std::string>{}, std::vector<std::string>{"p.in"}})
        EXPECT_EQ(trace_json_from_rendered(t, eligible),
                  trace_json_from_lines(sim_lines_from_rendered(t, eligible)));
}

} // namespace
} // namespace corvane::sim

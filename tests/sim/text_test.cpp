// The simulate text writers: every line shape, the order of one step and of the whole trace, the
// opening and closing rules, and the output filter.
#include "sim/text.h"

#include "rendered_trace_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

using replay::Lifeline;
using replay::LifelineRole;
using replay::RenderedStep;
using replay::RenderedTrace;
using replay::StateBinding;
using replay::StateEntry;
using replay::StateQueued;
using replay::StepLine;
using replay::StepLineKind;

// The values carry the qualified form "I.S:" because the unfiltered writer must keep it and the
// filter must shorten it.
const std::vector<StateEntry> kIdle = {{{"sut"}, {StateBinding{"s", "I.S:Idle"}}}};
const std::vector<StateEntry> kBusy = {{{"sut"}, {StateBinding{"s", "I.S:Busy"}}}};

// One of the two labels is eligible and the other is not, so the two closing lines cannot be
// mistaken for each other. The start state is idle while the steps below end busy, which shows
// where a closing state line was taken from.
RenderedTrace lamp() {
    RenderedTrace t;
    t.header = {{{"p"}, "I", LifelineRole::Provides}, {{"sut"}, "Lamp", LifelineRole::Component}};
    t.start_state = kIdle;
    t.labels = {"p.a", "p.b"};
    t.eligible = {"p.a"};
    return t;
}

RenderedStep call_step() {
    RenderedStep s;
    s.lines = {StepLine::line(StepLineKind::ForwardFrom, "<external>.p.a"),
               StepLine::line(StepLineKind::ForwardTo, "sut.p.a")};
    s.state = kBusy;
    s.trail = {"p.a"};
    return s;
}

// The note marks the step as a verdict. Its trail is a parameter because the last label decides
// the closing rules: whether the note is printed again and whether the eligible list is kept.
RenderedStep verdict_step(std::vector<std::string> trail) {
    RenderedStep s;
    s.lines = {StepLine::line(StepLineKind::Text, "<illegal>")};
    s.state = kBusy;
    s.trail = std::move(trail);
    s.note = "m.tvn:3:5: error: oops";
    return s;
}

TEST(SimText, WholeTrace) {
    struct Case {
        const char* what;
        RenderedTrace trace;
        const char* want; // unfiltered
    };
    // Neither header nor start state is set, yet both lines are printed, the header with a blank
    // before its closing bracket. The missing start state appears twice as "(state)", once as the
    // opening and once as the closing state.
    RenderedTrace empty;
    empty.eligible = {"a"};

    RenderedTrace one = lamp();
    one.steps = {call_step()};

    // The note is printed before the step's lines and again after its state. The verdict also
    // drops the closing state line and empties the eligible list, although the trace still holds
    // p.a there.
    RenderedTrace illegal = lamp();
    illegal.steps = {call_step(), verdict_step({"p.b", "<illegal>"})};

    // Differs from the trace above in the last label: after <invariant> the note is not repeated
    // behind the state.
    RenderedTrace invariant = lamp();
    invariant.steps = {verdict_step({"<invariant>"})};

    RenderedTrace no_trail = lamp();
    no_trail.steps = {verdict_step({})};

    RenderedTrace deadlock = lamp();
    deadlock.steps = {verdict_step({"<deadlock>"})};

    // An empty start state alone still prints "(state)", as the first case shows. Together with a
    // verdict in the very first step the opening state is left out, and so are the labels and
    // eligible lines at the end.
    RenderedTrace at_start = lamp();
    at_start.start_state = {};
    at_start.steps = {verdict_step({"<illegal>"})};

    // The step has its state twice, as its last line and in its state field. It must come out once
    // within the step; the second state line in the expected text is the closing one.
    RenderedTrace snapshot_last = lamp();
    snapshot_last.steps = {call_step()};
    snapshot_last.steps[0].lines.push_back(StepLine::state_line(kBusy));

    // The closing note is set but empty, which is not the same as unset: it prints nothing itself
    // and still suppresses the closing state line.
    RenderedTrace empty_note = lamp();
    empty_note.epilogue = "";

    RenderedTrace closing = lamp();
    closing.tail_note = "closing text";
    closing.epilogue = "closing note";

    // Shows how the empty lists differ: labels keep the blank and print "(labels )", eligible
    // prints "(eligible)", and an empty trail prints no line.
    RenderedTrace bare = lamp();
    bare.labels = {};
    bare.eligible = {};
    bare.steps = {call_step()};
    bare.steps[0].trail = {};

    const std::vector<Case> cases = {
        {"no steps, no start state: the start state repeated",
         empty,
         "(header )\n(state)\n(state)\n(labels )\n(eligible \"a\")\n"},
        {"one step: the last state repeated at the end",
         one,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n"
         "<external>.p.a -> ...\n... -> sut.p.a\n(state ((sut) (s . I.S:Busy)))\n(trail \"p.a\")\n"
         "(state ((sut) (s . I.S:Busy)))\n(labels \"p.a\" \"p.b\")\n(eligible \"p.a\")\n"},
        {"a verdict: its text twice, no closing state, an empty eligible line",
         illegal,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n"
         "<external>.p.a -> ...\n... -> sut.p.a\n(state ((sut) (s . I.S:Busy)))\n(trail \"p.a\")\n"
         "m.tvn:3:5: error: oops\n<illegal>\n(state ((sut) (s . I.S:Busy)))\n"
         "m.tvn:3:5: error: oops\n(trail \"p.b\" \"<illegal>\")\n"
         "(labels \"p.a\" \"p.b\")\n(eligible)\n"},
        {"a trail ending in <invariant>: the verdict text once",
         invariant,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n"
         "m.tvn:3:5: error: oops\n<illegal>\n(state ((sut) (s . I.S:Busy)))\n"
         "(trail \"<invariant>\")\n(labels \"p.a\" \"p.b\")\n(eligible)\n"},
        {"an empty trail counts as not ending in <invariant>; no trail line",
         no_trail,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n"
         "m.tvn:3:5: error: oops\n<illegal>\n(state ((sut) (s . I.S:Busy)))\n"
         "m.tvn:3:5: error: oops\n(labels \"p.a\" \"p.b\")\n(eligible)\n"},
        {"a <deadlock> verdict keeps the eligible list",
         deadlock,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n"
         "m.tvn:3:5: error: oops\n<illegal>\n(state ((sut) (s . I.S:Busy)))\n"
         "m.tvn:3:5: error: oops\n(trail \"<deadlock>\")\n(labels \"p.a\" \"p.b\")\n"
         "(eligible \"p.a\")\n"},
        {"a verdict at the start of an empty start state: no start state, labels or eligible",
         at_start,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "m.tvn:3:5: error: oops\n<illegal>\n(state ((sut) (s . I.S:Busy)))\n"
         "m.tvn:3:5: error: oops\n(trail \"<illegal>\")\n"},
        {"a step ending in a state line has no state line of its own",
         snapshot_last,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n"
         "<external>.p.a -> ...\n... -> sut.p.a\n(state ((sut) (s . I.S:Busy)))\n(trail \"p.a\")\n"
         "(state ((sut) (s . I.S:Busy)))\n(labels \"p.a\" \"p.b\")\n(eligible \"p.a\")\n"},
        {"a present empty closing note: nothing printed, no closing state",
         empty_note,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n(labels \"p.a\" \"p.b\")\n(eligible \"p.a\")\n"},
        {"closing text and note after the eligible line",
         closing,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n(labels \"p.a\" \"p.b\")\n(eligible \"p.a\")\n"
         "closing text\nclosing note\n"},
        {"empty labels and eligible lists, an empty step trail",
         bare,
         "(header ((p) I provides) ((sut) Lamp component))\n"
         "(state ((sut) (s . I.S:Idle)))\n"
         "<external>.p.a -> ...\n... -> sut.p.a\n(state ((sut) (s . I.S:Busy)))\n"
         "(state ((sut) (s . I.S:Busy)))\n(labels )\n(eligible)\n"},
    };
    for (const Case& c : cases) {
        std::string text;
        detail::render_trace_text(text, c.trace);
        EXPECT_EQ(text, c.want) << c.what;
    }
}

TEST(SimText, StepLineShapes) {
    std::string text;
    // The arrowhead tells the direction and the side with the name tells which half it is; the two
    // queue kinds add ".<q>" to the name. In the state line the queued entry is given first and
    // comes out last, behind the bindings, under the key *q*.
    write_step_lines(text, {StepLine::line(StepLineKind::ForwardFrom, "a"),
                            StepLine::line(StepLineKind::ForwardTo, "b"),
                            StepLine::line(StepLineKind::BackFrom, "c"),
                            StepLine::line(StepLineKind::BackTo, "d"),
                            StepLine::line(StepLineKind::IntoQueue, "e"),
                            StepLine::line(StepLineKind::FromQueue, "f"),
                            StepLine::line(StepLineKind::Text, "g h"),
                            StepLine::state_line({{{"sut"},
                                                   {StateQueued{"r", "e"}, StateBinding{"x", "1"}}}})});
    EXPECT_EQ(text, "a -> ...\n... -> b\n... <- c\nd <- ...\ne.<q> <- ...\n... <- f.<q>\ng h\n"
                    "(state ((sut) (x . 1) (*q* r.e)))\n");
}

TEST(SimText, QuotedListsAreNotEscaped) {
    std::string text;
    // Inner quotes are written as they are, so the line cannot be split back into its labels by
    // its quotes alone.
    write_trail_sexpr(text, {"a \"b\"", "c d"});
    write_labels_sexpr(text, {"x"});
    write_eligible_sexpr(text, {"y", "z"});
    EXPECT_EQ(text, "(trail \"a \"b\"\" \"c d\")\n(labels \"x\")\n(eligible \"y\" \"z\")\n");
}

TEST(SimText, TailUsesTheCallersEligibleList) {
    RenderedTrace one = lamp();
    one.steps = {call_step()};
    std::string text;
    // The trace itself has p.a as eligible. The empty list passed in wins, so the line is bare.
    write_tail_text(text, one, {});
    EXPECT_EQ(text, "(state ((sut) (s . I.S:Busy)))\n(labels \"p.a\" \"p.b\")\n(eligible)\n");

    RenderedTrace illegal = lamp();
    illegal.steps = {verdict_step({"<illegal>"})};
    illegal.tail_note = "t";
    text.clear();
    // The whole-trace writer empties the list after an <illegal> verdict, but here the caller's
    // list is printed as given. The verdict still takes away the closing state line.
    write_tail_text(text, illegal, {"q"});
    EXPECT_EQ(text, "(labels \"p.a\" \"p.b\")\n(eligible \"q\")\nt\n");
}

TEST(SimText, OutputFilter) {
    struct Case {
        const char* what;
        const char* in;
        const char* want;
    };
    // Shortening depends on how a line begins, "(state", and not on whether it is a state, so
    // "(stateful x.E:F)" is shortened too while a bare "I.Door:Open" is kept. An LF is added only
    // where the last line has none: "a\n" stays as it is and the empty text stays empty.
    const std::vector<Case> cases = {
        {"state lines shortened, others kept",
         "(state ((sut) (s . I.Door:Open)))\nI.Door:Open\n",
         "(state ((sut) (s . Door:Open)))\nI.Door:Open\n"},
        {"a CR before LF dropped, a lone CR kept", "a\r\nb\rc\n", "a\nb\rc\n"},
        {"a last line without LF ended", "a\n(state ((p) (x . a.B:C)))",
         "a\n(state ((p) (x . B:C)))\n"},
        {"no empty line after a final LF; empty lines inside kept", "a\n\nb\n", "a\n\nb\n"},
        {"the state prefix of a verdict text line", "(stateful x.E:F)\n", "(stateful E:F)\n"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter_sim_text(c.in), c.want) << c.what;

    RenderedTrace one = lamp();
    one.steps = {call_step()};
    std::string raw;
    detail::render_trace_text(raw, one);
    EXPECT_NE(raw.find("I.S:Busy"), std::string::npos) << "the buffer keeps the qualified form";
    EXPECT_EQ(rendered_trace_text(one).find("I.S:"), std::string::npos);
}

// A printed trace is written in pieces as it is made; the pieces print what the whole text
// would, also across the piece size and with a qualified state line in every step.
TEST(SimText, PrintedInPiecesAsTheWholeText) {
    // With no steps, with one, and with enough to cross piece borders. A filtered step takes 80
    // bytes (22 and 15 for the arrow halves, 29 for the state, 14 for the trail), so 3000 steps
    // give 240,000 bytes, well above the 131,072 checked below.
    for (const std::size_t steps : {0u, 1u, 3000u}) {
        RenderedTrace trace = lamp();
        trace.steps.assign(steps, call_step());
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(print_rendered_trace(trace, file), 0);
        // The file starts empty and is written front to back, so the position after printing is
        // the number of bytes printed. It has to be taken before the rewind.
        std::string printed(static_cast<std::size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        ASSERT_EQ(std::fread(printed.data(), 1, printed.size(), file), printed.size());
        std::fclose(file);
        const std::string whole = rendered_trace_text(trace);
        EXPECT_EQ(printed, whole) << steps << " steps";
        if (steps == 3000) {
            EXPECT_GT(whole.size(), std::size_t{1} << 17) << "longer than two pieces";
        }
    }
}

TEST(SimText, PrintReportsAFailedWrite) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Writes to /dev/full fail for lack of space. Without buffering the failure happens during the
    // print; with a buffer so short a text could be held back and fail only at fclose, after the
    // result was returned.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_NE(print_sim_text("(state)\n", full), 0);
    std::fclose(full);
}

} // namespace
} // namespace corvane::sim

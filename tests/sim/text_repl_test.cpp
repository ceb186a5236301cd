// The interactive simulator's loop over scripted lines and scripted replays: what it prints on
// which stream, what it replays, and when it ends.
#include "sim/detail/text_repl.h"
#include "sim/line_input.h"

#include "replay/support_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::sim {
namespace {

using replay::RenderedStep;
using replay::RenderedTrace;
using replay::RenderFailure;
using replay::engine::ReplayResult;

// Help goes to the error stream and is compared byte for byte, so a word changed in the loop's
// help has to be changed here as well.
constexpr const char* kHelp =
    "commands:\n"
    "  <event>    fire one of the eligible events listed above (press Tab to complete)\n"
    "  <defer>    fire a pending deferred block, when it is offered\n"
    "  help, ?    show this help\n"
    "  quit, q    end the session (Ctrl-D also ends it)\n";

// Text is given without a line end, the form in which plain_line_input hands a line on.
ReadResult line(std::string text) {
    return {ReadKind::Line, std::move(text)};
}
const ReadResult kInterrupted{ReadKind::Interrupted, {}};

// Lines handed out in order, then the end of input; the candidate list seen at each read.
class ScriptedInput final : public LineInput {
  public:
    // The seen list belongs to the fixture and is held by reference, so its snapshots can still be
    // read once the session is over. The candidate handle is only stored here and is dereferenced
    // at each read.
    ScriptedInput(bool editor, std::vector<ReadResult> reads, CandidateList candidates,
                  std::vector<std::vector<std::string>>& seen)
        : editor_(editor), reads_(std::move(reads)), candidates_(std::move(candidates)),
          seen_(seen) {}
    bool is_editor() const override { return editor_; }
    ReadResult read_line(std::string_view prompt) override {
        EXPECT_EQ(prompt, "corvane> ");
        // The copy is made before the end of the script is checked, so the read that meets the end
        // of the input leaves a snapshot too. That makes the size of seen_ the number of reads: a
        // one-line script that is read past its end gives 2.
        seen_.push_back(*candidates_);
        // next_ stays at the end from here on, so a loop that keeps reading gets the end of the
        // input again instead of running off the vector.
        if (next_ == reads_.size())
            return {ReadKind::Eof, {}};
        return reads_[next_++];
    }

  private:
    bool editor_;
    std::vector<ReadResult> reads_;
    std::size_t next_ = 0;
    CandidateList candidates_;
    std::vector<std::vector<std::string>>& seen_;
};

// A step whose only line names it, so the output shows which steps were printed.
RenderedStep step(std::string name, std::vector<std::string> trail, bool verdict = false) {
    RenderedStep s;
    s.lines.push_back(replay::StepLine::line(replay::StepLineKind::Text, "step " + name));
    s.trail = std::move(trail);
    // The note is what makes a step a verdict; the last label of the trail, such as <illegal>,
    // <match> or <deadlock>, tells which kind. Nothing here checks that the two agree, so a test
    // has to pass both.
    if (verdict)
        s.note = "m.tvn:1:1: error: " + name;
    return s;
}

RenderedTrace trace(std::vector<RenderedStep> steps, std::vector<std::string> eligible) {
    RenderedTrace t;
    t.header.push_back(replay::Lifeline{{"s"}, "ISwitch", replay::LifelineRole::Provides});
    t.steps = std::move(steps);
    t.labels = {"s.flip"};
    t.eligible = std::move(eligible);
    return t;
}

// Joins a trail into the string the scripted answers are looked up by: s.flip and s.return give
// "s.flip|s.return". The empty trail gives the empty string, which is the key of a session's first
// turn.
std::string key(std::span<const std::string> trail) {
    std::string k;
    for (const std::string& e : trail)
        k += (k.empty() ? "" : "|") + e;
    return k;
}

// The stream was last written to, and C allows a read after a write only once the stream is
// flushed or repositioned. The rewind is also what brings the position back from the end of the
// output to its first byte.
std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f))
        text.append(buffer, n);
    return text;
}

// Drives the real loop with a fake renderer and a fake input. Each replay is answered from
// answers_ by its trail and by whether it is open, and is logged in calls_, so a test can check
// both what was printed and which replays led to it. Answers and the model context outlive a
// single run; the log, the snapshots and the captured texts are renewed by the next one.
class TextReplTest : public ::testing::Test {
  protected:
    TextReplTest()
        : ctx_(replay::testing::load_model("tests/e2e/cases/simulate/_models/lamp.tvn")),
          rs_(ctx_) {
        // The session's first turn, and a flip with the reply the open replay completes.
        answer("", true, trace({}, {"s.flip"}));
        answer("", false, trace({}, {"s.flip"}));
        // The answer's trail is longer than the one asked for: s.flip comes back as s.flip,
        // s.return. The loop takes the longer trail over, so the turns after it ask for
        // "s.flip|s.return", which is why that trail is scripted both open and closed.
        answer("s.flip", true, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
        answer("s.flip|s.return", true, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
        answer("s.flip|s.return", false, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
    }
    // A second answer for the same trail and openness replaces the first. Tests use this to
    // override what the constructor scripted, for example to make the first turn offer nothing.
    void answer(const std::string& trail, bool open, ReplayResult result) {
        answers_[{trail, open}] = std::move(result);
    }

    // Runs a session over `reads`; its exit code.
    int run(std::vector<ReadResult> reads, bool editor = false) {
        // Cleared at the start and not at the end, so a test can look at the last run, and a test
        // with several runs counts only the replays of the latest one.
        calls_.clear();
        seen_.clear();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const detail::TrailRenderer render = [this](model::ModelContext& ctx,
                                                    std::span<const std::string> trail,
                                                    replay::engine::ReplayResume*) {
            // The loop says which kind of replay it wants through the context and not through an
            // argument: mode 1 is open, and any other value is logged and looked up as closed.
            const bool open = ctx.extend_mode == 1;
            calls_.push_back((open ? "open " : "closed ") + key(trail));
            // A trail without an answer is a failed replay with the reason "unscripted". Tests use
            // this on purpose: leaving an answer out, or erasing it, is how they make a replay
            // fail.
            auto it = answers_.find({key(trail), open});
            if (it == answers_.end())
                return ReplayResult(replay::render_failure_from_str("unscripted"));
            // Stands in for a replay that leaves work behind in the context. It comes after the
            // lookup, so a failed replay adds nothing. The default "-" equals no trail that is
            // used here, while the empty string selects the first turn.
            if (defers_at_ == key(trail))
                ctx.defer_queue.emplace_back();
            return it->second;
        };
        // The reads are moved into the input, so the factory can serve one call per run; a second
        // call would get an empty script and see the end of the input at once.
        const LineInputFactory open_input = [&](CandidateList candidates) {
            return std::make_unique<ScriptedInput>(editor, std::move(reads), candidates, seen_);
        };
        const int code = detail::run_text_repl(ctx_, rs_, render, open_input, out, err);
        // Both streams are read back after the loop has returned and before they are closed,
        // because closing a tmpfile deletes it.
        out_text_ = read_all(out);
        err_text_ = read_all(err);
        std::fclose(out);
        std::fclose(err);
        return code;
    }

    // How often the replay `call` ("open TRAIL" or "closed TRAIL") ran.
    std::size_t calls_of(const std::string& call) const {
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
    }

    model::ModelContext ctx_;
    replay::engine::ReplaySession rs_;
    // Keyed by the joined trail and by true for open, false for closed. A missing key is a
    // meaningful state, the failing replay.
    std::map<std::pair<std::string, bool>, ReplayResult> answers_;
    std::string defers_at_ = "-"; // the trail whose replay leaves a deferred block pending
    std::vector<std::string> calls_;
    std::vector<std::vector<std::string>> seen_;
    std::string out_text_;
    std::string err_text_;
};

// The three constants split what a session prints by place and stream: kOpening and kTail are the
// first and last lines on the output stream, kEligible is shown before each read on the error
// stream. kTail repeats the state because no step has changed it.
const std::string kOpening = "(header ((s) ISwitch provides))\n(state)\n";
const std::string kEligible = "(eligible \"s.flip\")\n";
const std::string kTail = "(state)\n(labels \"s.flip\")\n(eligible \"s.flip\")\n";

// Four lines make four turns, and each turn replays its trail before it reads. The open replays
// are those of the empty trail, of s.flip, and twice of "s.flip|s.return", once after each help
// command. Step 1 is in three of these answers and is still printed once.
TEST_F(TextReplTest, PipedTurnsPrintEachStepOnce) {
    EXPECT_EQ(run({line("s.flip"), line("  help\t"), line("?"), line("")}), 0);
    EXPECT_EQ(out_text_, kOpening + "step 1\n(state)\n(trail \"s.flip\" \"s.return\")\n" +
                             "(state)\n(labels \"s.flip\")\n(eligible \"s.flip\")\n");
    const std::string turn = kEligible + "corvane> ";
    EXPECT_EQ(err_text_, turn + turn + kHelp + turn + kHelp + turn);
    // The trail is rebuilt from the replay: the completed reply stays in it.
    EXPECT_EQ(calls_of("open s.flip"), 1u) << "a listed label is taken without a probe";
    EXPECT_EQ(calls_of("open s.flip|s.return"), 2u);
    const std::vector<std::string> candidates = {"s.flip", "help", "quit"};
    EXPECT_EQ(seen_, std::vector<std::vector<std::string>>(4, candidates));
}

TEST_F(TextReplTest, EditorGreetsAndKeepsGoingOnInterruptsAndBlankLines) {
    // The blank line is in the middle on purpose: with an editor it only starts another turn,
    // while the piped session of the test before ends on one. Four reads give four eligible lines,
    // with the hint between the second and the third.
    EXPECT_EQ(run({line("s.flip"), kInterrupted, line("   "), {ReadKind::Eof, {}}}, true), 0);
    const std::string banner =
        "corvane interactive simulator \u2014 choose the next environment event each turn.\n"
        "Type an event name (press Tab to complete), \"help\" for commands, \"quit\" or Ctrl-D "
        "to end.\n";
    const std::string hint = "(^C \u2014 type \"quit\" or press Ctrl-D to end the session)\n";
    EXPECT_EQ(err_text_, banner + kEligible + kEligible + hint + kEligible + kEligible)
        << "no prompt of its own with an editor";
    EXPECT_EQ(out_text_, kOpening + "step 1\n(state)\n(trail \"s.flip\" \"s.return\")\n" +
                             "(state)\n(labels \"s.flip\")\n(eligible \"s.flip\")\n")
        << "the interrupt prints no step again";
}

TEST_F(TextReplTest, EndsOfTheSession) {
    struct Case {
        const char* what;
        std::vector<ReadResult> reads;
        bool editor;
    };
    // "quit" is padded with blanks to show that commands are trimmed. A failed read ends the
    // session with exit code 0, just like the end of the input.
    const Case cases[] = {
        {"quit", {line(" quit ")}, true},
        {"q", {line("q")}, false},
        {"a blank line without an editor", {line("")}, false},
        {"the end of input", {}, false},
        {"a failed read", {{ReadKind::Error, {}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.reads, c.editor), 0);
        EXPECT_EQ(out_text_.substr(0, kOpening.size() + kTail.size()), kOpening + kTail);
        // An exact list: the first turn replays the empty trail open and then closed, and ending
        // the session triggers no further replay.
        EXPECT_EQ(calls_, (std::vector<std::string>{"open ", "closed "}));
    }
}

TEST_F(TextReplTest, CapitalisedCommandsAreLabels) {
    // Commands match in lower case only, so HELP is tried as an event. Its open replay is
    // unscripted and fails, the closed one then answers with a verdict ending in <match>, and that
    // counts as a refusal. "Quit" has no answer at all and is refused with the same message.
    answer("HELP", false, trace({step("x", {"<match>"}, true)}, {}));
    EXPECT_EQ(run({line("HELP"), line("Quit"), line("quit")}), 0);
    const std::string turn = kEligible + "corvane> ";
    EXPECT_EQ(
        err_text_,
        turn + "not eligible: HELP (choose one of the listed events; \"help\" for commands)\n" +
            turn + "not eligible: Quit (choose one of the listed events; \"help\" for commands)\n" +
            turn);
    EXPECT_EQ(calls_of("open HELP"), 1u);
    EXPECT_EQ(calls_of("closed HELP"), 1u);
    EXPECT_EQ(out_text_, kOpening + kTail);
}

TEST_F(TextReplTest, ProbeRefusals) {
    const RenderedTrace mismatch = trace({step("x", {"zap", "<match>"}, true)}, {});
    struct Case {
        const char* what;
        std::optional<ReplayResult> open;   // none: the open replay fails
        std::optional<ReplayResult> closed; // none: the closed replay fails
    };
    // A typed name that is not listed is tried with replays before it is accepted. The last case
    // shows that an open replay which succeeds is not enough: if its trail ends in a <match>
    // verdict the name is still refused.
    const Case cases[] = {
        {"both replays fail", std::nullopt, std::nullopt},
        {"the closed replay reaches no verdict", std::nullopt, trace({step("x", {"zap"})}, {})},
        {"the closed replay's verdict is a mismatch", std::nullopt, mismatch},
        {"both replays report a mismatch", mismatch, mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Answers survive from case to case, so both are removed first; otherwise a case that
        // wants a failing replay would find the answer of the case before.
        answers_.erase({"zap", true});
        answers_.erase({"zap", false});
        if (c.open)
            answer("zap", true, *c.open);
        if (c.closed)
            answer("zap", false, *c.closed);
        EXPECT_EQ(run({line("zap"), line("q")}), 0);
        EXPECT_NE(err_text_.find("corvane> not eligible: zap (choose one"), std::string::npos);
        EXPECT_EQ(out_text_.substr(0, kOpening.size() + kTail.size()), kOpening + kTail)
            << "nothing of the probe is printed";
    }
}

TEST_F(TextReplTest, ProbeThatRepliesIsTaken) {
    // Only the open answer is scripted. The closed replay of this trail has none, and the turn
    // still prints the open replay's step.
    answer("zap", true, trace({step("z", {"zap"})}, {"s.flip"}));
    EXPECT_EQ(run({line("zap"), line("q")}), 0);
    EXPECT_EQ(calls_of("open zap"), 2u) << "the probe, then the next turn";
    EXPECT_EQ(out_text_, kOpening + "step z\n(state)\n(trail \"zap\")\n" + kTail);
}

TEST_F(TextReplTest, ProbeThatConcludesAVerdictEndsTheSession) {
    // The trace repeats step 1, which the turn before has printed, and lists s.flip as eligible.
    // Both are bait: the output must hold neither a second step 1 nor an eligible label.
    RenderedTrace concluded = trace(
        {step("1", {"s.flip", "s.return"}), step("boom", {"zap", "<illegal>"}, true)}, {"s.flip"});
    answer("s.flip|s.return|zap", false, concluded);
    EXPECT_EQ(run({line("s.flip"), line("zap"), line("never read")}), 0);
    EXPECT_EQ(out_text_,
              kOpening + "step 1\n(state)\n(trail \"s.flip\" \"s.return\")\n" +
                  "m.tvn:1:1: error: boom\nstep boom\n(state)\nm.tvn:1:1: error: boom\n" +
                  "(trail \"zap\" \"<illegal>\")\n(labels \"s.flip\")\n(eligible)\n")
        << "only the steps not printed before, and no eligible labels after the verdict";
    EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(TextReplTest, StateAdoptedAsSeedStaysAtTheHead) {
    const std::string s = "(state ((s) (up . true)))";
    answer(s, true, trace({}, {"s.flip"}));
    answer(s, false, trace({}, {"s.flip"}));
    // The answers' own trails do not contain the state line, only s.flip and s.return. If the loop
    // rebuilt the trail from the replay alone the seed would be lost and the next turn would ask
    // for "s.flip|s.return" without it.
    answer(s + "|s.flip", true, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
    answer(s + "|s.flip|s.return", true, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
    answer(s + "|s.flip|s.return", false, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
    EXPECT_EQ(run({line("  " + s), line("s.flip"), line("help"), line("q")}), 0);
    EXPECT_EQ(calls_of("open " + s + "|s.flip|s.return"), 1u) << "the seed heads the trail";
    EXPECT_EQ(err_text_.find("refused"), std::string::npos);
}

TEST_F(TextReplTest, StateAdoptedMidTrailIsAppended) {
    const std::string s = "(state ((s) (up . false)))";
    const std::string mid = "s.flip|s.return|" + s;
    answer(mid, true, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
    answer(mid, false, trace({step("1", {"s.flip", "s.return"})}, {"s.flip"}));
    answer("s.flip|s.return|s.flip", true,
           trace({step("1", {"s.flip", "s.return"}), step("2", {"s.flip", "s.return"})}, {}));
    EXPECT_EQ(run({line("s.flip"), line(s), line("s.flip"), line("q")}), 0);
    EXPECT_EQ(calls_of("open " + mid), 2u) << "the adoption, then the next turn";
    // The trail is rebuilt from the replay's labels, with no seed in front.
    EXPECT_EQ(calls_of("open s.flip|s.return|s.flip"), 1u);
}

TEST_F(TextReplTest, StateAdoptionRefusals) {
    const std::string s = "(state ((s) (up . true)))";
    EXPECT_EQ(run({line(s), line("q")}), 0);
    EXPECT_NE(err_text_.find("corvane> state adoption refused (unscripted)\n"), std::string::npos);
    // Same line, other outcome: the first run fails for want of an answer and shows that failure's
    // reason, this one replays but ends in a <match> verdict and shows "no match".
    answer(s, true, trace({step("m", {"<match>"}, true)}, {}));
    EXPECT_EQ(run({line(s), line("q")}), 0);
    EXPECT_NE(err_text_.find("corvane> state adoption refused (no match)\n"), std::string::npos);
    EXPECT_EQ(calls_of("open "), 2u) << "the trail stays empty";
}

TEST_F(TextReplTest, NothingOfferedWhileTheEnvironmentMayCall) {
    // Nothing eligible and no verdict, but the environment may still call: a call the model
    // refuses leads to its verdict, so the session reads on, completing the model's events.
    answer("", true, trace({}, {}));
    answer("", false, trace({}, {}));
    answer("s.flip", true, trace({step("i", {"s.flip", "<illegal>"}, true)}, {}));
    EXPECT_EQ(run({line("s.flip")}), 0);
    // Past the verdict the lines of a stream are read on (they may go another way the model
    // has): the second read meets the end of the input.
    EXPECT_EQ(seen_, (std::vector<std::vector<std::string>>{{"s.flip", "help", "quit"},
                                                            {"s.flip", "help", "quit"}}));
    EXPECT_TRUE(err_text_.starts_with("(eligible)\ncorvane> ")) << err_text_;
    EXPECT_EQ(calls_of("open s.flip"), 1u) << "a known event is taken; its replay decides";
    EXPECT_NE(out_text_.find("step i\n"), std::string::npos) << out_text_;
}

TEST_F(TextReplTest, NothingToCallAtTheStart) {
    // A model without events: nothing is read.
    ctx_ = replay::testing::load_model(
        "tests/e2e/cases/simulate/lenient_nothing_enabled/model.tvn");
    // The answers are the same as in the test before; only the loaded model differs. What decides
    // between reading on and ending is therefore the model's events, not the empty eligible list.
    answer("", true, trace({}, {}));
    answer("", false, trace({}, {}));
    EXPECT_EQ(run({line("s.flip")}), 0);
    EXPECT_TRUE(seen_.empty()) << "nothing is read";
    EXPECT_EQ(err_text_, "");
    EXPECT_EQ(out_text_, kOpening + "(state)\n(labels \"s.flip\")\n(eligible)\n");
}

TEST_F(TextReplTest, ClosedVerdictWhenNothingIsEligible) {
    answer("", true, trace({}, {}));
    answer("", false, trace({step("d", {"<deadlock>"}, true)}, {"s.flip"}));
    EXPECT_EQ(run({}), 0);
    // No eligible line, no prompt: the one read, which may go past the verdict the model
    // reached by itself, meets the end of the input.
    EXPECT_EQ(seen_.size(), 1u);
    EXPECT_EQ(err_text_, "m.tvn:1:1: error: d\n") << "the closing diagnostic alone";
    EXPECT_NE(out_text_.find("step d\n"), std::string::npos);
}

TEST_F(TextReplTest, ClosedVerdictNeedsAnErrorLabelWhileEventsAreOffered) {
    // The open replay still offers s.flip, so a closed <deadlock> is passed over, whereas the
    // closed <invariant> in the second run takes the open replay's place.
    answer("", false, trace({step("d", {"<deadlock>"}, true)}, {}));
    EXPECT_EQ(run({line("q")}), 0);
    EXPECT_EQ(out_text_, kOpening + kTail) << "the open replay stands";
    answer("", false, trace({step("i", {"<invariant>"}, true)}, {}));
    EXPECT_EQ(run({line("q")}), 0);
    EXPECT_NE(out_text_.find("step i\n"), std::string::npos) << "an error verdict replaces it";
}

TEST_F(TextReplTest, PendingDeferralIsOffered) {
    // The empty string is the first turn's trail, so its replay leaves a deferred block in the
    // queue. It is then offered behind the eligible events and before the commands.
    defers_at_ = "";
    answer("<defer>", true, trace({step("d", {"<defer>"})}, {"s.flip"}));
    EXPECT_EQ(run({line("<defer>"), line("q")}), 0);
    EXPECT_TRUE(err_text_.starts_with("(eligible \"s.flip\" \"<defer>\")\ncorvane> "));
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.front(), (std::vector<std::string>{"s.flip", "<defer>", "help", "quit"}));
    EXPECT_EQ(calls_of("open <defer>"), 1u) << "taken without a probe";
}

TEST_F(TextReplTest, FailedTurnReplayEndsWithTwo) {
    // A known event that is not offered is taken; its replay decides.
    answer("", true, trace({}, {}));
    answer("", false, trace({}, {}));
    defers_at_ = "";
    // Without this answer the replay at the start of the second turn fails. The error text shows
    // one prompt only, so the "q" behind it plays no part in the exit code 2.
    answers_.erase({"s.flip", true});
    EXPECT_EQ(run({line("s.flip"), line("q")}), 2);
    EXPECT_EQ(err_text_,
              "(eligible \"<defer>\")\ncorvane> render::engine: render bailed (unscripted)\n");
    EXPECT_EQ(out_text_, kOpening) << "no closing lines";
}

TEST(SimPlainInput, LinesOfAStream) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<ReadKind, std::string>> want;
    };
    const Case cases[] = {
        {"nothing", "", {{ReadKind::Eof, ""}}},
        {"lines keep their blanks, lose their line end",
         " a \r\n\nb",
         {{ReadKind::Line, " a \r"},
          {ReadKind::Line, ""},
          {ReadKind::Line, "b"},
          {ReadKind::Eof, ""}}},
        {"text that is not UTF-8 is a failed read",
         "ok\n\xff\n",
         {{ReadKind::Line, "ok"}, {ReadKind::Error, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // fmemopen works on the buffer it is given, so the text is copied into a mutable string
        // that outlives the stream. An empty text gets a temporary file instead, because fmemopen
        // may refuse a size of zero.
        std::string text = c.text;
        std::FILE* in = text.empty() ? std::tmpfile() : ::fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(in, nullptr);
        const std::unique_ptr<LineInput> input = plain_line_input(in);
        EXPECT_FALSE(input->is_editor());
        for (const auto& [kind, want] : c.want) {
            const ReadResult got = input->read_line("corvane> ");
            EXPECT_EQ(got.kind, kind);
            EXPECT_EQ(got.line, want);
        }
        std::fclose(in);
    }
}

} // namespace
} // namespace corvane::sim

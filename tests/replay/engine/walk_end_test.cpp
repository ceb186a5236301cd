// The lines printed after a replay: the trace's own unless another source says more.
#include "replay/engine/walk_end.h"

#include "replay/support_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

// Builds a trace with one step, so that step is also the last one, where the closing labels and
// the note are read. The other fields of the step keep their defaults. The diagnostics stand for
// the trace's own lines, which the tests below set against the pending and explained lines.
RenderedTrace trace_of(std::vector<std::string> last_trail, std::string note,
                       std::vector<std::string> diagnostics) {
    RenderedTrace t;
    RenderedStep s;
    s.trail = std::move(last_trail);
    s.note = std::move(note);
    t.steps.push_back(std::move(s));
    t.diagnostics = std::move(diagnostics);
    return t;
}

using Lines = std::vector<std::string>;

// The list with more lines wins and a tie keeps the trace's diagnostics. Pending lines are counted
// together with the line put before them: two forking lines after "D" make three, which beats one
// diagnostic but only equals D1, D2, D3.
TEST(RenderWalkEnd, ChoosesTheLongerList) {
    const model::ModelContext ctx = testing::load_model("tests/replay/fixtures/divergence.tvn");
    const exec::NoncomplianceDetail expectation{"api", "go", {"tick"}, std::nullopt};
    const std::string nc = "L: error: non-compliance";
    const std::string dl = "L: error: deadlock";
    const Lines forking{"F1: forking not allowed, action on port: api",
                        "F2: for trigger on port once"};
    // What the explanation of the non-compliance step gives.
    const std::string tick_at = model::location_text(frontend::syntax::SrcLoc{
        lib::InternedText(testing::source_path("tests/replay/fixtures/divergence.tvn")), 14, 24, {}});
    // Three lines long, so a trace with two diagnostics gives way to it and a trace with three
    // keeps its own.
    const Lines explained{nc, "L: component performs: api.fail", tick_at + ": port expects: tick"};
    struct Case {
        const char* what;
        std::optional<Lines> pending;
        RenderedTrace trace;
        Lines want;
    };
    const std::vector<Case> cases = {
        {"forking lines after the trace's first diagnostic", forking,
         trace_of({"api.go", "<deadlock>"}, dl, {"D"}), {"D", forking[0], forking[1]}},
        {"forking lines after an empty line when the trace has none", forking,
         trace_of({"api.go", "<deadlock>"}, dl, {}), {"", forking[0], forking[1]}},
        {"forking lines tie with the trace's three: the trace's", forking,
         trace_of({"api.go", "<deadlock>"}, dl, {"D1", "D2", "D3"}), {"D1", "D2", "D3"}},
        {"a non-compliance explained", std::nullopt,
         trace_of({"api.go", "api.fail", "<non-compliance>"}, nc, {nc}), explained},
        {"the explanation ties with the trace's lines", std::nullopt,
         trace_of({"api.go", "api.fail", "<non-compliance>"}, nc, {"a", "b", "c"}),
         {"a", "b", "c"}},
        {"one verdict line gives way to the explanation", std::nullopt,
         trace_of({"api.fail", "<deadlock>", "<non-compliance>"}, nc, {"a", "b"}), explained},
        {"the verdict line when nothing explains more", std::nullopt,
         trace_of({"api.go", "<deadlock>"}, dl, {}), {dl}},
        {"the trace's line on a tie with the verdict line", std::nullopt,
         trace_of({"api.go", "<deadlock>"}, dl, {"other"}), {"other"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own slots, so pending lines of one case cannot reach the next.
        walk::WalkSlots slots;
        slots.set_messages(c.pending);
        EXPECT_EQ(engine::render_walk_end(ctx, c.trace, slots, &expectation), c.want) << c.what;
        // The slot must be empty even when the trace's own lines won, or the unused lines would
        // turn up in a later call.
        EXPECT_FALSE(slots.take_messages()) << c.what << ": the slot is emptied";
    }
}

TEST(RenderWalkEnd, OnlyTheFirstCallSeesTheForkingLines) {
    const model::ModelContext ctx = testing::load_model("tests/replay/fixtures/divergence.tvn");
    walk::WalkSlots slots;
    slots.set_messages(Lines{"F1", "F2"});
    const RenderedTrace trace = trace_of({"api.go", "<deadlock>"}, "L: error: deadlock", {"D"});
    EXPECT_EQ(engine::render_walk_end(ctx, trace, slots, nullptr), (Lines{"D", "F1", "F2"}));
    // The same trace now gives one line: with the slot emptied, the note and "D" tie at one line
    // each, and the tie goes to "D".
    EXPECT_EQ(engine::render_walk_end(ctx, trace, slots, nullptr), (Lines{"D"}));
}

} // namespace
} // namespace corvane::replay

// What a non-compliance ending is explained with: the performed label and what the provides
// port's interface would have taken instead.
#include "replay/divergence.h"

#include "model/value.h"
#include "support_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

// Runs a table of replay endings through `render_performs_expects` and compares the lines it
// returns, or their absence, with the wanted ones. A case supplies rendered rows, possibly a
// record of what a port expected, and possibly a port to move out of its initial state. The port
// is moved before rendering, because without a usable record the expected events depend on the
// state it stands in. Wanted lines name positions in the fixture, so shifting its text means
// adjusting the numbers here.
const std::string kFixture = "tests/replay/fixtures/divergence.tvn";
// The part before the error marker, `here`, is the location that the wanted `performs` line starts
// with.
const std::string kError = "here: error: non-compliance";

// Leaving the note out gives the usual error line; passing nullopt gives a row without one, for
// which no explanation is expected.
RenderedStep row(std::vector<std::string> trail, std::optional<std::string> note = kError) {
    RenderedStep s;
    s.trail = std::move(trail);
    s.note = std::move(note);
    return s;
}

// Puts port `port` into the first automaton state that can emit on its own (`busy`), or keeps
// its initial state.
void put_port(model::ModelContext& ctx, const std::string& port, bool busy) {
    if (!busy)
        return;
    // The port must have an automaton, as its states are searched next.
    const model::PortIndex p = testing::port_of(ctx, port);
    const model::InterfaceLts& lts = *ctx.model().ports[p].automaton;
    for (std::uint32_t s = 0; s < lts.state_count(); ++s)
        if (!lts.states[s].spontaneous.empty()) {
            // Changes this port's state number alone; the rest of the context stays as loaded.
            ctx.port_states[p] = s;
            return;
        }
    // FAIL returns from this helper, not from the test, so the caller goes on with the port still
    // in its initial state.
    FAIL() << "no busy state on " << port;
}

TEST(Divergence, PerformsAndExpects) {
    model::ModelContext base = testing::load_model(kFixture);
    // Formats the position through `location_text`, so the table needs just line and column and
    // doesn't repeat the path or its layout.
    auto at = [&](std::uint32_t line, std::uint32_t col) {
        frontend::syntax::SrcLoc loc;
        loc.file = lib::InternedText(testing::source_path(kFixture));
        loc.line = line;
        loc.col = col;
        return model::location_text(loc);
    };
    // Without a reply argument the record holds no reply value; with no outs either, the wanted
    // line says `return`. The outs may be listed in any order: {"done", "tick"} is still wanted as
    // tick at 14:24, then done at 14:30.
    auto expectation = [](std::string port, std::string event, std::vector<std::string> outs,
                          std::optional<model::ModelValue> reply = std::nullopt) {
        return exec::NoncomplianceDetail{std::move(port), std::move(event), std::move(outs),
                                         reply};
    };
    const std::string performs = "here: component performs: ";
    const std::string expects = ": port expects: ";
    using Lines = std::optional<std::vector<std::string>>;
    struct Case {
        const char* what;
        std::vector<RenderedStep> steps;
        std::optional<exec::NoncomplianceDetail> expectation;
        const char* busy_port; // null: every port in its initial state
        // Nullopt means no explanation at all, which is not the same as an empty list of lines.
        Lines want;
    };
    // Busy and idle ports treat the performed event differently. A busy `api` can emit tick at
    // 14:24, done at 14:30, tick at 14:36 and fail at 15:22; after a performed tick just the first
    // tick is passed, leaving three lines. An idle `api` follows the route that begins with tick
    // and passes every tick on it, leaving done at 14:30. If nothing is left, a line with `-`
    // points to the interface or its behaviour.
    const std::vector<Case> cases = {
        {"no rows", {}, std::nullopt, nullptr, std::nullopt},
        {"the cross-port label is not a non-compliance",
         {row({"api.fail", "<non-compliance-crossport>"})},
         std::nullopt,
         "api",
         std::nullopt},
        {"no error line", {row({"api.fail", "<non-compliance>"}, std::nullopt)}, std::nullopt,
         "api", std::nullopt},
        {"only the last row counts",
         {row({"api.fail", "<non-compliance>"}), row({"api.go"})},
         std::nullopt,
         "api",
         std::nullopt},
        {"expected outs by source position, each at its first call",
         {row({"api.go", "api.fail", "<non-compliance>"})},
         expectation("api", "go", {"done", "tick"}),
         nullptr,
         Lines{{kError, performs + "api.fail", at(14, 24) + expects + "tick",
                at(14, 30) + expects + "done"}}},
        {"the port expected what the component did",
         {row({"api.go", "api.done", "<non-compliance>"})},
         expectation("api", "go", {"done", "tick"}),
         nullptr,
         std::nullopt},
        {"an expected reply value at the replying arm; the performed label from the record",
         {row({"<non-compliance>"})},
         expectation("api", "ask", {}, model::ModelValue::boolean(true)),
         nullptr,
         Lines{{kError, performs + "api.ask", at(11, 5) + expects + "true"}}},
        {"no outs and no reply value: the trigger's arm returns",
         {row({"api.go", "api.tick", "<non-compliance>"})},
         expectation("api", "go", {}),
         nullptr,
         Lines{{kError, performs + "api.tick", at(12, 5) + expects + "return"}}},
        {"every label special and no record", {row({"<non-compliance>"})}, std::nullopt, "api",
         std::nullopt},
        {"a record of another port: the spontaneous emissions, the performed one passed once",
         {row({"api.tick", "<non-compliance>"})},
         expectation("once", "go", {}),
         "api",
         Lines{{kError, performs + "api.tick", at(14, 30) + expects + "done",
                at(14, 36) + expects + "tick", at(15, 22) + expects + "fail"}}},
        {"port before the first dot, event after the last",
         {row({"api.x.done", "<non-compliance>"})},
         std::nullopt,
         "api",
         Lines{{kError, performs + "api.x.done", at(14, 24) + expects + "tick",
                at(14, 36) + expects + "tick", at(15, 22) + expects + "fail"}}},
        {"an event no spontaneous transition emits: every emission",
         {row({"api.ask", "<non-compliance>"})},
         std::nullopt,
         "api",
         Lines{{kError, performs + "api.ask", at(14, 24) + expects + "tick",
                at(14, 30) + expects + "done", at(14, 36) + expects + "tick",
                at(15, 22) + expects + "fail"}}},
        {"the only emission was performed: the interface declaration",
         {row({"once.gone", "<non-compliance>"})},
         std::nullopt,
         "once",
         Lines{{kError, performs + "once.gone", at(19, 1) + expects + "-"}}},
        {"idle: the route that begins with the event, every copy of it passed",
         {row({"api.tick", "<non-compliance>"})},
         std::nullopt,
         nullptr,
         Lines{{kError, performs + "api.tick", at(14, 30) + expects + "done"}}},
        {"idle, no route begins with the event: the interface's behaviour",
         {row({"api.done", "<non-compliance>"})},
         std::nullopt,
         nullptr,
         Lines{{kError, performs + "api.done", at(9, 3) + expects + "-"}}},
        {"idle, a route of the event alone: the interface's behaviour",
         {row({"api.fail", "<non-compliance>"})},
         std::nullopt,
         nullptr,
         Lines{{kError, performs + "api.fail", at(9, 3) + expects + "-"}}},
        {"a label on no provides port", {row({"ext.fail", "<non-compliance>"})}, std::nullopt,
         "api", std::nullopt},
        {"the location ends at the first error marker",
         {row({"api.tick", "<non-compliance>"}, "a: error: b: error: c")},
         std::nullopt,
         nullptr,
         Lines{{"a: error: b: error: c", "a: component performs: api.tick",
                at(14, 30) + expects + "done"}}},
        {"a line without error marker is the location",
         {row({"api.tick", "<non-compliance>"}, "odd")},
         std::nullopt,
         nullptr,
         Lines{{"odd", "odd: component performs: api.tick", at(14, 30) + expects + "done"}}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps a port moved for one from staying moved in the next.
        model::ModelContext ctx = base;
        if (c.busy_port)
            put_port(ctx, c.busy_port, true);
        // A null pointer stands for a case without a record; otherwise it points into the table,
        // which outlives the call.
        EXPECT_EQ(render_performs_expects(ctx, c.steps,
                                          c.expectation ? &*c.expectation : nullptr),
                  c.want)
            << c.what;
    }
}

} // namespace
} // namespace corvane::replay

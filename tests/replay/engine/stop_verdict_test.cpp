// The verdict of the state a replay stops in.
#include "replay/engine/detail/stop_verdict.h"

#include "replay/support_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay::detail {
namespace {

// Relative to the source tree: at() turns it into a full path through source_path, while
// load_model takes it as it is.
const std::string kStops = "tests/replay/engine/fixtures/stops.tvn";

// Expected places go through model::location_text, so the tests fix line and column but not how a
// location is spelled. The numbers point into stops.tvn: inserting a line there shifts them.
std::string at(std::uint32_t line, std::uint32_t col) {
    return model::location_text(
        frontend::syntax::SrcLoc{lib::InternedText(testing::source_path(kStops)), line, col, {}});
}

// The defaulted equality lets a whole optional verdict, trail and lines together, be compared in
// one expectation.
struct Verdict {
    std::vector<std::string> trail;
    std::vector<std::string> lines;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};
// Flattens the rendered pair for comparison: the trail from its first half, the message lines from
// its second. No verdict stays nullopt, which differs from a verdict with empty lists.
std::optional<Verdict> verdict_of(const model::ModelContext& ctx, bool own_checks) {
    auto v = engine::detail::render_stop_verdict(ctx, own_checks, {});
    if (!v)
        return std::nullopt;
    // Checked here so that every verdict a test asks for is covered; front() relies on there being
    // at least one line.
    EXPECT_EQ(v->first.note, v->second.front()) << "the step's note is the error line";
    return Verdict{v->first.trail, v->second};
}

// Both verdicts come from one context, so order matters: the deadlock is checked with `spin` as
// loaded, the livelock after it is set to true.
TEST(StopVerdict, InterfaceDeadlockAndLivelock) {
    model::ModelContext refuse = testing::load_model(kStops, "IRefuse");
    // Only a refusing arm is enabled, and the interface model has no declaration location.
    EXPECT_EQ(verdict_of(refuse, true),
              (Verdict{{"<deadlock>"}, {at(9, 7) + ": error: deadlock"}}));
    // An "inevitable" arm that sends nothing.
    testing::set_slot_var(refuse, "spin", model::ModelValue::boolean(true));
    EXPECT_EQ(verdict_of(refuse, true),
              (Verdict{{"<loop>", "<livelock>"}, {at(13, 7) + ": error: livelock"}}));
}

TEST(StopVerdict, ComponentOwesAnEvent) {
    const model::ModelContext idle = testing::load_model(kStops, "Worker");
    const std::string loc = at(44, 1);
    // All four lines carry the same place, 44:1. The comparison is exact, down to the blank after
    // "job.done" in the third line.
    const Verdict owes{{"<non-compliance>"},
                       {loc + ": error: non-compliance",
                        loc + ": component can omit all of: job.failed, job.done",
                        loc + ": the interface promises inevitably: job.done ",
                        loc + ": or optionally: job.failed"}};
    struct Case {
        const char* what;
        std::function<void(model::ModelContext&)> edit;
        std::optional<Verdict> want;
    };
    // The second row sets `running` and gets the verdict; each row after it keeps that setting and
    // adds one thing that makes the verdict disappear.
    const std::vector<Case> cases = {
        {"nothing promised", [](model::ModelContext&) {}, std::nullopt},
        {"the provides port promises an event",
         [](model::ModelContext& c) {
             testing::set_port_var(c, "job", "running", model::ModelValue::boolean(true));
         },
         owes},
        {"a requires port promises one too",
         [](model::ModelContext& c) {
             testing::set_port_var(c, "job", "running", model::ModelValue::boolean(true));
             testing::set_port_var(c, "help", "asked", model::ModelValue::boolean(true));
         },
         std::nullopt},
        {"an event waits in the instance's queue",
         [](model::ModelContext& c) {
             testing::set_port_var(c, "job", "running", model::ModelValue::boolean(true));
             // The names are interned in the context's own model, and at(0) throws if there is no
             // pending queue for the first instance.
             c.pending.at(0).push_back(model::PendingCall{c.model().intern("help"),
                                                          c.model().intern("told"), {}});
         },
         std::nullopt},
        {"a deferred block is pending",
         [](model::ModelContext& c) {
             testing::set_port_var(c, "job", "running", model::ModelValue::boolean(true));
             // An empty entry is enough: what counts here is that the queue has one.
             c.defer_queue.emplace_back();
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Each row edits its own copy, so `running` set by one row does not carry over into the
        // next.
        model::ModelContext ctx = idle;
        c.edit(ctx);
        EXPECT_EQ(verdict_of(ctx, false), c.want) << c.what;
    }
}

} // namespace
} // namespace corvane::replay::detail

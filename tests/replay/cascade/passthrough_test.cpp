// A system without behavioural leaves: each trace event passes through the outer port, a reply
// closes the step and moves the port's automaton along the last call.
#include "replay/cascade/reproject.h"

#include "cascade_fixture.h"

#include <gtest/gtest.h>

namespace corvane::replay::cascade {
namespace {

std::vector<StepLineKind> kinds(const RenderedStep& step) {
    std::vector<StepLineKind> out;
    for (const StepLine& line : step.lines)
        out.push_back(line.kind);
    return out;
}

std::string rung(const std::vector<StateEntry>& state) {
    return std::get<StateBinding>(state.front().vars.front()).value;
}

class Passthrough : public ::testing::Test {
  protected:
    void SetUp() override {
        sys = testing::load_system(testing::fixture_path("tower.tvn"), "Tower");
    }
    ReplayResult replay(std::vector<std::string> trace) {
        return reproject_foreign_passthrough(*sys->system, trace);
    }
    std::unique_ptr<testing::LoadedSystem> sys;
};

using K = StepLineKind;

TEST_F(Passthrough, StepsCloseAtRepliesAndTheAutomatonFollowsTheLastCall) {
    ASSERT_TRUE(sys->system);
    struct Case {
        std::vector<std::string> trace;
        std::vector<std::vector<K>> steps;
        std::string rung_after;
    };
    const std::vector<Case> cases{
        {{"top.ring", "top.rang", "top.return"},
         {{K::ForwardFrom, K::ForwardTo, K::State, K::BackFrom, K::BackTo, K::BackFrom, K::BackTo,
           K::State}},
         "true"},
        // A reply without a call closes the step and moves nothing.
        {{"top.return"}, {{K::BackFrom, K::BackTo, K::State}}, "false"},
        // A trailing call is closed at the end, its automaton not moved.
        {{"top.ring"}, {{K::ForwardFrom, K::ForwardTo, K::State, K::State}}, "false"},
        {{"top.ring", "top.ring", "top.return", "top.ring"},
         {{K::ForwardFrom, K::ForwardTo, K::State, K::ForwardFrom, K::ForwardTo, K::State,
           K::BackFrom, K::BackTo, K::State},
          {K::ForwardFrom, K::ForwardTo, K::State, K::State}},
         "true"},
    };
    for (const Case& c : cases) {
        const ReplayResult result = replay(c.trace);
        ASSERT_TRUE(std::holds_alternative<RenderedTrace>(result)) << c.trace.front();
        const RenderedTrace& trace = std::get<RenderedTrace>(result);
        ASSERT_EQ(trace.steps.size(), c.steps.size()) << c.trace.size();
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(kinds(trace.steps[i]), c.steps[i]) << c.trace.size() << " step " << i;
        EXPECT_EQ(rung(trace.steps.back().state), c.rung_after) << c.trace.size();
        EXPECT_EQ(trace.labels, trace.eligible);
        EXPECT_TRUE(trace.diagnostics.empty());
        EXPECT_FALSE(trace.tail_note);
    }
    const RenderedTrace first = std::get<RenderedTrace>(replay(cases[0].trace));
    EXPECT_EQ(first.steps[0].trail, cases[0].trace);
    EXPECT_EQ(first.steps[0].lines[0].text, "<external>.top.ring");
    EXPECT_EQ(first.steps[0].lines[1].text, "<external>.sut.bell.b.ring");
    EXPECT_EQ(first.steps[0].lines[5].text, "<external>.sut.bell.b.return");
    EXPECT_EQ(first.steps[0].state.size(), 2u);
    EXPECT_EQ(first.steps[0].state[1].path, (std::vector<std::string>{"sut", "bell", "b"}));
}

TEST_F(Passthrough, AnEmptyTraceListsTheCallsOfTheStartState) {
    ASSERT_TRUE(sys->system);
    const ReplayResult result = replay({});
    ASSERT_TRUE(std::holds_alternative<RenderedTrace>(result));
    const RenderedTrace& trace = std::get<RenderedTrace>(result);
    EXPECT_TRUE(trace.steps.empty());
    EXPECT_EQ(trace.eligible, std::vector<std::string>{"top.ring"});
}

TEST_F(Passthrough, RefusesTextsItCannotPlaceAndNonSystems) {
    ASSERT_TRUE(sys->system);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ring", "foreign passthrough: unparseable token \"ring\""},
        {"other.ring", "foreign passthrough: token \"other.ring\" not on an outer port"},
    };
    for (const auto& [label, message] : cases) {
        const ReplayResult result = replay({"top.ring", label});
        ASSERT_TRUE(std::holds_alternative<RenderFailure>(result)) << label;
        EXPECT_EQ(std::get<RenderFailure>(result).message, message);
        EXPECT_EQ(std::get<RenderFailure>(result).detail, FailureDetail(message));
    }
    auto bell = testing::load_system(testing::fixture_path("tower.tvn"), "Bell");
    ASSERT_TRUE(bell->system);
    const ReplayResult refused = reproject_foreign_passthrough(*bell->system, {});
    ASSERT_TRUE(std::holds_alternative<RenderFailure>(refused));
    EXPECT_EQ(std::get<RenderFailure>(refused).message,
              "not a system / no behavioural leaves (M4, §4.7)");
}

} // namespace
} // namespace corvane::replay::cascade

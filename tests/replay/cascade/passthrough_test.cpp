// A system without behavioural leaves: the trail is walked through the graphs of its outer
// provides ports' interfaces, the same graphs the system's LTS interleaves, so a label they do
// not offer is refused where it stands and a reply or an out event moves the port's state.
#include "replay/cascade/detail/reproject.h"

#include "cascade_fixture.h"
#include "compose/outer_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

namespace corvane::replay::cascade {
namespace {

std::vector<StepLineKind> passthrough_line_kinds(const RenderedStep& step) {
    std::vector<StepLineKind> out;
    for (const StepLine& line : step.lines)
        out.push_back(line.kind);
    return out;
}

std::string passthrough_rung(const std::vector<StateEntry>& state) {
    return std::get<StateBinding>(state.front().vars.front()).value;
}

std::string refusal_text(const std::string& label) {
    return "trace event \"" + label + "\" not reachable in this RTC (mid-RTC split or off-LTS)";
}

class Passthrough : public ::testing::Test {
  protected:
    void SetUp() override {
        sys = testing::load_system(testing::fixture_path("tower.tvn"), "Tower");
    }
    engine::ReplayResult replay(std::vector<std::string> trace) {
        return detail::reproject_foreign_passthrough(*sys->system, trace);
    }
    std::unique_ptr<testing::LoadedSystem> sys;
};

using K = StepLineKind;

TEST_F(Passthrough, StepsCloseWhenThePortIsIdleAgainInTheStateItsInterfaceReaches) {
    ASSERT_TRUE(sys->system);
    struct Case {
        std::vector<std::string> trace;
        std::vector<std::vector<K>> steps;
        std::string rung_after;
    };
    const std::vector<Case> cases{
        {{"top.ring", "top.return"},
         {{K::ForwardFrom, K::ForwardTo, K::State, K::BackFrom, K::BackTo, K::State}},
         "true"},
        // A trailing call is closed at the end, its automaton not moved.
        {{"top.ring"}, {{K::ForwardFrom, K::ForwardTo, K::State, K::State}}, "false"},
        // The modal step needs no trail entry, nor does the flush back to idle.
        {{"top.rang"}, {{K::BackFrom, K::BackTo, K::State}}, "false"},
        {{"top.optional", "top.rang", "top.<flush>", "top.ring", "top.return"},
         {{K::BackFrom, K::BackTo, K::State},
          {K::ForwardFrom, K::ForwardTo, K::State, K::BackFrom, K::BackTo, K::State}},
         "true"},
    };
    for (const Case& c : cases) {
        const engine::ReplayResult result = replay(c.trace);
        ASSERT_TRUE(std::holds_alternative<RenderedTrace>(result)) << c.trace.front();
        const RenderedTrace& trace = std::get<RenderedTrace>(result);
        ASSERT_EQ(trace.steps.size(), c.steps.size()) << c.trace.size();
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(passthrough_line_kinds(trace.steps[i]), c.steps[i])
                << c.trace.size() << " step " << i;
        EXPECT_EQ(passthrough_rung(trace.steps.back().state), c.rung_after) << c.trace.size();
        EXPECT_EQ(trace.labels, std::vector<std::string>{"top.ring"});
        EXPECT_TRUE(trace.diagnostics.empty());
        EXPECT_FALSE(trace.tail_note);
    }
    const RenderedTrace first = std::get<RenderedTrace>(replay(cases[0].trace));
    EXPECT_EQ(first.steps[0].trail, cases[0].trace);
    EXPECT_EQ(first.steps[0].lines[0].text, "<external>.top.ring");
    EXPECT_EQ(first.steps[0].lines[1].text, "<external>.sut.bell.b.ring");
    EXPECT_EQ(first.steps[0].lines[3].text, "<external>.sut.bell.b.return");
    EXPECT_EQ(first.steps[0].state.size(), 2u);
    EXPECT_EQ(first.steps[0].state[1].path, (std::vector<std::string>{"sut", "bell", "b"}));
}

TEST_F(Passthrough, AnEmptyTraceListsWhatTheStartStateOffers) {
    ASSERT_TRUE(sys->system);
    const engine::ReplayResult result = replay({});
    ASSERT_TRUE(std::holds_alternative<RenderedTrace>(result));
    const RenderedTrace& trace = std::get<RenderedTrace>(result);
    EXPECT_TRUE(trace.steps.empty());
    EXPECT_EQ(trace.eligible, (std::vector<std::string>{"top.ring", "top.rang"}));
}

TEST_F(Passthrough, RefusesWhatTheInterfaceDoesNotOfferAndTextsItCannotPlace) {
    ASSERT_TRUE(sys->system);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"top.return"}, refusal_text("top.return")},
        {{"top.ring", "top.return", "top.return"}, refusal_text("top.return")},
        {{"top.ring", "top.rang"}, refusal_text("top.rang")},
        {{"top.ring", "top.ring"}, refusal_text("top.ring")},
        {{"top.ring", "<illegal>"}, refusal_text("<illegal>")},
        {{"top.ring", "ring"}, "foreign passthrough: unparseable token \"ring\""},
        {{"top.ring", "other.ring"},
         "foreign passthrough: token \"other.ring\" not on an outer port"},
    };
    for (const auto& [trail, message] : cases) {
        const engine::ReplayResult result = replay(trail);
        ASSERT_TRUE(std::holds_alternative<RenderFailure>(result)) << trail.back();
        EXPECT_EQ(std::get<RenderFailure>(result).message, message);
        EXPECT_EQ(std::get<RenderFailure>(result).detail, FailureDetail(message));
    }
    auto bell = testing::load_system(testing::fixture_path("tower.tvn"), "Bell");
    ASSERT_TRUE(bell->system);
    const engine::ReplayResult refused = detail::reproject_foreign_passthrough(*bell->system, {});
    ASSERT_TRUE(std::holds_alternative<RenderFailure>(refused));
    EXPECT_EQ(std::get<RenderFailure>(refused).message,
              "not a system / no behavioural leaves (M4, §4.7)");
}

// The system's LTS and its replay are two roads through one behaviour: random paths of the
// interleaved graphs replay to their end, and a path followed by a label the LTS does not offer
// there is refused at that label. Modal and flush steps need no trail entry, so a label is
// offered where it follows them too.
class PassthroughAgreesWithTheLts
    : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

bool passthrough_skippable(std::string_view label) {
    return label.ends_with(".optional") || label.ends_with(".inevitable") ||
           label.ends_with(".<flush>");
}

TEST_P(PassthroughAgreesWithTheLts, OnRandomPathsAndNonPaths) {
    const auto& [file, model] = GetParam();
    auto sys = testing::load_system(
        (std::filesystem::path(CORVANE_SOURCE_DIR) / file).string(), model);
    ASSERT_TRUE(sys->system);
    auto ports = compose::outer_interfaces(*sys->system);
    ASSERT_TRUE(std::holds_alternative<std::vector<compose::OuterInterface>>(ports));
    const search::SearchLts product =
        compose::interleave_outer_interfaces(std::get<std::vector<compose::OuterInterface>>(ports));
    std::vector<std::vector<const lts::Transition*>> from(product.num_states);
    std::set<std::string> alphabet;
    for (const lts::Transition& t : product.transitions) {
        from.at(t.source).push_back(&t);
        alphabet.insert(std::string(lts::label_text(t.label)));
    }
    // The states a trail may stand in once it has named `label`, from `states`.
    auto closure = [&](std::vector<std::uint64_t> states) {
        for (std::size_t i = 0; i < states.size(); ++i)
            for (const lts::Transition* t : from[states[i]])
                if (passthrough_skippable(lts::label_text(t->label)) &&
                    std::find(states.begin(), states.end(), t->target) == states.end())
                    states.push_back(t->target);
        return states;
    };
    auto after = [&](const std::vector<std::uint64_t>& states, std::string_view label) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t s : closure(states))
            for (const lts::Transition* t : from[s])
                if (lts::label_text(t->label) == label &&
                    std::find(out.begin(), out.end(), t->target) == out.end())
                    out.push_back(t->target);
        return out;
    };
    std::mt19937 rng(59);
    std::size_t refusals = 0;
    for (int walk = 0; walk < 200; ++walk) {
        std::vector<std::string> trail;
        std::uint64_t at = product.initial;
        bool verdict = false;
        const auto length = std::uniform_int_distribution<int>(0, 14)(rng);
        for (int i = 0; i < length && !from[at].empty() && !verdict; ++i) {
            const lts::Transition* t = from[at][std::uniform_int_distribution<std::size_t>(
                0, from[at].size() - 1)(rng)];
            const std::string label(lts::label_text(t->label));
            verdict = label.starts_with("<");
            if (!passthrough_skippable(label) || rng() % 2)
                trail.push_back(label);
            at = t->target;
        }
        // A call the interface refuses ends the replay, the trail naming the verdict or not.
        verdict = verdict || (!from[at].empty() &&
                              std::all_of(from[at].begin(), from[at].end(), [](const auto* t) {
                                  return lts::label_text(t->label).starts_with("<");
                              }));
        const engine::ReplayResult path =
            detail::reproject_foreign_passthrough(*sys->system, trail);
        ASSERT_TRUE(std::holds_alternative<RenderedTrace>(path))
            << model << " walk " << walk << ": " << std::get<RenderFailure>(path).message;
        if (verdict) {
            EXPECT_EQ(std::get<RenderedTrace>(path).diagnostics.size(), 1u);
            continue;
        }
        // Where the trail stands in the LTS, as the replay reads it.
        std::vector<std::uint64_t> states{product.initial};
        for (const std::string& label : trail)
            states = after(states, label);
        ASSERT_FALSE(states.empty()) << model << " walk " << walk;
        for (const std::string& label : alphabet) {
            if (label.starts_with("<") || !after(states, label).empty())
                continue;
            std::vector<std::string> off = trail;
            off.push_back(label);
            const engine::ReplayResult refused =
                detail::reproject_foreign_passthrough(*sys->system, off);
            ASSERT_TRUE(std::holds_alternative<RenderFailure>(refused))
                << model << " walk " << walk << " then " << label << " after " << ::testing::PrintToString(trail);
            EXPECT_EQ(std::get<RenderFailure>(refused).message, refusal_text(label));
            ++refusals;
        }
    }
    EXPECT_GT(refusals, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ForeignOnlySystems, PassthroughAgreesWithTheLts,
    ::testing::Values(
        std::pair{std::string("tests/replay/cascade/fixtures/tower.tvn"), std::string("Tower")},
        std::pair{std::string("tests/e2e/cases/simulate/_models/foreign_systems.tvn"),
                  std::string("Tower")},
        std::pair{std::string("tests/e2e/cases/simulate/_models/foreign_systems.tvn"),
                  std::string("Gate")},
        std::pair{std::string("tests/compose/flatten/all_foreign.tvn"),
                  std::string("AllForeign")}),
    // The model file's stem and the system, such as foreign_systems_Gate.
    [](const auto& param) {
        return std::filesystem::path(param.param.first).stem().string() + "_" + param.param.second;
    });

} // namespace
} // namespace corvane::replay::cascade

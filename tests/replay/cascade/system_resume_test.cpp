// A system's replay that resumes where the last one on a shorter trail stood renders what a
// whole replay of the same trail renders, and leaves the system context alike: ever longer
// trails, grown as the trace check grows them (mostly an eligible event, sometimes any label of
// the system or a reply, sometimes a label it does not know), over the cascade's fixture systems
// and generated ones, in both verdict modes and every extension mode.
#include "cascade_fixture.h"
#include "replay/grow_trail.h"

#include "compose/random_systems.h"
#include "lib/test_support.h"
#include "replay/cascade/entry.h"
#include "replay/labels.h"
#include "replay/verdicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvane::replay::cascade {
namespace {

// Named apart: the cascade tests are also compiled in batches.
namespace system_resume {

// Under the sanitizers, fewer seeds: each replay costs many times more there.
constexpr bool sanitized = CORVANE_SANITIZED != 0;

std::string outcome_text(const engine::ReplayResult& r) {
    if (const RenderFailure* f = std::get_if<RenderFailure>(&r))
        return "failure: " + f->message;
    return "trace of " + std::to_string(std::get<RenderedTrace>(r).steps.size()) + " steps";
}

void expect_systems_alike(const model::ModelContext& a, const model::ModelContext& b,
                          const std::string& where) {
    EXPECT_EQ(a.defer_queue, b.defer_queue) << where;
    EXPECT_EQ(a.match_label, b.match_label) << where;
    EXPECT_EQ(a.extension_hops->load(), b.extension_hops->load()) << where;
}

struct GrowRun {
    std::uint8_t extend_mode;
    model::VerdictMode verdicts;
    unsigned seed;
};

// Replays 40 ever longer trails of `system` twice, whole and resumed; how many resumed.
std::size_t grow_system_trails(const load::LoadedModel& model, const model::ModelContext& system,
                               const GrowRun& run, const std::string& name) {
    model::ModelContext base = system;
    base.repl_mode = true;
    base.verdict_mode = run.verdicts;
    // As the simulator's turn-by-turn modes set them.
    base.extend_mode = run.extend_mode;
    base.skip_reachability_trial = run.extend_mode != 1;
    engine::ReplaySession whole_rs(base), resumed_rs(base);
    engine::ReplayResume resume;
    const std::vector<std::string> vocabulary = port_event_labels(base);
    std::vector<std::string> replies;
    for (const std::string& label : vocabulary)
        if (const std::size_t dot = label.rfind('.'); dot != std::string::npos) {
            std::string reply = label.substr(0, dot) + ".return";
            if (std::find(replies.begin(), replies.end(), reply) == replies.end())
                replies.push_back(std::move(reply));
        }
    std::mt19937 rng(run.seed);
    std::size_t resumed_count = 0;
    std::vector<std::string> trail;
    for (int turn = 0; turn < 40; ++turn) {
        const std::string where = name + " seed " + std::to_string(run.seed) + " extend " +
                                  std::to_string(run.extend_mode) + " trail " +
                                  ::testing::PrintToString(trail);
        model::ModelContext whole_ctx = base;
        whole_ctx.extension_hops = std::make_shared<std::atomic<std::uint64_t>>(0);
        model::ModelContext resumed_ctx = base;
        resumed_ctx.extension_hops = std::make_shared<std::atomic<std::uint64_t>>(0);
        const engine::ReplayResult whole = render_trace_entry(whole_rs, model, whole_ctx, trail);
        engine::ReplayResult resumed =
            render_trace_entry(resumed_rs, model, resumed_ctx, trail, &resume);
        EXPECT_EQ(outcome_text(resumed), outcome_text(whole)) << where;
        if (resume.reused_steps > 0)
            ++resumed_count;
        expect_systems_alike(resumed_ctx, whole_ctx, where);
        const RenderedTrace* w = std::get_if<RenderedTrace>(&whole);
        if (!w) {
            // Back to the last trail that replayed, and on from there.
            if (!trail.empty())
                trail.pop_back();
            continue;
        }
        if (const RenderedTrace* r = std::get_if<RenderedTrace>(&resumed)) {
            EXPECT_EQ(*r, *w) << where;
        }
        const std::vector<std::string>& next = rng() % 3 == 0 || w->eligible.empty()
                                                   ? (rng() % 2 ? replies : vocabulary)
                                                   : w->eligible;
        if (std::holds_alternative<RenderedTrace>(resumed))
            resume.give_back(std::get<RenderedTrace>(std::move(resumed)));
        replay::testing::grow_trail(trail, next, replies, rng);
    }
    return resumed_count;
}

std::size_t grow_in_every_mode(const load::LoadedModel& model, const model::ModelContext& system,
                               const std::string& name, unsigned seeds) {
    std::size_t resumed = 0;
    for (const std::uint8_t extend : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}})
        for (const model::VerdictMode mode :
             {model::VerdictMode::Strict, model::VerdictMode::Lenient})
            for (unsigned seed = 1; seed <= seeds; ++seed)
                resumed += grow_system_trails(model, system, {extend, mode, seed}, name);
    return resumed;
}

TEST(SystemReplayResume, RendersWhatAWholeReplayRendersOnTheFixtures) {
    // The cascade's fixtures, and the chains the simulator's cases replay (calls across two and
    // three leaves, one of them out on an outer requires port).
    const std::string models =
        std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/cases/simulate/_models/";
    const std::pair<std::string, const char*> systems[] = {
        {testing::fixture_path("pair.tvn"), "Pair"},
        {testing::fixture_path("relay.tvn"), "Relay"},
        {testing::fixture_path("relay.tvn"), "Loop"},
        {testing::fixture_path("tower.tvn"), "Tower"},
        {testing::fixture_path("room.tvn"), "Room"},
        {testing::fixture_path("injected.tvn"), "Inj"},
        {models + "ping_chain.tvn", "Chain"},
        {models + "open_run.tvn", "Chain"}};
    std::size_t resumed = 0;
    for (const auto& [file, name] : systems) {
        const auto loaded = testing::load_system(file, name);
        ASSERT_TRUE(loaded->system) << file;
        resumed += grow_in_every_mode(loaded->loaded, *loaded->system, name, sanitized ? 1 : 3);
    }
    // Else the comparison would hold of whole replays only.
    EXPECT_GT(resumed, sanitized ? 40u : 100u);
}

TEST(SystemReplayResume, RendersWhatAWholeReplayRendersOnGeneratedSystems) {
    const corvane::test::TempDir dir;
    compose::testing::RandomSystemShape plain;
    compose::testing::RandomSystemShape rich;
    rich.foreign_callers = true;
    rich.clocks = true;
    rich.notes_in_calls = true;
    rich.injected_users = 2;
    std::size_t resumed = 0;
    for (std::uint64_t seed = 1; seed <= (sanitized ? 6 : 12); ++seed) {
        const compose::testing::RandomSystem generated =
            compose::testing::random_system(seed, seed % 2 ? plain : rich);
        const std::string path = dir.file("generated" + std::to_string(seed) + ".tvn");
        std::ofstream(path) << generated.text;
        const auto loaded = testing::load_system(path, generated.model);
        ASSERT_TRUE(loaded->system) << generated.text;
        resumed += grow_in_every_mode(loaded->loaded, *loaded->system,
                                      "generated " + std::to_string(seed), 1);
    }
    EXPECT_GT(resumed, sanitized ? 50u : 100u);
}

} // namespace system_resume
} // namespace
} // namespace corvane::replay::cascade

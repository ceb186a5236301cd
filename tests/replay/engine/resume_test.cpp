// A replay that resumes where the last one on a shorter trail stood renders what a whole replay
// of the same trail renders, and leaves the context alike: ever longer trails, grown as the trace
// check grows them (mostly an eligible event, sometimes any label of the model, sometimes a label
// it does not know), on the engine's fixture models, in every verdict mode and extension mode.
// So do tries of longer trails that leave the point where it stood (a session's probes of
// requests it may not take), and the replays after them.
#include "replay/engine/engine_fixture.h"
#include "replay/grow_trail.h"

#include "replay/verdicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane::replay::testing {
namespace {

std::string resume_case_text(const engine::ReplayResult& r) {
    if (const RenderFailure* f = std::get_if<RenderFailure>(&r))
        return "failure: " + f->message;
    return "trace of " + std::to_string(std::get<RenderedTrace>(r).steps.size()) + " steps";
}

void expect_contexts_alike(const model::ModelContext& a, const model::ModelContext& b,
                           const std::string& where) {
    EXPECT_EQ(a.port_states, b.port_states) << where;
    EXPECT_EQ(a.port_values, b.port_values) << where;
    EXPECT_EQ(a.slot_values, b.slot_values) << where;
    EXPECT_EQ(a.pending, b.pending) << where;
    EXPECT_EQ(a.defer_queue, b.defer_queue) << where;
    EXPECT_EQ(a.queues, b.queues) << where;
    EXPECT_EQ(a.match_label, b.match_label) << where;
    EXPECT_EQ(a.extension_hops->load(), b.extension_hops->load()) << where;
}

struct ResumeRun {
    const char* fixture;
    std::uint8_t extend_mode;
    model::VerdictMode verdicts;
};

// `base` counting its own end-of-trace hops.
model::ModelContext counting_copy(const model::ModelContext& base) {
    model::ModelContext copy = base;
    copy.extension_hops = std::make_shared<std::atomic<std::uint64_t>>(0);
    return copy;
}

// `trail` replayed whole and through `resume`, which must render alike and leave the contexts
// alike: both results.
struct BothReplays {
    engine::ReplayResult whole;
    engine::ReplayResult resumed;
};
BothReplays replay_both(const Loaded& m, const model::ModelContext& base,
                        engine::ReplaySession& whole_rs, engine::ReplaySession& resumed_rs,
                        engine::ReplayResume& resume, const std::vector<std::string>& trail,
                        const std::string& where) {
    model::ModelContext whole_ctx = counting_copy(base);
    model::ModelContext resumed_ctx = counting_copy(base);
    BothReplays r{cascade::render_trace_entry(whole_rs, m.model, whole_ctx, trail),
                  cascade::render_trace_entry(resumed_rs, m.model, resumed_ctx, trail, &resume)};
    EXPECT_EQ(resume_case_text(r.resumed), resume_case_text(r.whole)) << where;
    if (const RenderedTrace* w = std::get_if<RenderedTrace>(&r.whole);
        w && std::holds_alternative<RenderedTrace>(r.resumed)) {
        EXPECT_EQ(std::get<RenderedTrace>(r.resumed), *w) << where;
    }
    expect_contexts_alike(resumed_ctx, whole_ctx, where);
    return r;
}

// A try of `tried` from where `resume` stands, which it must leave so (a probe), against a whole
// replay of the same trail; whether the probe resumed.
bool probe_and_compare(const Loaded& m, const model::ModelContext& base,
                       engine::ReplaySession& whole_rs, engine::ReplaySession& probe_rs,
                       engine::ReplayResume& resume, const std::vector<std::string>& tried,
                       const std::string& where) {
    model::ModelContext whole_ctx = counting_copy(base);
    model::ModelContext probe_ctx = counting_copy(base);
    const engine::ReplayResult whole =
        cascade::render_trace_entry(whole_rs, m.model, whole_ctx, tried);
    resume.leave_point = true;
    const engine::ReplayResult probed =
        cascade::render_trace_entry(probe_rs, m.model, probe_ctx, tried, &resume);
    resume.leave_point = false;
    EXPECT_EQ(resume_case_text(probed), resume_case_text(whole)) << where;
    if (const RenderedTrace* w = std::get_if<RenderedTrace>(&whole)) {
        EXPECT_EQ(std::get<RenderedTrace>(probed), *w) << where;
    }
    expect_contexts_alike(probe_ctx, whole_ctx, where);
    return resume.reused_steps > 0;
}

// Returns how many replays resumed; `probes`, how many probes did.
std::size_t grow_and_compare(const ResumeRun& run, unsigned seed, std::size_t& probes) {
    std::size_t resumed_count = 0;
    const Loaded m = load_fixture(run.fixture);
    model::ModelContext base = m.ctx;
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
    std::mt19937 rng(seed);
    std::vector<std::string> trail;
    for (int turn = 0; turn < 40; ++turn) {
        const std::string where = std::string(run.fixture) + " seed " + std::to_string(seed) +
                                  " extend " + std::to_string(run.extend_mode) + " trail " +
                                  ::testing::PrintToString(trail);
        auto [whole, resumed] = replay_both(m, base, whole_rs, resumed_rs, resume, trail, where);
        if (resume.reused_steps > 0)
            ++resumed_count;
        const RenderedTrace* w = std::get_if<RenderedTrace>(&whole);
        if (!w || !std::holds_alternative<RenderedTrace>(resumed)) {
            // Back to the last trail that replayed, and on from there.
            if (!trail.empty())
                trail.pop_back();
            continue;
        }
        const std::vector<std::string>& next =
            rng() % 3 == 0 || w->eligible.empty() ? (rng() % 2 ? replies : vocabulary) : w->eligible;
        // Every third turn, tries of longer trails, as a session tries a request it may not
        // take: the first while the caller still holds the trace, lent to the point, which it
        // gets back whole; the second once the trace is back. The next replay then resumes as
        // it would have.
        if (turn % 3 != 0) {
            resume.give_back(std::get<RenderedTrace>(std::move(resumed)));
            grow_trail(trail, next, replies, rng);
            continue;
        }
        RenderedTrace shown = std::get<RenderedTrace>(std::move(resumed));
        const RenderedTrace before = shown;
        const bool lent = resume.lend(shown);
        std::vector<std::string> tried = trail;
        grow_trail(tried, rng() % 2 ? replies : vocabulary, replies, rng);
        probes += probe_and_compare(m, base, whole_rs, resumed_rs, resume, tried, where);
        if (lent) {
            EXPECT_TRUE(resume.take_back(shown)) << where;
            EXPECT_EQ(shown, before) << where;
        }
        resume.give_back(std::move(shown));
        tried = trail;
        grow_trail(tried, rng() % 2 ? replies : vocabulary, replies, rng);
        probes += probe_and_compare(m, base, whole_rs, resumed_rs, resume, tried, where);
        grow_trail(trail, next, replies, rng);
    }
    return resumed_count;
}

TEST(ReplayResume, RendersWhatAWholeReplayRenders) {
    const char* fixtures[] = {"lamp.tvn",  "queued.tvn", "dispatch_reply.tvn", "emits.tvn",
                              "replies.tvn", "ticker.tvn", "two_queues.tvn", "stops.tvn"};
    const model::VerdictMode modes[] = {model::VerdictMode::Strict, model::VerdictMode::Lenient};
    std::size_t resumed = 0;
    std::size_t probes = 0;
    for (const char* fixture : fixtures)
        for (const std::uint8_t extend : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}})
            for (const model::VerdictMode mode : modes)
                for (unsigned seed = 1; seed <= 3; ++seed)
                    resumed += grow_and_compare({fixture, extend, mode}, seed, probes);
    // Else the comparison would hold of whole replays only.
    EXPECT_GT(resumed, 100u);
    EXPECT_GT(probes, 100u) << probes;
}

// A livelock's "<loop>" marker is no step: a trail that gains one after replays through a
// resume renders what a whole replay of it renders, as the trails before it did.
TEST(ReplayResume, ALoopMarkerAfterResumedTrailsIsNoStep) {
    const Loaded m = load_fixture("lamp.tvn");
    model::ModelContext base = m.ctx;
    base.repl_mode = true;
    base.verdict_mode = model::VerdictMode::Lenient;
    engine::ReplaySession whole_rs(base), resumed_rs(base);
    engine::ReplayResume resume;
    std::vector<std::string> trail;
    for (const char* entry : {"s.flip", "s.return", "s.flip", "s.return", "<loop>", "s.flip",
                              "s.return", "s.flip"}) {
        trail.emplace_back(entry);
        auto [whole, resumed] = replay_both(m, base, whole_rs, resumed_rs, resume, trail,
                                            ::testing::PrintToString(trail));
        if (auto* trace = std::get_if<RenderedTrace>(&resumed))
            resume.give_back(std::move(*trace));
    }
}

} // namespace
} // namespace corvane::replay::testing

#include "search/search.h"

#include "lib/test_support.h"
#include "synthetic.h"

#include "lib/failure.h"
#include "lib/result.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>

namespace corvane::search {
namespace {

using synthetic::GraphExpander;
using synthetic::GraphShape;
using synthetic::reference_search;

void expect_same(const SearchLts& want, const SearchLts& got, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.num_states, want.num_states);
    EXPECT_EQ(got.initial, want.initial);
    EXPECT_TRUE(got.transitions == want.transitions);
    EXPECT_EQ(got.state_notes, want.state_notes);
    EXPECT_EQ(got.reached_statements, want.reached_statements);
    EXPECT_EQ(got.unexplored, want.unexplored);
    EXPECT_EQ(got.stopped_early, want.stopped_early);
    EXPECT_EQ(got.recorded, want.recorded);
    EXPECT_EQ(got.state_records.size(), want.state_records.size());
    for (const auto& [id, record] : want.state_records) {
        auto it = got.state_records.find(id);
        ASSERT_TRUE(it != got.state_records.end()) << "no record for " << id;
        EXPECT_EQ(it->second, record) << "record of " << id;
    }
}

constexpr StateRecords no_records = StateRecords::None;
constexpr StateRecords word_records = StateRecords::Words;

SearchOptions opts(std::uint64_t threads, bool early_stop = false, StateRecords kept = no_records,
                   std::optional<std::uint64_t> batch = {}, std::uint64_t jitter = 0,
                   bool sharded = false) {
    SearchOptions o;
    o.model_name = "m";
    o.workers = threads;
    o.early_stop = early_stop;
    o.records = kept;
    o.fixed_batch = batch;
    o.jitter_us = jitter;
    o.sharded = sharded;
    o.least_pooled_work_ns = 0; // every batch the pool can share goes to it
    return o;
}

SearchLts run(const GraphShape& shape, SearchOptions options) {
    GraphExpander expander(shape);
    return parallel_bfs(expander, options).value();
}

// A graph whose first expansion takes 260 ms: the search lasts past the first progress line.
class SlowStartExpander final : public GraphExpander {
  public:
    using GraphExpander::GraphExpander;
    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<SlowStartExpander>(*this);
    }
    void expand(ExpansionSink& sink) override {
        if (!slept_)
            std::this_thread::sleep_for(std::chrono::milliseconds(260));
        slept_ = true;
        GraphExpander::expand(sink);
    }

  private:
    bool slept_ = false;
};

// JSON progress is the run's own switch: a run that asked for it (as a JSON verify does) leaves
// none to the next run in the process, whose standard error stays free of JSON records.
TEST(ParallelBfs, JsonProgressIsTheRunsOwnSwitch) {
    GraphShape shape;
    auto search = [&](bool json) {
        SearchOptions o = opts(1);
        o.json_progress = json;
        SlowStartExpander expander(shape);
        ::testing::internal::CaptureStderr();
        const SearchLts lts = parallel_bfs(expander, o).value();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_GT(lts.num_states, 1u);
        return err;
    };
    const std::string with_json = search(true);
    EXPECT_NE(with_json.find("{\"kind\": \"progress\", \"model\": \"m\""), std::string::npos)
        << with_json;
    EXPECT_NE(with_json.find("\"done\": true"), std::string::npos) << with_json;
    const std::string after = search(false);
    EXPECT_EQ(after.find("\"kind\""), std::string::npos) << after;
}

// The numbering does not depend on the worker count, the batch size, timing or whether a batch
// is expanded on the pool: every run equals the sequential reference.
TEST(ParallelBfs, EqualsTheSequentialReferenceAtEveryThreadCountAndBatch) {
    const std::vector<std::optional<std::uint64_t>> batches{std::nullopt, 0, 1, 7};
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        GraphShape shape;
        shape.seed = seed;
        shape.states = static_cast<std::uint32_t>(50 + seed * 97 % 900);
        shape.max_out = 2 + static_cast<std::uint32_t>(seed % 5);
        shape.late_pct = seed % 4 == 0 ? 0 : 15;
        const bool early = seed % 3 == 0;
        if (early)
            shape.stop_pct = 30;
        const StateRecords kept =
            std::array{no_records, StateRecords::Ids, word_records}[seed / 3 % 3];
        const SearchLts want = reference_search(shape, early, kept);
        for (std::uint64_t threads : {1, 2, 8})
            for (const auto& batch : batches)
                for (bool pooled : {false, true}) {
                    SearchOptions options;
                    options.workers = threads;
                    options.fixed_batch = batch;
                    options.early_stop = early;
                    options.records = kept;
                    if (pooled)
                        options.least_pooled_work_ns = 0;
                    expect_same(want, run(shape, options),
                                fmt::format("seed {} threads {} batch {} pooled {}", seed, threads,
                                            batch ? std::to_string(*batch) : "unset", pooled));
                }
    }
}

// States that only some step leaves are unreachable: the search prunes them, and the pass that
// otherwise shows it need not, run as the list grows, must not miss them.
TEST(ParallelBfs, PrunesUnreachableStatesAsTheReferenceDoes) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        GraphShape shape;
        shape.seed = seed;
        shape.states = static_cast<std::uint32_t>(300 + seed * 211 % 700);
        shape.orphan_pct = seed == 1 ? 1 : 8;
        const bool early = seed % 3 == 0;
        if (early)
            shape.stop_pct = 20;
        // Both kinds of records are renumbered with the states they belong to.
        const StateRecords kept = seed % 2 == 0 ? word_records : StateRecords::Ids;
        const SearchLts want = reference_search(shape, early, kept);
        ASSERT_LT(want.num_states, reference_search(shape, early, kept, false).num_states)
            << "seed " << seed << " has nothing to prune";
        for (std::uint64_t threads : {1, 2, 8})
            for (std::optional<std::uint64_t> batch : {std::optional<std::uint64_t>{}, {5}})
                expect_same(want, run(shape, opts(threads, early, kept, batch)),
                            fmt::format("seed {} threads {} batch {}", seed, threads,
                                        batch ? std::to_string(*batch) : "unset"));
    }
}

TEST(ParallelBfs, EqualsTheReferenceUnderJitter) {
    for (std::uint64_t seed : {3, 4}) {
        GraphShape shape;
        shape.seed = seed;
        shape.states = 40;
        shape.stop_pct = seed == 3 ? 20 : 0;
        const SearchLts want = reference_search(shape, true, word_records);
        for (std::uint64_t threads : {1, 8})
            for (std::optional<std::uint64_t> batch : {std::optional<std::uint64_t>{}, {7}}) {
                SearchOptions options = opts(threads, true, word_records, batch, 3000);
                expect_same(want, run(shape, options),
                            fmt::format("seed {} threads {}", seed, threads));
            }
    }
}

// Many states per level and a deep graph: the adaptive batches change size between passes.
TEST(ParallelBfs, AdaptiveBatchesOnALargeGraphKeepTheNumbering) {
    GraphShape shape;
    shape.seed = 99;
    shape.states = 60000;
    shape.max_out = 6;
    const SearchLts want = reference_search(shape, false, no_records);
    for (std::uint64_t threads : {2, 4})
        expect_same(want, run(shape, opts(threads)), fmt::format("threads {}", threads));
}

// The table of states new to a batch is cleared next to the following expansions: passes of
// changing sizes (whole levels, or fixed batches that end inside levels) reuse it at larger and
// smaller capacities, and a slot left from an earlier pass would renumber a state.
TEST(ParallelBfs, TheBatchTableReusedAcrossPassesOfChangingSize) {
    GraphShape shape;
    shape.seed = 41;
    shape.states = 6000;
    shape.max_out = 6;
    const SearchLts want = reference_search(shape, false, word_records);
    for (std::optional<std::uint64_t> batch : {std::optional<std::uint64_t>{}, {700}, {90}})
        for (std::uint64_t threads : {3, 8})
            expect_same(want, run(shape, opts(threads, false, word_records, batch)),
                        fmt::format("threads {} batch {}", threads,
                                    batch ? std::to_string(*batch) : "unset"));
}

TEST(ParallelBfs, InitialMarkers) {
    struct Case {
        InitialCheck check;
        bool early_stop;
    };
    for (const Case& c :
         {Case{InitialCheck::RangeError, false}, Case{InitialCheck::RangeError, true},
          Case{InitialCheck::InvariantBroken, false}, Case{InitialCheck::InvariantBroken, true}}) {
        GraphShape shape;
        shape.initial = c.check;
        const SearchLts want = reference_search(shape, c.early_stop, no_records);
        SearchOptions options;
        options.workers = 4;
        options.early_stop = c.early_stop;
        expect_same(want, run(shape, options),
                    fmt::format("check {} early {}", static_cast<int>(c.check), c.early_stop));
    }
    // The fixed shapes: a range error explores nothing; a broken invariant stops at once.
    GraphShape shape;
    shape.initial = InitialCheck::RangeError;
    SearchLts range = run(shape, opts(2, true));
    EXPECT_EQ(range.num_states, 2u);
    ASSERT_EQ(range.transitions.size(), 1u);
    EXPECT_EQ(range.transitions[0], lts::new_transition(0, "<range-error>", 1));
    EXPECT_TRUE(range.stopped_early);
    EXPECT_TRUE(range.unexplored.empty());
    shape.initial = InitialCheck::InvariantBroken;
    SearchLts invariant = run(shape, opts(2, true));
    EXPECT_EQ(invariant.transitions, (lts::Transitions{lts::new_transition(0, "<invariant>", 1)}));
    EXPECT_EQ(invariant.unexplored, lts::IdSet{0});
    EXPECT_TRUE(invariant.stopped_early);
}

// A hand-made expander for the exact shapes of one expansion.
class ScriptExpander : public StateExpander {
  public:
    using Script = std::function<void(ExpansionSink&)>;
    explicit ScriptExpander(std::map<StateWord, Script> scripts) : scripts_(std::move(scripts)) {}
    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<ScriptExpander>(scripts_);
    }
    void initial_state(std::vector<StateWord>& out) override { out = {0}; }
    InitialCheck check_initial() override { return InitialCheck::Explore; }
    void expand(ExpansionSink& sink) override {
        auto it = scripts_.find(sink.source_state()[0]);
        if (it != scripts_.end())
            it->second(sink);
    }

  private:
    std::map<StateWord, Script> scripts_;
};

std::uint64_t state(ExpansionSink& sink, StateWord w) {
    const StateWord words[] = {w};
    return sink.state(words);
}

TEST(ParallelBfs, VerdictTargetsAfterNewStatesAndEarlierStatesFirst) {
    const lts::LabelId a = lts::intern_label("p.a");
    std::map<StateWord, ScriptExpander::Script> scripts{
        {0,
         [&](ExpansionSink& s) {
             const std::uint64_t v = s.fresh_state(); // met first, numbered after the new states
             s.transition(s.source(), lts::known_label::declarative_illegal, v);
             s.transition(s.source(), a, state(s, 10));
             s.transition(s.source(), a, state(s, 20));
             s.transition(s.source(), a, s.source());
         }},
        // Both reach 30; 10 is earlier in the frontier, so 30 takes its id from 10's expansion.
        {20, [&](ExpansionSink& s) { s.transition(s.source(), a, state(s, 30)); }},
        {10, [&](ExpansionSink& s) { s.transition(s.source(), a, state(s, 30)); }},
    };
    for (std::uint64_t threads : {1, 2}) {
        ScriptExpander expander(scripts);
        SearchLts lts = parallel_bfs(expander, opts(threads)).value();
        const lts::Transitions want{lts::new_transition(0, "<declarative-illegal>", 3),
                                    lts::new_transition(0, "p.a", 1),
                                    lts::new_transition(0, "p.a", 2),
                                    lts::new_transition(0, "p.a", 0),
                                    lts::new_transition(1, "p.a", 4),
                                    lts::new_transition(2, "p.a", 4)};
        EXPECT_EQ(lts.transitions, want);
        EXPECT_EQ(lts.num_states, 5u);
        EXPECT_FALSE(lts.stopped_early);
    }
}

// A state given its record under an id taken before another state was met comes first: new
// states are numbered in the order of their ids, not in the order they were registered.
TEST(ParallelBfs, NewStatesNumberedInTheOrderOfTheirIds) {
    const lts::LabelId a = lts::intern_label("p.a");
    std::map<StateWord, ScriptExpander::Script> scripts{
        {0,
         [&](ExpansionSink& s) {
             const std::uint64_t late = s.fresh_state();
             s.transition(s.source(), a, late);
             s.transition(s.source(), a, state(s, 10));
             s.state_at(late, std::vector<StateWord>{20});
             // Met again after its record: the same id.
             s.transition(s.source(), a, state(s, 20));
         }},
        {20, [&](ExpansionSink& s) { s.transition(s.source(), a, state(s, 30)); }},
    };
    const lts::Transitions want{lts::new_transition(0, "p.a", 1), lts::new_transition(0, "p.a", 2),
                                lts::new_transition(0, "p.a", 1), lts::new_transition(1, "p.a", 3)};
    for (std::uint64_t threads : {1, 2}) {
        for (bool sharded : {false, true}) {
            if (sharded && threads > 1)
                continue; // the sharded path numbers by timing
            ScriptExpander expander(scripts);
            const SearchLts lts =
                parallel_bfs(expander, opts(threads, false, sharded ? no_records : word_records, {},
                                            0, sharded))
                    .value();
            EXPECT_EQ(lts.transitions, want) << threads << " sharded " << sharded;
            EXPECT_EQ(lts.num_states, 4u);
            if (!sharded) {
                EXPECT_EQ(lts.state_records.at(1), PackedState{{20}});
                EXPECT_EQ(lts.state_records.at(2), PackedState{{10}});
            }
        }
    }
}

TEST(ParallelBfs, EarlyStopKeepsTheStoppingExpansionAndMarksTheRestUnexplored) {
    const lts::LabelId a = lts::intern_label("p.a");
    std::map<StateWord, ScriptExpander::Script> scripts{
        {0,
         [&](ExpansionSink& s) {
             for (StateWord w : {1, 2, 3})
                 s.transition(s.source(), a, state(s, w));
         }},
        {1, [&](ExpansionSink& s) { s.transition(s.source(), a, state(s, 4)); }},
        {2,
         [&](ExpansionSink& s) {
             s.transition(s.source(), a, state(s, 5));
             s.transition(s.source(), lts::known_label::illegal, s.fresh_state());
         }},
        {3, [&](ExpansionSink& s) { s.transition(s.source(), a, state(s, 6)); }},
    };
    for (std::optional<std::uint64_t> batch : {std::optional<std::uint64_t>{}, {1}}) {
        ScriptExpander expander(scripts);
        SearchLts lts = parallel_bfs(expander, opts(4, true, no_records, batch)).value();
        EXPECT_TRUE(lts.stopped_early);
        // 4 came from state 1, 5 from the stopping state 2, then its verdict target 6; state 3
        // and the new states 4 and 5 are never expanded.
        EXPECT_EQ(lts.unexplored, (lts::IdSet{3, 4, 5}));
        EXPECT_EQ(lts.transitions.back(), lts::new_transition(2, "<illegal>", 6));
        EXPECT_EQ(lts.num_states, 7u);
    }
    // Labels that are verdicts but do not stop the search.
    for (lts::LabelId verdict : {lts::known_label::declarative_illegal, lts::known_label::deadlock,
                                 lts::known_label::livelock, lts::known_label::non_compliance}) {
        std::map<StateWord, ScriptExpander::Script> one{
            {0, [&](ExpansionSink& s) { s.transition(s.source(), verdict, s.fresh_state()); }}};
        ScriptExpander expander(one);
        EXPECT_FALSE(parallel_bfs(expander, opts(1, true))->stopped_early) << label_text(verdict);
    }
}

TEST(ParallelBfs, NotesAndStatementsAreCollectedWithFinalIds) {
    const lts::LabelId a = lts::intern_label("p.a");
    const lts::LabelId note = lts::intern_label("ambiguous");
    std::map<StateWord, ScriptExpander::Script> scripts{{0, [&](ExpansionSink& s) {
                                                             const std::uint64_t n = state(s, 7);
                                                             s.transition(s.source(), a, n);
                                                             s.note(n, note);
                                                             s.reached_statement(42);
                                                         }}};
    ScriptExpander expander(scripts);
    SearchLts lts = parallel_bfs(expander, opts(2)).value();
    EXPECT_EQ(lts.state_notes, (std::vector<lts::StateNote>{lts::StateNote{1, note}}));
    EXPECT_EQ(lts.reached_statements, lts::IdSet{42});
}

// One expansion meets more new states than the arena keeps in one run (their records are then
// placed one by one); the next level meets a few states again and again, from every worker.
class WideExpander : public StateExpander {
  public:
    explicit WideExpander(StateWord wide) : wide_(wide) {}
    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<WideExpander>(wide_);
    }
    void initial_state(std::vector<StateWord>& out) override { out = {0}; }
    InitialCheck check_initial() override { return InitialCheck::Explore; }
    void expand(ExpansionSink& sink) override {
        const StateWord k = sink.source_state()[0];
        if (k == 0) {
            for (StateWord j = 1; j <= wide_; ++j) {
                const StateWord words[] = {j, j, j, j, j, j};
                sink.transition(sink.source(), a_, sink.state(words));
                if (j % 1000 == 0)
                    sink.transition(sink.source(), lts::known_label::illegal, sink.fresh_state());
            }
        } else if (k <= wide_) {
            const StateWord words[] = {wide_ + 1 + k % 97};
            sink.transition(sink.source(), a_, sink.state(words));
        }
    }

  private:
    StateWord wide_;
    lts::LabelId a_ = lts::intern_label("p.a");
};

TEST(ParallelBfs, AnExpansionWiderThanOneArenaRun) {
    const StateWord wide = 80'000; // 8 words a record: more than 2 MiB of them
    WideExpander one(wide);
    const SearchLts want = parallel_bfs(one, opts(1, false, word_records)).value();
    ASSERT_EQ(want.num_states, 1 + wide + wide / 1000 + 97);
    for (std::uint64_t threads : {2, 8}) {
        WideExpander many(wide);
        expect_same(want, parallel_bfs(many, opts(threads, false, word_records)).value(),
                    fmt::format("threads {}", threads));
    }
}

// A level of many results whose records together are wider than one arena run, though each
// result's alone is not (one is, too), and which meet each other's states again: the merge on the
// pool lays such a stretch out result by result, and the numbering must not see the difference.
class WideLevelExpander : public StateExpander {
  public:
    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<WideLevelExpander>();
    }
    void initial_state(std::vector<StateWord>& out) override { out = {0}; }
    InitialCheck check_initial() override { return InitialCheck::Explore; }
    void expand(ExpansionSink& sink) override {
        const std::span<const StateWord> source = sink.source_state();
        if (source.size() > 1) {
            const StateWord back[] = {0};
            sink.transition(sink.source(), a_, sink.state(back));
            return;
        }
        const StateWord k = source[0];
        if (k == 0) {
            for (StateWord j = 1; j <= results; ++j) {
                const StateWord words[] = {j};
                sink.transition(sink.source(), a_, sink.state(words));
            }
            return;
        }
        // Four records of 3,000 words (the fourth the first the result before met), and two
        // hundred for one result: more than a run of the arena alone.
        std::vector<StateWord> words(3000, 0);
        for (StateWord j = 0; j < (k == 7 ? 200u : 4u); ++j) {
            words[0] = j == 3 ? k - 1 : k;
            words[1] = j == 3 ? 0 : j;
            sink.transition(sink.source(), a_, sink.state(words));
        }
    }
    static constexpr StateWord results = 200;

  private:
    lts::LabelId a_ = lts::intern_label("p.a");
};

TEST(ParallelBfs, ALevelWiderThanOneArenaRun) {
    WideLevelExpander one;
    const SearchLts want = parallel_bfs(one, opts(1, false, word_records)).value();
    // The initial state, its results, and three new wide records from each, the fourth met
    // before but for result 1's, and 196 more from result 7.
    ASSERT_EQ(want.num_states,
              1 + WideLevelExpander::results + 3 * WideLevelExpander::results + 1 + 196);
    for (std::uint64_t threads : {2, 8}) {
        WideLevelExpander many;
        expect_same(want, parallel_bfs(many, opts(threads, false, word_records)).value(),
                    fmt::format("threads {}", threads));
    }
}

TEST(ParallelBfs, AWorkerCountOfZeroCountsAsOne) {
    GraphShape shape;
    expect_same(reference_search(shape, false, no_records), run(shape, opts(0)), "zero");
}

// A condition an expansion meets, on a worker or on the calling thread, stops the run and comes
// back as its error, the same on every path: a stopped run with its message whole, memory that
// runs out with the states numbered so far (state 0 and its 63 successors; the line names no
// command until `main` has named one). State 0 fans out to 1..63; the expansion of 33 fails.
TEST(ParallelBfs, AConditionInAnExpansionComesBackAsTheRunsError) {
    struct Case {
        std::function<void()> fail;
        std::string message;
    };
    const std::vector<Case> cases{
        {[] { lib::stop_run("state explosion at 33"); }, "state explosion at 33"},
        {[] { throw std::bad_alloc(); },
         "corvane: out of memory (64 states numbered so far)"},
    };
    SearchOptions on_this_thread = opts(8);
    on_this_thread.least_pooled_work_ns = 1e18;
    // Sized as main sizes the process pool: without it, oneTBB warns on standard error when the
    // machine has fewer cores than the eight workers asked for.
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    for (const Case& c : cases) {
        std::map<StateWord, ScriptExpander::Script> scripts{
            {0,
             [](ExpansionSink& s) {
                 for (StateWord w = 1; w < 64; ++w)
                     s.transition(s.source(), lts::known_label::tau, state(s, w));
             }},
            {33, [&](ExpansionSink&) { c.fail(); }},
        };
        for (const SearchOptions& options :
             {opts(1), opts(8), on_this_thread, opts(4, false, no_records, {}, 0, true)}) {
            ScriptExpander expander(scripts);
            const lib::Result<SearchLts> lts = parallel_bfs(expander, options);
            ASSERT_FALSE(lts.ok()) << options.workers << " sharded " << options.sharded;
            EXPECT_EQ(lts.error(), (lib::Error{c.message, 1, true}))
                << options.workers << " sharded " << options.sharded;
        }
    }
}

// When several workers of the sharded search stop, the run hands back the first one's message
// whole (which one comes first is a matter of timing), not a fault of its threads.
TEST(ShardedBfs, KeepsTheFirstStoppedWorkersMessage) {
    std::map<StateWord, ScriptExpander::Script> scripts{
        {0, [](ExpansionSink& s) {
             for (StateWord w = 1; w < 64; ++w)
                 s.transition(s.source(), lts::known_label::tau, state(s, w));
         }}};
    std::set<std::string> messages;
    for (StateWord w = 1; w < 64; ++w) {
        messages.insert(fmt::format("stopped at {}", w));
        scripts.emplace(w, [w](ExpansionSink&) { lib::stop_run(fmt::format("stopped at {}", w)); });
    }
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    for (int round = 0; round < 20; ++round) {
        ScriptExpander expander(scripts);
        const lib::Result<SearchLts> lts =
            parallel_bfs(expander, opts(8, false, no_records, {}, 0, true));
        ASSERT_FALSE(lts.ok());
        EXPECT_TRUE(messages.contains(lts.error().message)) << lts.error().message;
        EXPECT_TRUE(lts.error().ends_run);
    }
}

// A broken invariant inside an expansion still ends the process as an internal error (101), on
// every path (also from a sharded thread).
TEST(ParallelBfsDeathTest, AnInternalErrorInAnExpansionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::map<StateWord, ScriptExpander::Script> scripts{
        {0,
         [](ExpansionSink& s) {
             for (StateWord w = 1; w < 64; ++w)
                 s.transition(s.source(), lts::known_label::tau, state(s, w));
         }},
        {33, [](ExpansionSink&) { lib::internal_error("broken at 33"); }},
    };
    SearchOptions on_this_thread = opts(8);
    on_this_thread.least_pooled_work_ns = 1e18;
    for (const SearchOptions& options :
         {opts(1), opts(8), on_this_thread, opts(4, false, no_records, {}, 0, true)})
        EXPECT_EXIT(
            {
                tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
                lib::install_panic_hook(false);
                ScriptExpander expander(scripts);
                (void)parallel_bfs(expander, options);
            },
            testing::ExitedWithCode(101), "broken at 33")
            << options.workers << " sharded " << options.sharded;
}

// The sharded path numbers by timing; with one thread it is the sequential order, and with
// several it finds the same states and edges.
TEST(ShardedBfs, OneThreadIsTheReferenceAndManyFindTheSameGraph) {
    for (std::uint64_t seed : {5, 6, 7}) {
        GraphShape shape;
        shape.seed = seed;
        shape.states = 3000;
        const SearchLts want = reference_search(shape, false, no_records);
        SearchOptions options = opts(1, false, no_records, {}, 0, true);
        expect_same(want, run(shape, options), "one thread");
        options.workers = 8;
        const SearchLts many = run(shape, options);
        EXPECT_EQ(many.num_states, want.num_states);
        EXPECT_TRUE(many.unexplored.empty());
        EXPECT_EQ(many.reached_statements, want.reached_statements);
        auto labels = [](const SearchLts& l) {
            std::map<std::uint32_t, int> count;
            for (const lts::Transition& t : l.transitions)
                ++count[t.label.value];
            return count;
        };
        EXPECT_EQ(labels(many), labels(want));
        for (InitialCheck check : {InitialCheck::RangeError, InitialCheck::InvariantBroken}) {
            GraphShape marked = shape;
            marked.initial = check;
            expect_same(reference_search(marked, false, no_records),
                        run(marked, opts(1, false, no_records, {}, 0, true)),
                        "marked initial state");
        }
        // Early stop turns the sharded path off.
        options.early_stop = true;
        shape.stop_pct = 50;
        expect_same(reference_search(shape, true, no_records), run(shape, options), "early stop");
    }
}

} // namespace
} // namespace corvane::search

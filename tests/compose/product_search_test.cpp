#include "compose/product_search.h"

#include "lib/failure.h"
#include "lib/result.h"
#include "lts/label_lists.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>

namespace corvane::compose {
namespace {

using Row = std::vector<std::uint32_t>;

// The moves of one product state, in the plain form of the reference below.
struct SearchChain {
    std::vector<lts::LabelId> labels;
    Row target;
    bool is_marker = false;
    std::uint32_t loop = 0; // a marker chain's last label leads back this many labels
};
using Group = std::vector<SearchChain>;
struct Moves {
    std::vector<Group> groups;
    bool tau_loop = false;
};
using MovesOf = std::function<std::optional<Moves>(const Row&)>;

// The search as written out step by step: whole levels, a map of rows, the chains inserted as
// the rules read, labels compared by text.
struct Reference {
    std::map<Row, std::uint64_t> ids;
    std::deque<std::pair<std::uint64_t, Row>> queue;
    lts::Transitions transitions;
    std::uint64_t counter = 0;

    static bool same(lts::LabelId a, lts::LabelId b) {
        return lts::label_text(a) == lts::label_text(b);
    }

    // `path`: the states from the group's source to `source`, which is the last.
    void chain(std::uint64_t source, const SearchChain& c, std::vector<std::uint64_t> path) {
        if (c.labels.empty())
            return;
        std::uint64_t target = 0;
        if (!c.is_marker) {
            auto it = ids.find(c.target);
            if (it != ids.end()) {
                target = it->second;
            } else {
                target = counter++;
                ids.emplace(c.target, target);
                queue.emplace_back(target, c.target);
            }
        }
        std::uint64_t current = source;
        for (std::size_t i = 0; i + 1 < c.labels.size(); ++i) {
            const std::uint64_t next = counter++;
            transitions.push_back({current, next, c.labels[i]});
            current = next;
            path.push_back(next);
        }
        if (c.is_marker && c.loop > 0)
            target = path[path.size() - c.loop]; // after the last label, `loop` back
        transitions.push_back({current, c.is_marker && c.loop == 0 ? current : target,
                               c.labels.back()});
    }

    void group(std::uint64_t source, const Group& g, std::vector<std::uint64_t> path = {}) {
        if (g.empty())
            return;
        if (path.empty())
            path.push_back(source);
        if (g.size() == 1)
            return chain(source, g[0], path);
        bool marked = false;
        for (const SearchChain& c : g)
            for (lts::LabelId l : c.labels)
                marked = marked || lts::in_label_list(lts::LabelList::ChainMarker,
                                                      lts::label_text(l));
        std::size_t n = SIZE_MAX;
        for (std::size_t k = 1; k < g.size(); ++k) {
            std::size_t p = 0;
            while (p < g[0].labels.size() && p < g[k].labels.size() &&
                   same(g[0].labels[p], g[k].labels[p]))
                ++p;
            n = std::min(n, p);
        }
        bool short_chain = false;
        for (const SearchChain& c : g)
            short_chain = short_chain || c.labels.size() <= n;
        if (marked || short_chain) {
            for (const SearchChain& c : g)
                chain(source, c, path);
            return;
        }
        std::uint64_t current = source;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t next = counter++;
            transitions.push_back({current, next, g[0].labels[i]});
            current = next;
            path.push_back(next);
        }
        std::vector<std::string> keys;
        std::map<std::string, Group> subgroups;
        for (const SearchChain& c : g) {
            const std::string key(lts::label_text(c.labels[n]));
            if (!subgroups.contains(key))
                keys.push_back(key);
            SearchChain cut = c;
            cut.labels.erase(cut.labels.begin(), cut.labels.begin() + static_cast<long>(n));
            subgroups[key].push_back(std::move(cut));
        }
        for (const std::string& key : keys)
            group(current, subgroups[key], path);
    }

    // Nothing when some state has no moves.
    std::optional<ProductLts> run(const MovesOf& moves_of, const Row& initial) {
        ids.emplace(initial, 0);
        queue.emplace_back(0, initial);
        counter = 1;
        while (!queue.empty()) {
            std::vector<std::pair<std::uint64_t, Row>> frontier(queue.begin(), queue.end());
            queue.clear();
            std::vector<std::optional<Moves>> results;
            for (const auto& [id, row] : frontier)
                results.push_back(moves_of(row));
            for (std::size_t k = 0; k < frontier.size(); ++k) {
                if (!results[k])
                    return std::nullopt;
                for (const Group& g : results[k]->groups)
                    group(frontier[k].first, g);
                if (results[k]->tau_loop)
                    transitions.push_back(
                        {frontier[k].first, frontier[k].first, lts::intern_label("tau")});
            }
        }
        for (lts::Transition& t : transitions)
            if (lts::label_text(t.label) == "<declarative-illegal>")
                t.label = lts::relabel(t.label, "<illegal>");
        ProductLts out;
        out.lts.transitions = transitions;
        out.lts.num_states = counter;
        for (const auto& [row, id] : ids)
            out.stable_ids.push_back(id);
        std::sort(out.stable_ids.begin(), out.stable_ids.end());
        return out;
    }
};

// The product step over a function of the row.
class StepOf final : public ProductStep {
  public:
    explicit StepOf(MovesOf f) : f_(std::move(f)) {}
    std::unique_ptr<ProductStep> clone() const override { return std::make_unique<StepOf>(f_); }
    bool successors(ProductRow state, ProductMoves& out) override {
        std::optional<Moves> m = f_(Row(state.begin(), state.end()));
        if (!m)
            return false;
        for (const Group& g : m->groups) {
            out.begin_group();
            for (const SearchChain& c : g) {
                if (c.is_marker)
                    out.add_marker_chain(c.labels, c.loop);
                else
                    out.add_chain(c.labels, c.target);
            }
        }
        if (m->tau_loop)
            out.set_tau_loop();
        return true;
    }

  private:
    MovesOf f_;
};

// `pooled_merge_rows` 1 merges every chunk of more than one block on the pool.
std::optional<ProductLts>
search(const MovesOf& f, const Row& initial, std::uint64_t workers, bool debug = false,
       std::size_t pooled_merge_rows = ProductSearchOptions{}.pooled_merge_rows) {
    ProductSearchOptions options;
    options.workers = workers;
    options.debug = debug;
    options.pooled_merge_rows = pooled_merge_rows;
    return flat_product_bfs(StepOf(f), initial, options);
}

// Random moves that depend on the row alone: a few groups of short chains over a small
// alphabet (so that prefixes are often shared), marker labels and marker chains now and then,
// some of them runs that never complete.
MovesOf random_moves(std::uint64_t seed, std::size_t width, std::uint32_t values) {
    static const std::vector<std::string> alphabet{
        "a", "b", "a", "b", "c", "<illegal>", "<queue-full>", "<declarative-illegal>", "tau"};
    std::vector<lts::LabelId> labels;
    for (const std::string& l : alphabet)
        labels.push_back(lts::intern_label(l));
    return [=](const Row& row) -> std::optional<Moves> {
        std::uint64_t h = seed;
        for (std::uint32_t w : row)
            h = (h ^ w) * 0x9e3779b97f4a7c15ULL + 1;
        std::mt19937_64 rng(h);
        auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(rng() % n); };
        Moves m;
        const std::size_t groups = pick(4);
        for (std::size_t g = 0; g < groups; ++g) {
            Group group;
            const std::size_t chains = pick(10) == 0 ? 34 + pick(6) : 1 + pick(4);
            for (std::size_t c = 0; c < chains; ++c) {
                SearchChain chain;
                const std::size_t length = pick(5);
                for (std::size_t i = 0; i < length; ++i)
                    chain.labels.push_back(labels[pick(i < 2 ? 2 : labels.size())]);
                chain.is_marker = pick(10) == 0;
                // Half the marker chains are runs that never complete, their rounds leading
                // back anywhere along the chain, into a shared prefix or to the source.
                if (chain.is_marker && length > 0 && pick(2) == 0)
                    chain.loop = static_cast<std::uint32_t>(1 + pick(length));
                chain.target.resize(width);
                for (std::uint32_t& v : chain.target)
                    v = static_cast<std::uint32_t>(pick(values));
                group.push_back(std::move(chain));
            }
            m.groups.push_back(std::move(group));
        }
        m.tau_loop = pick(4) == 0;
        return m;
    };
}

void expect_same(const std::optional<ProductLts>& got, const std::optional<ProductLts>& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want)
        return;
    EXPECT_EQ(got->lts.num_states, want->lts.num_states);
    EXPECT_EQ(got->lts.initial, 0u);
    EXPECT_FALSE(got->lts.stopped_early);
    EXPECT_TRUE(got->lts.unexplored.empty());
    EXPECT_EQ(got->stable_ids, want->stable_ids);
    ASSERT_EQ(got->lts.transitions.size(), want->lts.transitions.size());
    for (std::size_t t = 0; t < want->lts.transitions.size(); ++t)
        ASSERT_EQ(got->lts.transitions[t], want->lts.transitions[t]) << "transition " << t;
}

// The search equals the reference for random moves at 1, 2 and 8 workers, with chunks merged on
// the calling thread and on the pool.
TEST(FlatProductSearch, EqualsTheReference) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const std::size_t width = seed % 4;
        const MovesOf f = random_moves(seed, width, 4);
        const Row initial(width, 0);
        const std::optional<ProductLts> want = Reference().run(f, initial);
        ASSERT_TRUE(want.has_value());
        for (const std::uint64_t workers : {1u, 2u, 8u})
            for (const std::size_t pooled_rows : {std::size_t{1}, std::size_t{1} << 20}) {
                SCOPED_TRACE(::testing::Message()
                             << workers << " workers, pooled from " << pooled_rows);
                expect_same(search(f, initial, workers, false, pooled_rows), want);
            }
    }
}

// A product large enough to be computed in several chunks, and on the pool.
TEST(FlatProductSearch, LargeProductsEqualTheReference) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    const MovesOf f = random_moves(99, 3, 40);
    const Row initial(3, 0);
    const std::optional<ProductLts> want = Reference().run(f, initial);
    ASSERT_TRUE(want.has_value());
    ASSERT_GT(want->stable_ids.size(), 20000u);
    for (const std::uint64_t workers : {1u, 2u, 8u})
        for (const std::size_t pooled_rows : {std::size_t{1}, std::size_t{1} << 20})
            expect_same(search(f, initial, workers, false, pooled_rows), want);
}

// Levels whose states have very different numbers of moves: one, then 25, alternately, and
// none at all on the last level. The transition list is given room for a chunk from the rows
// before it, so this room falls short on the levels of 25 moves and is far too large on the
// last one; the list must still come out exactly as the reference makes it.
TEST(FlatProductSearch, UnevenLevelsEqualTheReference) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    const lts::LabelId a = lts::intern_label("a");
    const MovesOf f = [a](const Row& row) -> std::optional<Moves> {
        Moves m;
        const std::uint32_t level = row[0];
        if (level >= 6)
            return m;
        const std::uint32_t n = level % 2 == 0 ? 1 : 25;
        for (std::uint32_t c = 0; c < n; ++c)
            m.groups.push_back({SearchChain{{a}, Row{level + 1, (row[1] * n + c) % 3000}, false}});
        return m;
    };
    const Row initial{0, 0};
    const std::optional<ProductLts> want = Reference().run(f, initial);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(want->stable_ids.size(), 1u + 1 + 25 + 25 + 625 + 625 + 3000);
    for (const std::uint64_t workers : {1u, 2u, 8u})
        for (const std::size_t pooled_rows : {std::size_t{1}, std::size_t{1} << 20}) {
            SCOPED_TRACE(::testing::Message()
                         << workers << " workers, pooled from " << pooled_rows);
            expect_same(search(f, initial, workers, false, pooled_rows), want);
        }
}

// The state a search that cannot compose reports through `on_failure`, at `workers` workers,
// merging in the pool from the first row on.
std::optional<std::pair<std::uint64_t, Row>> reported_failure(const MovesOf& f, const Row& start,
                                                              std::uint64_t workers) {
    std::optional<std::pair<std::uint64_t, Row>> reported;
    ProductSearchOptions options;
    options.workers = workers;
    options.pooled_merge_rows = 1;
    options.on_failure = [&](std::uint64_t id, ProductRow row) {
        reported.emplace(id, Row(row.begin(), row.end()));
    };
    EXPECT_FALSE(flat_product_bfs(StepOf(f), start, options).has_value());
    return reported;
}

// One state without moves, however deep, makes the whole result nothing.
TEST(FlatProductSearch, AnyStateThatCannotBeComposedMakesNothing) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    // Random moves, and a step of either leaf from every state, so that all 36 rows are reached.
    const MovesOf random = random_moves(7, 2, 6);
    const MovesOf base = [random](const Row& row) -> std::optional<Moves> {
        std::optional<Moves> m = random(row);
        m->groups.push_back({{{lts::intern_label("a")}, Row{(row[0] + 1) % 6, row[1]}, false},
                             {{lts::intern_label("b")}, Row{row[0], (row[1] + 1) % 6}, false}});
        return m;
    };
    Reference reachable;
    ASSERT_TRUE(reachable.run(base, Row{0, 0}).has_value());
    ASSERT_EQ(reachable.ids.size(), 36u);
    std::vector<Row> rows;
    for (const auto& [row, id] : reachable.ids)
        rows.push_back(row);
    for (const Row& bad : {Row{0, 0}, rows[rows.size() / 2], rows.back()}) {
        const MovesOf f = [&](const Row& row) -> std::optional<Moves> {
            if (row == bad)
                return std::nullopt;
            return base(row);
        };
        for (const std::uint64_t workers : {1u, 8u})
            EXPECT_FALSE(search(f, Row{0, 0}, workers, false, 1).has_value());
    }
    // Of two such states, the one numbered first is reported, at any worker count.
    const Row late = rows.back(), early = rows[rows.size() / 2];
    const std::uint64_t first = std::min(reachable.ids.at(late), reachable.ids.at(early));
    const MovesOf f = [&](const Row& row) -> std::optional<Moves> {
        if (row == late || row == early)
            return std::nullopt;
        return base(row);
    };
    for (const std::uint64_t workers : {1u, 2u, 8u}) {
        const auto reported = reported_failure(f, Row{0, 0}, workers);
        ASSERT_TRUE(reported.has_value());
        EXPECT_EQ(reported->first, first) << workers;
        EXPECT_EQ(reachable.ids.at(reported->second), first) << workers;
    }
}

// Levels of 6000 states, each with one move to the state of the same column one level on: the
// rows of a level left after a whole chunk are fewer than a chunk, and go ahead as a short one
// while that chunk is merged; a state that cannot be composed among them is still the one
// reported.
TEST(FlatProductSearch, ShortChunksAheadEqualTheReference) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    const lts::LabelId a = lts::intern_label("a");
    constexpr std::uint32_t columns = 6000;
    const MovesOf f = [a](const Row& row) -> std::optional<Moves> {
        Moves m;
        const std::uint32_t level = row[0];
        if (level >= 4)
            return m;
        if (level == 0) {
            for (std::uint32_t c = 0; c < columns; ++c)
                m.groups.push_back({SearchChain{{a}, Row{1, c}, false}});
            return m;
        }
        m.groups.push_back({SearchChain{{a}, Row{level + 1, row[1]}, false}});
        return m;
    };
    const Row initial{0, 0};
    const std::optional<ProductLts> want = Reference().run(f, initial);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(want->stable_ids.size(), 1u + 4 * columns);
    for (const std::uint64_t workers : {1u, 2u, 8u})
        for (const std::size_t pooled_rows : {std::size_t{1}, std::size_t{256}}) {
            SCOPED_TRACE(::testing::Message()
                         << workers << " workers, pooled from " << pooled_rows);
            expect_same(search(f, initial, workers, false, pooled_rows), want);
        }
    // Level 1 is rows [1, 6001): rows past its first chunk, then the last of the level.
    for (const std::uint32_t column : {4500u, columns - 1}) {
        const Row bad{1, column};
        const MovesOf failing = [&](const Row& row) -> std::optional<Moves> {
            if (row == bad)
                return std::nullopt;
            return f(row);
        };
        for (const std::uint64_t workers : {1u, 2u, 8u}) {
            const auto reported = reported_failure(failing, initial, workers);
            ASSERT_TRUE(reported.has_value()) << workers;
            EXPECT_EQ(reported->first, 1u + column) << workers;
            EXPECT_EQ(reported->second, bad) << workers;
        }
    }
}

// The rows the reference reaches from `initial`, with their ids, in id order (none when it
// cannot compose one).
std::vector<std::pair<std::uint64_t, Row>> reachable_by_id(const MovesOf& moves,
                                                           const Row& initial) {
    Reference reachable;
    std::vector<std::pair<std::uint64_t, Row>> by_id;
    if (!reachable.run(moves, initial).has_value())
        return by_id;
    for (const auto& [row, id] : reachable.ids)
        by_id.emplace_back(id, row);
    std::sort(by_id.begin(), by_id.end());
    return by_id;
}

// In a product of many chunks, each computed while the one before is merged, a state that
// cannot be composed deep in the search is still the one reported: of two, the one numbered
// first, even when the later one lies in a chunk computed before the earlier one's is merged.
TEST(FlatProductSearch, FailuresInChunksComputedAheadReportTheFirst) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    const MovesOf base = random_moves(99, 3, 40);
    const std::vector<std::pair<std::uint64_t, Row>> by_id = reachable_by_id(base, Row{0, 0, 0});
    ASSERT_FALSE(by_id.empty());
    ASSERT_GT(by_id.size(), 20000u);
    // Rows a few chunks apart, and rows in neighbouring chunks, late in the search.
    const std::size_t n = by_id.size();
    for (const auto& [early, late] : {std::pair{n / 2, n - 1}, std::pair{n - 5000, n - 1000}}) {
        const Row bad_early = by_id[early].second, bad_late = by_id[late].second;
        const MovesOf f = [&](const Row& row) -> std::optional<Moves> {
            if (row == bad_early || row == bad_late)
                return std::nullopt;
            return base(row);
        };
        for (const std::uint64_t workers : {1u, 2u, 8u}) {
            const auto reported = reported_failure(f, Row{0, 0, 0}, workers);
            ASSERT_TRUE(reported.has_value()) << workers;
            EXPECT_EQ(reported->first, by_id[early].first) << workers;
            EXPECT_EQ(reported->second, bad_early) << workers;
        }
    }
}

// A step that stops the run, on whichever worker computes it, in a chunk computed ahead of the
// merge or on its own, ends the search with that stop, and the search does return.
TEST(FlatProductSearch, AStopInAStepEndsTheSearch) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
    const MovesOf base = random_moves(99, 3, 40);
    const std::vector<std::pair<std::uint64_t, Row>> by_id = reachable_by_id(base, Row{0, 0, 0});
    ASSERT_FALSE(by_id.empty());
    for (std::size_t eighth = 0; eighth <= 8; ++eighth) {
        const std::size_t at = std::min(by_id.size() - 1, 1 + by_id.size() * eighth / 8);
        const Row stopping = by_id[at].second;
        const MovesOf f = [&](const Row& row) -> std::optional<Moves> {
            if (row == stopping)
                lib::stop_run("a step stopped");
            return base(row);
        };
        for (const std::uint64_t workers : {1u, 2u, 8u}) {
            SCOPED_TRACE(::testing::Message() << "state " << at << ", " << workers << " workers");
            ProductSearchOptions options;
            options.workers = workers;
            options.pooled_merge_rows = 1;
            auto run = std::async(std::launch::async, [&] {
                (void)flat_product_bfs(StepOf(f), Row{0, 0, 0}, options);
            });
            // A watchdog, not a measurement: workers left waiting never let the search return.
            if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
                ADD_FAILURE() << "no result after two minutes";
                std::abort();
            }
            try {
                run.get();
                ADD_FAILURE() << "the search went on";
            } catch (const lib::RunStopped& stopped) {
                EXPECT_EQ(stopped.error.message, "a step stopped");
            }
        }
    }
}

lts::LabelId label(const char* text) {
    return lts::intern_label(text);
}

// A chain of three labels to a new state adds one stable and two mid-chain states.
TEST(FlatProductSearch, ThreeLabelChainAndItsDebugLine) {
    const MovesOf f = [](const Row& row) -> std::optional<Moves> {
        Moves m;
        if (row == Row{0})
            m.groups.push_back({{{label("a"), label("b"), label("c")}, Row{1}, false}});
        return m;
    };
    ::testing::internal::CaptureStderr();
    std::optional<ProductLts> lts = search(f, Row{0}, 1, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lts.has_value());
    EXPECT_EQ(err, "[compose] stable(BFS-frontier)=2 total(incl mid-chain)=4 transitions=3\n");
    EXPECT_EQ(lts->stable_ids, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(lts->lts.num_states, 4u);
    const lts::Transitions want{
        {0, 2, label("a")}, {2, 3, label("b")}, {3, 1, label("c")}};
    EXPECT_EQ(lts->lts.transitions, want);

    ::testing::internal::CaptureStderr();
    (void)search(f, Row{0}, 1, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(FlatProductSearch, NoMovesIsOneState) {
    const MovesOf none = [](const Row&) -> std::optional<Moves> { return Moves{}; };
    for (const Row& initial : {Row{}, Row{3, 4}}) {
        std::optional<ProductLts> lts = search(none, initial, 2);
        ASSERT_TRUE(lts.has_value());
        EXPECT_EQ(lts->lts.num_states, 1u);
        EXPECT_TRUE(lts->lts.transitions.empty());
        EXPECT_EQ(lts->stable_ids, std::vector<std::uint64_t>{0});
    }
}

// "<declarative-illegal>" comes out as "<illegal>" read as before; the "tau" self-loop follows
// the state's chains.
TEST(FlatProductSearch, IllegalRelabelAndTauLoop) {
    const MovesOf f = [](const Row& row) -> std::optional<Moves> {
        Moves m;
        if (row == Row{0}) {
            m.groups.push_back({{{label("<declarative-illegal>")}, Row{}, true}});
            m.groups.push_back({{{label("e")}, Row{1}, false}});
            m.tau_loop = true;
        }
        return m;
    };
    std::optional<ProductLts> lts = search(f, Row{0}, 1);
    ASSERT_TRUE(lts.has_value());
    ASSERT_EQ(lts->lts.transitions.size(), 3u);
    const lts::Transition& illegal = lts->lts.transitions[0];
    EXPECT_EQ(illegal.source, 0u);
    EXPECT_EQ(illegal.target, 0u);
    EXPECT_EQ(lts::label_text(illegal.label), "<illegal>");
    EXPECT_EQ(lts::label_class(illegal.label), lts::LabelClass::Normal);
    EXPECT_EQ(lts::label_kind(illegal.label), lts::label_kind(lts::known_label::declarative_illegal));
    EXPECT_EQ(lts->lts.transitions[1], (lts::Transition{0, 1, label("e")}));
    EXPECT_EQ(lts->lts.transitions[2], (lts::Transition{0, 0, lts::known_label::tau}));
}

// The search numbers no more states than its bound: one more stops the run with its message,
// whether the chunk is merged on the calling thread or on the pool.
TEST(FlatProductSearch, MoreStatesThanTheBoundEndTheRun) {
    const MovesOf chain = [](const Row& row) -> std::optional<Moves> {
        Moves m;
        m.groups.push_back({{{label("a"), label("b")}, Row{row[0] + 1}, false}});
        return m;
    };
    // A level of 40 rows merged on the pool: 41 states before it, 80 more in it.
    const MovesOf fan = [](const Row& row) -> std::optional<Moves> {
        Moves m;
        if (row[0] == 0)
            for (std::uint32_t k = 1; k <= 40; ++k)
                m.groups.push_back({{{label("a")}, Row{k}, false}});
        else if (row[0] <= 40)
            m.groups.push_back({{{label("a"), label("b")}, Row{row[0] + 100}, false}});
        return m;
    };
    struct Case {
        const MovesOf* moves;
        std::uint64_t workers;
        std::uint64_t bound;
        const char* message;
    };
    for (const Case& c :
         {Case{&chain, 1, 9, "more than 9 states"}, Case{&fan, 2, 60, "more than 60 states"}}) {
        ProductSearchOptions options;
        options.max_states = c.bound;
        options.workers = c.workers;
        options.pooled_merge_rows = 1;
        // The stop leaves the search for the composer's entry to hand back as its error.
        try {
            (void)flat_product_bfs(StepOf(*c.moves), Row{0}, options);
            ADD_FAILURE() << c.message << ": the search went on";
        } catch (const lib::RunStopped& stopped) {
            EXPECT_EQ(stopped.error,
                      (lib::Error{fmt::format("the state space has {}, more than one search can "
                                              "number",
                                              c.message),
                                  1, true}));
        }
    }
    ProductSearchOptions options;
    options.max_states = 121;
    options.workers = 2;
    options.pooled_merge_rows = 1;
    EXPECT_EQ(flat_product_bfs(StepOf(fan), Row{0}, options)->lts.num_states, 121u);
}

} // namespace
} // namespace corvane::compose

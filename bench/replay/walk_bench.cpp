// The trace walker against the exploration it walks: along a 10^4-label pseudo-random trail of
// the counters example, each stored state is explored as the replay explores it and the next
// trail entry is walked through that exploration. A walk should cost well under its exploration,
// and the time per entry should not depend on how long the trail is.
#include "exec/expand.h"
#include "model/state.h"
#include "replay/walk/walker.h"
#include "support/replay_setup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace corvane::replay {
namespace {

constexpr std::size_t kTrailLabels = 10'000;

// One stored state of the trail, where its entry starts, and its exploration as the walker
// reads it.
struct Stop {
    model::StateRecord state;
    std::size_t at = 0;
    walk::RecordedGraph graph;
    std::unique_ptr<walk::EdgeIndex> index;
};

struct Setup {
    model::ModelContext ctx;
    std::unique_ptr<exec::Session> session;
    std::vector<std::string> trail;
    std::vector<Stop> stops;
    walk::WalkOptions options;
    walk::WalkSlots slots;
};

walk::RecordedGraph explored_graph(Setup& s, const model::StateRecord& state) {
    model::reset_queues(s.ctx);
    const exec::RecordedExploration r =
        exec::explore_state_recorded(*s.session, s.ctx, state.view());
    return walk::graph_of_exploration(r, s.ctx.model());
}

walk::WalkOutcome walk_stop(Setup& s, const Stop& stop, std::span<const std::string> trail) {
    const walk::WalkEnv env{s.ctx,
                            stop.graph.graph,
                            *stop.index,
                            stop.graph.snapshot_overrides,
                            stop.graph.dispatch_map,
                            s.options,
                            s.slots};
    return walk::walk_from_snapshot(env, trail.subspan(stop.at), stop.graph.graph.root, false,
                                    walk::WalkFlags{});
}

// The counters model, its trail, and every stop along the trail with its exploration.
Setup build_setup() {
    Setup out;
    bench::ReplayModel m = bench::load_replay_model("examples/counters/counters.tvn", "Counters");
    out.ctx = std::move(m.ctx);
    out.session = std::move(m.session);
    // A trail of calls picked by a fixed linear congruential sequence, each with its return.
    const char* events[] = {"up_a", "down_a", "up_b", "down_b", "up_c", "down_c", "up_d", "down_d"};
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    while (out.trail.size() < kTrailLabels) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        out.trail.push_back(std::string("counters.") + events[(seed >> 33) % 8]);
        out.trail.push_back("counters.return");
    }
    // Each stop's state is where the walk of the stop before ended.
    model::StateRecord at = out.session->capture(out.ctx);
    for (std::size_t pos = 0; pos < out.trail.size();) {
        Stop stop{at, pos, explored_graph(out, at), nullptr};
        stop.index = std::make_unique<walk::EdgeIndex>(stop.graph.graph.edges);
        const walk::WalkOutcome o = walk_stop(out, stop, out.trail);
        if (o.failed() || o.consumed == 0)
            std::abort();
        pos += o.consumed;
        at = o.state;
        out.stops.push_back(std::move(stop));
    }
    return out;
}

Setup& setup() {
    static Setup s = build_setup();
    return s;
}

// What the replay does before it walks: the recorded exploration and the walker's graph and
// index over it.
void BM_ExploreStoredState(benchmark::State& state) {
    Setup& s = setup();
    const bench::PerItemCounters counters(state, "entries/s", "allocs/entry");
    std::size_t k = 0;
    for (auto _ : state) {
        walk::RecordedGraph g = explored_graph(s, s.stops[k].state);
        const walk::EdgeIndex index(g.graph.edges);
        benchmark::DoNotOptimize(index.edges().data());
        k = (k + 1) % s.stops.size();
    }
}
BENCHMARK(BM_ExploreStoredState);

// The walk of one entry, over the stops of the first `range(0)` trail labels, each walk handed
// the trail cut to its first `range(1)` labels. Between {1000, 1000} and {1000, 10000} only the
// trail after each stop grows (a cost that grew with it would show); {10000, 10000} walks ten
// times as many stops, whose explorations no longer stay in the cache together.
void BM_WalkNextEntry(benchmark::State& state) {
    Setup& s = setup();
    const auto labels = static_cast<std::size_t>(state.range(0));
    std::size_t count = 0;
    while (count < s.stops.size() && s.stops[count].at < labels)
        ++count;
    const std::span<const std::string> trail(s.trail.data(),
                                             static_cast<std::size_t>(state.range(1)));
    std::size_t k = 0;
    const bench::PerItemCounters counters(state, "entries/s", "allocs/entry");
    for (auto _ : state) {
        benchmark::DoNotOptimize(walk_stop(s, s.stops[k], trail));
        k = (k + 1) % count;
    }
}
BENCHMARK(BM_WalkNextEntry)
    ->Args({1'000, 1'000})
    ->Args({1'000, kTrailLabels})
    ->Args({kTrailLabels, kTrailLabels});

} // namespace
} // namespace corvane::replay

// The trace walker against the exploration it walks: along a 10^4-label pseudo-random trail of
// the counters example, each stored state is explored as the replay explores it and the next
// trail entry is walked through that exploration. A walk should cost well under its exploration,
// and the time per entry should not depend on how long the trail is.
#include "exec/expand.h"
#include "exec/program.h"
#include "exec/session.h"
#include "load/loader.h"
#include "model/build.h"
#include "model/state.h"
#include "replay/walk/walker.h"
#include "support/allocation_counter.h"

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
    RecordedGraph graph;
    std::unique_ptr<EdgeIndex> index;
};

struct Setup {
    model::ModelContext ctx;
    std::unique_ptr<exec::Session> session;
    std::vector<std::string> trail;
    std::vector<Stop> stops;
    WalkOptions options;
    WalkSlots slots;
};

RecordedGraph explored_graph(Setup& s, const model::StateRecord& state) {
    model::reset_queues(s.ctx);
    const exec::RecordedExploration r = exec::explore_state_recorded(*s.session, s.ctx, state.view());
    return graph_of_exploration(r, s.ctx.model());
}

WalkOutcome walk_stop(Setup& s, const Stop& stop, std::span<const std::string> trail) {
    const WalkEnv env{s.ctx,       stop.graph.graph, *stop.index, stop.graph.snapshot_overrides,
                      stop.graph.dispatch_map, s.options, s.slots};
    return walk_from_snapshot(env, trail.subspan(stop.at), stop.graph.graph.root, false,
                              WalkFlags{});
}

Setup& setup() {
    static Setup s = [] {
        Setup out;
        load::LoadOptions options;
        options.model_path = CORVANE_SOURCE_DIR "/examples/counters/counters.tvn";
        auto loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        auto built = model::select_model(*loaded, "Counters", options.model_path, {});
        if (!built)
            std::abort();
        out.ctx = std::move(built).value();
        model::reset_queues(out.ctx);
        out.session = std::make_unique<exec::Session>(exec::compile_exec_program(out.ctx.core));
        out.session->exact_states = true;
        // A trail of calls picked by a fixed linear congruential sequence, each with its return.
        const char* events[] = {"up_a", "down_a", "up_b", "down_b",
                                "up_c", "down_c", "up_d", "down_d"};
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
            stop.index = std::make_unique<EdgeIndex>(stop.graph.graph.edges);
            const WalkOutcome o = walk_stop(out, stop, out.trail);
            if (o.failed() || o.consumed == 0)
                std::abort();
            pos += o.consumed;
            at = o.state;
            out.stops.push_back(std::move(stop));
        }
        return out;
    }();
    return s;
}

void report(benchmark::State& state, std::uint64_t allocations_before) {
    const double n = static_cast<double>(state.iterations());
    state.counters["entries/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["allocs/entry"] =
        static_cast<double>(corvane::bench::process_allocations() - allocations_before) / n;
}

// What the replay does before it walks: the recorded exploration and the walker's graph and
// index over it.
void BM_ExploreStoredState(benchmark::State& state) {
    Setup& s = setup();
    std::size_t k = 0;
    const std::uint64_t before = corvane::bench::process_allocations();
    for (auto _ : state) {
        RecordedGraph g = explored_graph(s, s.stops[k].state);
        const EdgeIndex index(g.graph.edges);
        benchmark::DoNotOptimize(index.edges().data());
        k = (k + 1) % s.stops.size();
    }
    report(state, before);
}
BENCHMARK(BM_ExploreStoredState);

// The walk of one entry, over the stops of the first `range(0)` trail labels: the trail after a
// stop is as long as the whole trail, so a cost that grew with it would show between the args.
void BM_WalkNextEntry(benchmark::State& state) {
    Setup& s = setup();
    const auto labels = static_cast<std::size_t>(state.range(0));
    std::size_t count = 0;
    while (count < s.stops.size() && s.stops[count].at < labels)
        ++count;
    const std::span<const std::string> trail(s.trail.data(), labels);
    std::size_t k = 0;
    const std::uint64_t before = corvane::bench::process_allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(walk_stop(s, s.stops[k], trail));
        k = (k + 1) % count;
    }
    report(state, before);
}
BENCHMARK(BM_WalkNextEntry)->Arg(1'000)->Arg(kTrailLabels);

} // namespace
} // namespace corvane::replay

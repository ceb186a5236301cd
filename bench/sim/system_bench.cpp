// A system with one behavioural leaf against that leaf alone: the batch replay of the same trail
// of 10^4 labels (flips and their replies), once on the system through its outer port and once
// on the leaf component. The system's cost over the leaf's is the price of the projection.
//
// A system of two leaves, the front calling the back for every call on its outer port: rounds of
// call and reply replayed through the multi-leaf routing at two lengths (the cost of a round must
// not grow with the trace), against the front component replayed alone on the same rounds, and
// the trace check of such rounds.
#include "load/loader.h"
#include "model/build.h"
#include "sim/check_trace.h"
#include "sim/simulate.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

constexpr const char* kRoom = R"(interface ISwitch {
  in void flip();
  behaviour {
    bool up = false;
    on flip: up = !up;
  }
}
component Lamp {
  provides ISwitch s;
  behaviour {
    bool lit = false;
    on s.flip(): lit = !lit;
  }
}
component Room {
  provides ISwitch wall;
  system {
    Lamp lamp;
    wall <=> lamp.s;
  }
}
)";

// A model text written to a file and loaded, with its system and one of its components.
struct Loaded {
    load::LoadedModel loaded;
    model::ModelContext system;
    model::ModelContext component;
};

Loaded* load_pair(const char* text, const char* file, const char* system, const char* component) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / file;
    std::ofstream(path) << text;
    load::LoadOptions options;
    options.model_path = path.string();
    auto* out = new Loaded{std::move(load::load_model(options).value()), {}, {}};
    out->system = model::select_model(out->loaded, system, options.model_path, {}).value();
    out->component = model::select_model(out->loaded, component, options.model_path, {}).value();
    return out;
}

Loaded& room_model() {
    static Loaded* model = load_pair(kRoom, "corvane_system_bench_room.tvn", "Room", "Lamp");
    return *model;
}

std::vector<std::string> flips(const std::string& port, std::size_t labels) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < labels / 2; ++i) {
        out.push_back(port + ".flip");
        out.push_back(port + ".return");
    }
    return out;
}

std::FILE* null_out() {
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

void run(benchmark::State& state, const model::ModelContext& model, const std::string& port) {
    Loaded& s = room_model();
    const std::vector<std::string> trail = flips(port, static_cast<std::size_t>(state.range(0)));
    const SimulateOptions options;
    for (auto _ : state) {
        model::ModelContext ctx = model;
        replay::engine::ReplaySession rs = replay_session(ctx, options);
        const BatchOutcome o = run_batch_text(s.loaded, ctx, rs, trail, "", null_out(), null_out());
        if (o.exit_code != 0)
            state.SkipWithError(o.run_log.c_str());
    }
    state.counters["per_label"] = benchmark::Counter(
        static_cast<double>(trail.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OneLeafSystem(benchmark::State& state) { run(state, room_model().system, "wall"); }
void BM_LeafComponent(benchmark::State& state) { run(state, room_model().component, "s"); }

BENCHMARK(BM_LeafComponent)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneLeafSystem)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr const char* kChain = R"(interface IPing {
  in void ping();
  behaviour {
    on ping: {}
  }
}
component Front {
  provides IPing p;
  requires IPing r;
  behaviour {
    on p.ping(): r.ping();
  }
}
component Back {
  provides IPing p;
  behaviour {
    bool hit = false;
    on p.ping(): hit = !hit;
  }
}
component Chain {
  provides IPing top;
  system {
    Front front;
    Back back;
    top <=> front.p;
    front.r <=> back.p;
  }
}
)";

Loaded& chain_model() {
    static Loaded* model = load_pair(kChain, "corvane_system_bench_chain.tvn", "Chain", "Front");
    return *model;
}

// `rounds` rounds of `round`, the labels of one call and its reply.
std::vector<std::string> rounds_of(const std::vector<std::string>& round, std::size_t rounds) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rounds; ++i)
        out.insert(out.end(), round.begin(), round.end());
    return out;
}

void run_rounds(benchmark::State& state, const model::ModelContext& model,
                const std::vector<std::string>& round) {
    Loaded& c = chain_model();
    const std::size_t rounds = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> trail = rounds_of(round, rounds);
    const SimulateOptions options;
    for (auto _ : state) {
        model::ModelContext ctx = model;
        replay::engine::ReplaySession rs = replay_session(ctx, options);
        const BatchOutcome o = run_batch_text(c.loaded, ctx, rs, trail, "", null_out(), null_out());
        if (o.exit_code != 0)
            state.SkipWithError(o.run_log.c_str());
    }
    state.counters["per_round"] = benchmark::Counter(
        static_cast<double>(rounds),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_label"] = benchmark::Counter(
        static_cast<double>(trail.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TwoLeafCallReply(benchmark::State& state) {
    run_rounds(state, chain_model().system, {"top.ping", "top.return"});
}
void BM_CallingLeafAlone(benchmark::State& state) {
    run_rounds(state, chain_model().component, {"p.ping", "r.ping", "r.return", "p.return"});
}

BENCHMARK(BM_CallingLeafAlone)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TwoLeafCallReply)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The trace check of such rounds, turn by turn as a user's golden is checked: each turn's replay
// goes on where the last turn's stood, so that a round costs a few times what it costs in the
// batch replay above, the same at every length (a whole replay per turn made it grow with the
// trace).
void BM_TwoLeafCheckTrace(benchmark::State& state) {
    Loaded& c = chain_model();
    const std::size_t rounds = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> trail = rounds_of({"top.ping", "top.return"}, rounds);
    SimulateOptions options;
    options.check_trace = "golden";
    for (auto _ : state) {
        model::ModelContext ctx = c.system;
        set_run_switches(ctx, options);
        replay::engine::ReplaySession rs = replay_session(ctx, options);
        if (check_trace(c.loaded, ctx, trail, rs, null_out(), null_out()) != 0)
            state.SkipWithError("the trace check did not go through");
    }
    state.counters["per_round"] = benchmark::Counter(static_cast<double>(rounds),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_TwoLeafCheckTrace)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace corvane::sim

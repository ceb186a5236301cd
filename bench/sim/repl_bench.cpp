// The JSON-lines session on the counters example. One turn of a session whose trail holds k
// events (each a call the model answers) against a batch replay of the same 2k labels: a turn
// replays the whole trail twice (open, then closed to look for a verdict), so it should stay
// within a small factor of the batch replay and grow with its trail only. Also the time to the
// first reply, written before any request, and a whole session of 300 requests.
#include "load/loader.h"
#include "model/build.h"
#include "replay/cascade/entry.h"
#include "sim/json_repl.h"
#include "sim/repl_turn.h"
#include "sim/simulate.h"
#include "support/counters_trail.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace corvane::sim {
namespace {

using bench::counters_model;

model::ModelContext session_context() {
    model::ModelContext ctx = counters_model().ctx;
    SimulateOptions options;
    options.repl = true;
    options.json = true;
    set_run_switches(ctx, options);
    set_extend_mode(ctx, 1);
    return ctx;
}

void BM_BatchReplay(benchmark::State& state) {
    bench::LoadedCounters& s = counters_model();
    const std::vector<std::string> trail =
        bench::counters_trail(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        model::ModelContext ctx = s.ctx;
        replay::engine::ReplaySession rs(ctx);
        replay::engine::ReplayResult r =
            replay::cascade::render_trace_entry(rs, s.loaded, ctx, trail);
        if (std::holds_alternative<replay::RenderFailure>(r))
            state.SkipWithError("the batch replay failed");
    }
}
BENCHMARK(BM_BatchReplay)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

// The turn after the k-th event: the top trail holds k - 1 answered calls and the k-th call.
void BM_JsonTurn(benchmark::State& state) {
    bench::LoadedCounters& s = counters_model();
    std::vector<std::string> trail = bench::counters_trail(static_cast<std::size_t>(state.range(0)));
    trail.pop_back();
    const model::ModelContext ctx = session_context();
    replay::engine::ReplaySession rs(ctx);
    for (auto _ : state) {
        ReplState repl;
        repl.base_context = ctx;
        repl.history.push_back(HistoryEntry{SharedTrail(trail), false});
        TurnResult r = run_turn(rs, s.loaded, repl, false);
        if (!std::holds_alternative<TurnReply>(r) || repl.trail.size() != trail.size() + 1)
            state.SkipWithError("the turn did not show the whole trail");
    }
}
BENCHMARK(BM_JsonTurn)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

// From the start of the session to its first reply, with no request written yet.
void BM_FirstReply(benchmark::State& state) {
    bench::LoadedCounters& s = counters_model();
    const model::ModelContext ctx = session_context();
    for (auto _ : state) {
        int requests[2];
        int replies[2];
        if (::pipe(requests) != 0 || ::pipe(replies) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::FILE* in = ::fdopen(requests[0], "r");
        std::FILE* out = ::fdopen(replies[1], "w");
        std::thread session([&] {
            replay::engine::ReplaySession rs(ctx);
            json_repl_loop(rs, s.loaded, ctx, {}, in, out);
            std::fclose(out);
        });
        char c = 0;
        while (::read(replies[0], &c, 1) == 1 && c != '\n') {
        }
        state.PauseTiming();
        ::close(requests[1]); // the end of the input: the last reply follows
        while (::read(replies[0], &c, 1) == 1) {
        }
        session.join();
        std::fclose(in);
        ::close(replies[0]);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstReply)->Unit(benchmark::kMillisecond);

// A whole session: 300 event requests, each answered, then the last reply.
void BM_JsonSession300(benchmark::State& state) {
    bench::LoadedCounters& s = counters_model();
    const model::ModelContext ctx = session_context();
    std::vector<std::string> calls = bench::counters_trail(300);
    std::FILE* null_out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        std::FILE* in = std::tmpfile();
        for (std::size_t i = 0; i < calls.size(); i += 2)
            std::fprintf(in, "{\"op\":\"event\",\"event\":\"%s\"}\n", calls[i].c_str());
        std::rewind(in);
        replay::engine::ReplaySession rs(ctx);
        if (json_repl_loop(rs, s.loaded, ctx, {}, in, null_out) != 0)
            state.SkipWithError("the session failed");
        std::fclose(in);
    }
    std::fclose(null_out);
}
BENCHMARK(BM_JsonSession300)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace corvane::sim

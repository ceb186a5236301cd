// The JSON-lines session on the counters example. One turn of a session whose trail holds k
// events (each a call the model answers) against a batch replay of the same 2k labels: a turn
// replays the trail twice (open, then closed to look for a verdict), each resumed where the turn
// before's stood, so it should stay within a small factor of the batch replay and grow with its
// trail only. Also the time to the first reply, written before any request, and a whole session
// of 300 requests.
//
// Then whole sessions of 2,000 requests on the lamp example, in both interactive modes, against
// the batch replay of the 4,000 labels their trail ends with: a turn should cost what its new
// steps cost, so that the session stays within a small multiple of that replay ("x_batch", the
// session's time over the replay's), where rendering every turn whole ("whole") grows with the
// square of the trail and worse.
#include "load/loader.h"
#include "model/build.h"
#include "replay/cascade/entry.h"
#include "sim/json_repl.h"
#include "sim/line_input.h"
#include "sim/repl_turn.h"
#include "sim/simulate.h"
#include "sim/text_repl.h"
#include "support/counters_trail.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace corvane::sim {
namespace {

using bench::counters_model;

// `base` as a session of `simulate --repl` prepares it.
model::ModelContext session_context(const model::ModelContext& base, bool json = true) {
    model::ModelContext ctx = base;
    SimulateOptions options;
    options.repl = true;
    options.json = json;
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
    const model::ModelContext ctx = session_context(counters_model().ctx);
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
    const model::ModelContext ctx = session_context(counters_model().ctx);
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
    const model::ModelContext ctx = session_context(counters_model().ctx);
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

struct LoadedLamp {
    std::unique_ptr<const load::LoadedModel> loaded; // the selection reads it where it lies
    model::ModelContext ctx;
};

LoadedLamp& lamp_model() {
    static LoadedLamp s = [] {
        load::LoadOptions options;
        options.model_path = CORVANE_SOURCE_DIR "/examples/lamp/lamp.tvn";
        auto loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        auto model = std::make_unique<const load::LoadedModel>(std::move(*loaded));
        auto built = model::select_model(*model, "Lamp", options.model_path, {});
        if (!built)
            std::abort();
        return LoadedLamp{std::move(model), std::move(*built)};
    }();
    return s;
}

// The lamp switched on and off `requests` times in turn: the events a session's client sends.
std::vector<std::string> lamp_events(std::size_t requests) {
    std::vector<std::string> events;
    for (std::size_t k = 0; k < requests; ++k)
        events.emplace_back(k % 2 == 0 ? "lamp.switch_on" : "lamp.switch_off");
    return events;
}

// The trail such a session ends with: every event with the lamp's reply.
std::vector<std::string> lamp_trail(std::size_t requests) {
    std::vector<std::string> trail;
    for (std::string& e : lamp_events(requests)) {
        trail.push_back(std::move(e));
        trail.emplace_back("lamp.return");
    }
    return trail;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The batch replay of `trail` on the lamp, in seconds (the best of three).
double lamp_batch_seconds(const std::vector<std::string>& trail) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        model::ModelContext ctx = lamp_model().ctx;
        replay::engine::ReplaySession rs(ctx);
        replay::engine::ReplayResult r =
            replay::cascade::render_trace_entry(rs, *lamp_model().loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void BM_LampBatchReplay(benchmark::State& state) {
    const std::vector<std::string> trail = lamp_trail(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        model::ModelContext ctx = lamp_model().ctx;
        replay::engine::ReplaySession rs(ctx);
        replay::engine::ReplayResult r =
            replay::cascade::render_trace_entry(rs, *lamp_model().loaded, ctx, trail);
        if (std::holds_alternative<replay::RenderFailure>(r))
            state.SkipWithError("the batch replay failed");
    }
    state.counters["labels"] = static_cast<double>(trail.size());
}
BENCHMARK(BM_LampBatchReplay)->Arg(2000)->Unit(benchmark::kMillisecond);

// The session's time (`seconds` over the iterations) over the batch replay of the trail it ends
// with.
void report_against_batch(benchmark::State& state, std::size_t requests, double seconds) {
    const double batch = lamp_batch_seconds(lamp_trail(requests));
    state.counters["batch_ms"] = 1e3 * batch;
    state.counters["x_batch"] = seconds / static_cast<double>(state.iterations()) / batch;
}

// A whole JSON-lines session: one request per event, then the end of the input. Arguments: the
// requests, and 1 to render every turn whole.
void BM_LampJsonSession(benchmark::State& state) {
    const auto requests = static_cast<std::size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    const model::ModelContext ctx = session_context(lamp_model().ctx, true);
    std::string input;
    for (const std::string& e : lamp_events(requests))
        input += "{\"op\":\"event\",\"event\":\"" + e + "\"}\n";
    std::FILE* null_out = std::fopen("/dev/null", "w");
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::FILE* in = std::tmpfile();
        std::fputs(input.c_str(), in);
        std::rewind(in);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        replay::engine::ReplaySession rs(ctx);
        if (json_repl_loop(rs, *lamp_model().loaded, ctx, {.whole_turns = whole}, in, null_out) !=
            0)
            state.SkipWithError("the session failed");
        seconds += seconds_since(start);
        std::fclose(in);
    }
    std::fclose(null_out);
    report_against_batch(state, requests, seconds);
}
// 2,000 requests resumed, and 500 rendered whole (2,000 would take minutes).
void session_runs(benchmark::internal::Benchmark* b) {
    b->Args({2000, 0})->Args({500, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_LampJsonSession)->Apply(session_runs);

// A person who types the listed events in turn, then ends the input.
class TypedEvents final : public LineInput {
  public:
    explicit TypedEvents(std::vector<std::string> events) : events_(std::move(events)) {}
    bool is_editor() const override { return false; }
    ReadResult read_line(std::string_view) override {
        if (next_ == events_.size())
            return {ReadKind::Eof, {}};
        return {ReadKind::Line, events_[next_++]};
    }

  private:
    std::vector<std::string> events_;
    std::size_t next_ = 0;
};

// A whole text session; arguments as for the JSON-lines session.
void BM_LampTextSession(benchmark::State& state) {
    const auto requests = static_cast<std::size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    const model::ModelContext ctx = session_context(lamp_model().ctx, false);
    std::FILE* null_out = std::fopen("/dev/null", "w");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        replay::engine::ReplaySession rs(ctx);
        const LineInputFactory typed = [&](CandidateList) {
            return std::make_unique<TypedEvents>(lamp_events(requests));
        };
        if (text_repl_loop(*lamp_model().loaded, ctx, rs, typed, null_out, null_out,
                           {.whole_turns = whole}) != 0)
            state.SkipWithError("the session failed");
        seconds += seconds_since(start);
    }
    std::fclose(null_out);
    report_against_batch(state, requests, seconds);
}
BENCHMARK(BM_LampTextSession)->Apply(session_runs);

} // namespace
} // namespace corvane::sim

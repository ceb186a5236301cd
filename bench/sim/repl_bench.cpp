// The JSON-lines session on the counters example. One turn of a session whose trail holds k
// events (each a call the model answers) against a batch replay of the same 2k labels: a turn
// replays the trail twice (open, then closed to look for a verdict), each resumed where the turn
// before's stood, so it should stay within a small factor of the batch replay and grow with its
// trail only. Also the time to the first reply, written before any request, and a whole session
// of 300 requests.
//
// Then whole sessions of 2,000 requests on the lamp example and on a two-state switch, in both
// interactive modes, against the batch replay of the trail they end with: a turn should cost
// what its new steps cost, so that the session stays within a small multiple of that replay
// ("x_batch", the session's time over the replay's), where rendering every turn whole ("whole")
// grows with the square of the trail and worse. A JSON-lines reply carries the whole document,
// so such a session writes bytes that grow with the square of its trail: it reports them
// ("bytes") and the time that writing them alone takes ("write_ms", and "x_write", the session's
// time over it). Half the requests of a session may name the reply the session has already
// taken ("reply"). Last, the trace check of a trail against its batch replay.
#include "load/loader.h"
#include "model/build.h"
#include "replay/cascade/entry.h"
#include "sim/check_trace.h"
#include "sim/json_repl.h"
#include "sim/line_input.h"
#include "sim/repl_turn.h"
#include "sim/simulate.h"
#include "sim/text_repl.h"
#include "support/counters_trail.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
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

// A model a long session runs on: the events its client sends in turn, each answered by the
// reply.
struct SessionModel {
    std::unique_ptr<const load::LoadedModel> loaded; // the selection reads it where it lies
    model::ModelContext ctx;
    std::vector<std::string> events;
    std::string reply;
};

enum class Shape : std::uint8_t { Lamp, Switch };

SessionModel load_session_model(const char* path, const char* name, std::vector<std::string> events,
                                std::string reply) {
    load::LoadOptions options;
    options.model_path = path;
    auto loaded = load::load_model(options);
    if (!loaded)
        std::abort();
    auto model = std::make_unique<const load::LoadedModel>(std::move(*loaded));
    auto built = model::select_model(*model, name, options.model_path, {});
    if (!built)
        std::abort();
    return SessionModel{std::move(model), std::move(*built), std::move(events), std::move(reply)};
}

SessionModel& session_model(Shape shape) {
    static SessionModel lamp =
        load_session_model(CORVANE_SOURCE_DIR "/examples/lamp/lamp.tvn", "Lamp",
                           {"lamp.switch_on", "lamp.switch_off"}, "lamp.return");
    static SessionModel flip = load_session_model(CORVANE_SOURCE_DIR "/bench/sim/switch.tvn",
                                                  "Switch", {"s.toggle"}, "s.return");
    return shape == Shape::Lamp ? lamp : flip;
}

// The events of `requests` turns in turn: what a session's client sends.
std::vector<std::string> session_events(const SessionModel& m, std::size_t requests) {
    std::vector<std::string> events;
    for (std::size_t k = 0; k < requests; ++k)
        events.push_back(m.events[k % m.events.size()]);
    return events;
}

// The trail such a session ends with: every event with the model's reply.
std::vector<std::string> session_trail(const SessionModel& m, std::size_t requests) {
    std::vector<std::string> trail;
    for (std::string& e : session_events(m, requests)) {
        trail.push_back(std::move(e));
        trail.push_back(m.reply);
    }
    return trail;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The batch replay of `trail`, in seconds (the best of three).
double batch_seconds(const SessionModel& m, const std::vector<std::string>& trail) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        model::ModelContext ctx = m.ctx;
        replay::engine::ReplaySession rs(ctx);
        replay::engine::ReplayResult r =
            replay::cascade::render_trace_entry(rs, *m.loaded, ctx, trail);
        benchmark::DoNotOptimize(r);
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void BM_SessionBatchReplay(benchmark::State& state, Shape shape) {
    const SessionModel& m = session_model(shape);
    const std::vector<std::string> trail =
        session_trail(m, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        model::ModelContext ctx = m.ctx;
        replay::engine::ReplaySession rs(ctx);
        replay::engine::ReplayResult r =
            replay::cascade::render_trace_entry(rs, *m.loaded, ctx, trail);
        if (std::holds_alternative<replay::RenderFailure>(r))
            state.SkipWithError("the batch replay failed");
    }
    state.counters["labels"] = static_cast<double>(trail.size());
}
BENCHMARK_CAPTURE(BM_SessionBatchReplay, lamp, Shape::Lamp)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SessionBatchReplay, switch, Shape::Switch)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

// The time (`seconds` over the iterations) over the batch replay of `trail`.
void report_against_batch(benchmark::State& state, const SessionModel& m,
                          const std::vector<std::string>& trail, double seconds) {
    const double batch = batch_seconds(m, trail);
    state.counters["batch_ms"] = 1e3 * batch;
    state.counters["x_batch"] = seconds / static_cast<double>(state.iterations()) / batch;
}

// A file in memory: what a session writes to it costs no disk, which a shared machine makes
// slow at random.
std::FILE* memory_file() {
    const int fd = ::memfd_create("session", 0);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w+");
    if (!f)
        std::abort();
    return f;
}

// The time that writing the lines of `written` takes alone, one write each, into a file such as
// the session wrote them to: the least a session that writes them can take.
double write_seconds(std::FILE* written) {
    std::fflush(written);
    const auto size = static_cast<std::size_t>(std::ftell(written));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(written), 0);
    if (map == MAP_FAILED)
        std::abort();
    const std::string_view text(static_cast<const char*>(map), size);
    std::FILE* out = memory_file();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (::write(fileno(out), text.data() + at, end - at) != static_cast<ssize_t>(end - at))
            std::abort();
        at = end;
    }
    const double seconds = seconds_since(start);
    std::fclose(out);
    ::munmap(map, size);
    return seconds;
}

// A whole JSON-lines session, its replies written to a file in memory: one request per event
// (followed, with `reply`, by one naming the reply), then the end of the input. Arguments: the
// requests, 1 to render every turn whole, 1 for `reply`.
void BM_JsonSession(benchmark::State& state, Shape shape) {
    const SessionModel& m = session_model(shape);
    const auto requests = static_cast<std::size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    const bool reply = state.range(2) != 0;
    const std::size_t events = reply ? requests / 2 : requests;
    const model::ModelContext ctx = session_context(m.ctx, true);
    std::string input;
    for (const std::string& e : session_events(m, events)) {
        input += "{\"op\":\"event\",\"event\":\"" + e + "\"}\n";
        if (reply)
            input += "{\"op\":\"event\",\"event\":\"" + m.reply + "\"}\n";
    }
    double seconds = 0;
    double written = 0;
    double writing = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::FILE* in = std::tmpfile();
        std::fputs(input.c_str(), in);
        std::rewind(in);
        std::FILE* out = memory_file();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        replay::engine::ReplaySession rs(ctx);
        if (json_repl_loop(rs, *m.loaded, ctx, {.whole_turns = whole}, in, out) != 0)
            state.SkipWithError("the session failed");
        seconds += seconds_since(start);
        state.PauseTiming();
        writing += write_seconds(out);
        written += static_cast<double>(std::ftell(out));
        std::fclose(out);
        std::fclose(in);
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bytes"] = written / iterations;
    state.counters["write_ms"] = 1e3 * writing / iterations;
    state.counters["x_write"] = seconds / writing;
    report_against_batch(state, m, session_trail(m, events), seconds);
}
// 2,000 requests resumed, and 500 rendered whole (2,000 would take minutes).
void json_runs(benchmark::internal::Benchmark* b) {
    b->Args({2000, 0, 0})->Args({2000, 0, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK_CAPTURE(BM_JsonSession, lamp, Shape::Lamp)->Apply(json_runs)->Args({500, 1, 0});
BENCHMARK_CAPTURE(BM_JsonSession, switch, Shape::Switch)->Apply(json_runs);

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

// A whole text session. Arguments: the requests, and 1 to render every turn whole.
void BM_TextSession(benchmark::State& state, Shape shape) {
    const SessionModel& m = session_model(shape);
    const auto requests = static_cast<std::size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    const model::ModelContext ctx = session_context(m.ctx, false);
    std::FILE* null_out = std::fopen("/dev/null", "w");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        replay::engine::ReplaySession rs(ctx);
        const LineInputFactory typed = [&](CandidateList) {
            return std::make_unique<TypedEvents>(session_events(m, requests));
        };
        if (text_repl_loop(*m.loaded, ctx, rs, typed, null_out, null_out, {.whole_turns = whole}) !=
            0)
            state.SkipWithError("the session failed");
        seconds += seconds_since(start);
    }
    std::fclose(null_out);
    report_against_batch(state, m, session_trail(m, requests), seconds);
}
void text_runs(benchmark::internal::Benchmark* b) {
    b->Args({2000, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK_CAPTURE(BM_TextSession, lamp, Shape::Lamp)->Apply(text_runs)->Args({500, 1});
BENCHMARK_CAPTURE(BM_TextSession, switch, Shape::Switch)->Apply(text_runs);

// The batch run of `trail` as `simulate` runs it, its text written to `out`, in seconds (the
// best of three).
double batch_text_seconds(const SessionModel& m, const std::vector<std::string>& trail,
                          std::FILE* out) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        model::ModelContext ctx = m.ctx;
        replay::engine::ReplaySession rs(ctx);
        if (run_batch_text(*m.loaded, ctx, rs, trail, "", out, out).exit_code != 0)
            std::abort();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The trace check of a trail of `entries` entries (events with their replies), against the
// batch replay of that trail, and against the batch run that writes the same text
// ("x_batch_text").
void BM_CheckTraceSession(benchmark::State& state, Shape shape) {
    const SessionModel& m = session_model(shape);
    const std::vector<std::string> trail =
        session_trail(m, static_cast<std::size_t>(state.range(0)) / 2);
    // As `simulate --check-trace` prepares it; the check changes only copies of it.
    model::ModelContext ctx = m.ctx;
    SimulateOptions options;
    options.check_trace = "golden";
    set_run_switches(ctx, options);
    set_extend_mode(ctx, 1);
    std::FILE* null_out = std::fopen("/dev/null", "w");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        replay::engine::ReplaySession rs(ctx);
        if (check_trace(*m.loaded, ctx, trail, rs, null_out, null_out) != 0)
            state.SkipWithError("the trace check did not go through");
        seconds += seconds_since(start);
    }
    const double text = batch_text_seconds(m, trail, null_out);
    std::fclose(null_out);
    state.counters["batch_text_ms"] = 1e3 * text;
    state.counters["x_batch_text"] = seconds / static_cast<double>(state.iterations()) / text;
    report_against_batch(state, m, trail, seconds);
}
BENCHMARK_CAPTURE(BM_CheckTraceSession, lamp, Shape::Lamp)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckTraceSession, switch, Shape::Switch)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane::sim

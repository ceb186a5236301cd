// Parsing speed over a generated model of about 1 MB (many interfaces and components).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "frontend/syntax/parser.h"

namespace {

// Times parse_model on one long text held in memory, once where the parse succeeds and once where
// it fails. generate_model repeats a numbered block of declarations until the target size is
// reached, and both benchmarks build that text before their timed loop. Each loop checks for the
// outcome it expects, so a parse that ends the other way is reported as an error. The blocks use
// ITimer, IStore and Store names that they do not declare, so the text suits a parser and not name
// checks.
std::string generate_model(std::size_t target_bytes) {
    std::string out;
    // The loop stops at the first size at or past the target, so it overshoots by less than one
    // block. A block is shorter than 4096 bytes, so out never has to reallocate.
    out.reserve(target_bytes + 4096);
    for (int i = 0; out.size() < target_bytes; ++i) {
        // fmt turns doubled braces into single ones and puts i at each {0}: for i = 7, enum
        // Result{0} {{ becomes enum Result7 {. A single brace added to the text would be read as a
        // replacement field.
        out += fmt::format(R"(// Interface {0}: a request/response protocol with a timeout.
enum Result{0} {{ Ok, Failed, Timeout, }};
subint Count{0} {{0..15}};
interface IService{0} {{
    extern Data $struct data_{0}$;
    in Result{0} request(in Data d, out bool accepted);
    in void cancel();
    out void done();
    out void failed();
    behavior {{
        enum State {{ Idle, Busy }};
        State state = State.Idle;
        bool pending = false;
        [state == State.Idle] {{
            on request: {{ state = State.Busy; reply(Result{0}.Ok); }}
            on request: reply(Result{0}.Failed);
            on cancel: illegal;
        }}
        [state == State.Busy] {{
            on request: illegal;
            on cancel: {{ state = State.Idle; }}
            on inevitable: {{ state = State.Idle; done; }}
            on optional: {{ state = State.Idle; failed; }}
        }}
    }}
}}

component Worker{0} {{
    provides IService{0} api;
    requires external ITimer timer;
    requires IStore{0} store;
    behavior {{
        Count{0} retries = 0;
        bool busy = false;
        bool can_retry(Count{0} n) = n < 3 && !busy || n == 0;
        void reset() {{
            retries = 0;
            busy = false;
            if (retries > 2) {{ timer.cancel(); }} else {{ ; }}
        }}
        [!busy] on api.request(d, accepted): {{
            Result{0} r = store.save(d);
            if (r == Result{0}.Ok) {{ busy = true; accepted = true; timer.start($100$); reply(r); }}
            else {{ accepted = false; reply(Result{0}.Failed); }}
        }}
        [busy] on api.request(d, accepted): illegal;
        on api.cancel(): {{ reset(); timer.cancel(); }}
        on timer.timeout(): {{
            if (can_retry(retries)) {{ retries = retries + 1; defer(retries) {{ api.failed(); }} }}
            else {{ busy = false; api.done(); }}
        }}
        [otherwise] on store.ready: {{ busy = false; }}
    }}
}}

component System{0} {{
    provides IService{0} api;
    system {{
        Worker{0} w;
        Store{0} s;
        api <=> w.api;
        w.store <=> s.api;
        w.timer <=> *;
    }}
}}

)",
                           i);
    }
    return out;
}

void BM_ParseModel(benchmark::State& state) {
    const std::string text = generate_model(1 << 20);
    for (auto _ : state) {
        auto result = corvane::frontend::syntax::parse_model(text, "bench.tvn");
        if (!result.ok)
            state.SkipWithError(result.error.substr(0, 200).c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseModel)->Unit(benchmark::kMillisecond);

// The failure path: the same model with an error at its very end.
void BM_ParseModelWithError(benchmark::State& state) {
    // The added component has no semicolon after its provides line, unlike the generated ones, so
    // the parser must get through the whole megabyte before it meets the error.
    const std::string text = generate_model(1 << 20) + "component Broken { provides I p }";
    for (auto _ : state) {
        auto result = corvane::frontend::syntax::parse_model(text, "bench.tvn");
        if (result.ok)
            state.SkipWithError("the broken model parsed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseModelWithError)->Unit(benchmark::kMillisecond);

} // namespace

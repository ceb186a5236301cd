// Where the time and memory of `corvane parse` go on a generated 10 MB model (argument 0: the
// blocks of declarations; 1: many small components with deep guards): the loader's
// stages run one by one in this process, each timed, with the live heap after each (glibc's
// mallinfo2). Counters: `<stage>_ms` per run and `<stage>_MB` live after the stage; `peak_MB`
// is the process's peak resident memory.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <benchmark/benchmark.h>

#include "frontend/check/queries.h"
#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "frontend/lower/normalize.h"
#include "frontend/syntax/detail/builder.h"
#include "frontend/syntax/detail/grammar.h"
#include "frontend/syntax/source_text.h"
#include "valid_model.h"

namespace {

using namespace corvane::frontend;
using Clock = std::chrono::steady_clock;

double live_mb() {
    const struct mallinfo2 mi = ::mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
}

struct Stages {
    benchmark::State& state;
    Clock::time_point last = Clock::now();
    void done(const char* name) {
        const Clock::time_point now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - last).count();
        state.counters[std::string(name) + "_ms"] =
            benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
        state.counters[std::string(name) + "_MB"] = live_mb();
        last = Clock::now();
    }
};

void BM_ParseStages10MB(benchmark::State& state) {
    const std::string model = state.range(0) == 0
                                  ? corvane::bench::generate_valid_model(10u << 20)
                                  : corvane::bench::generate_small_components_model(10u << 20);
    const std::string path = "m10.tvn";
    for (auto _ : state) {
        Stages st{state};
        std::string text = model; // stands for the read
        st.done("read");
        corvane::frontend::syntax::PreparedText prepared =
            corvane::frontend::syntax::prepare_text(text, path);
        st.done("prepare");
        // The grammar hands each declaration to the builder as soon as it is matched: the two
        // run as one stage. The grammar's own share is measured apart first (`grammar_only`),
        // its declarations dropped unbuilt.
        {
            struct Drop final : corvane::frontend::syntax::detail::TopLevelSink {
                void take(const corvane::frontend::syntax::detail::ParseTree&,
                          std::uint32_t) override {}
                void restart() override {}
            } drop;
            const corvane::frontend::syntax::detail::GrammarOutcome g =
                corvane::frontend::syntax::detail::run_grammar(
                    prepared.text, corvane::frontend::syntax::detail::GrammarRun::untracked_first,
                    &drop);
            benchmark::DoNotOptimize(g.ok);
            st.done("grammar_only");
        }
        corvane::frontend::syntax::ParseIds ids;
        corvane::frontend::syntax::detail::BuiltFile built =
            corvane::frontend::syntax::detail::parse_and_build(
                prepared.text, prepared.line_map,
                corvane::frontend::syntax::detail::BuildScope::Everything, ids);
        if (!built.grammar.ok || built.error) {
            state.SkipWithError("the model was refused");
            break;
        }
        corvane::frontend::syntax::File file = std::move(built.file);
        st.done("grammar_build");
        built = corvane::frontend::syntax::detail::BuiltFile{};
        prepared = corvane::frontend::syntax::PreparedText{};
        text = std::string();
        st.done("free_text");
        corvane::frontend::lower::normalize_file(file);
        st.done("normalize");
        corvane::frontend::check::SymbolTable symbols =
            corvane::frontend::check::build_symbol_table(file);
        st.done("symbols");
        corvane::frontend::check::resolve_declaration_rows(symbols, file.decls);
        corvane::frontend::check::resolve_behavior_names(symbols, file.decls);
        bool blocking = false;
        for (const corvane::frontend::syntax::Decl& d : file.decls)
            corvane::frontend::check::model_uses_blocking(d, blocking);
        st.done("resolve");
        std::vector<corvane::frontend::check::Diagnostic> diagnostics =
            corvane::frontend::check::check_models(file, symbols);
        benchmark::DoNotOptimize(diagnostics);
        st.done("checks");
        file = corvane::frontend::syntax::File{};
        symbols = corvane::frontend::check::SymbolTable{};
        st.done("teardown");
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ParseStages10MB)
    ->ArgName("small")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

// The well-formedness checks over the generated valid model of about 1 MB, beside the parse and
// the resolution passes that come before them on every load.
#include "frontend/syntax/valid_model.h"

#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "frontend/lower/normalize.h"
#include "frontend/syntax/parser.h"

#include <benchmark/benchmark.h>

namespace {

using namespace corvane::frontend;

struct Loaded {
    File file;
    SymbolTable symbols;
};

Loaded load(const std::string& text) {
    ParseResult r = parse_model(text, "bench.tvn");
    Loaded l{std::move(r.file), {}};
    normalize_file(l.file);
    l.symbols = build_symbol_table(l.file);
    resolve_declaration_rows(l.symbols, l.file.decls);
    resolve_behavior_names(l.symbols, l.file.decls);
    return l;
}

const std::string& model_text() {
    static const std::string text = corvane::bench::generate_valid_model(1 << 20);
    return text;
}

void BM_Parse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_model(model_text(), "bench.tvn"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model_text().size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_SymbolsAndResolution(benchmark::State& state) {
    const File parsed = parse_model(model_text(), "bench.tvn").file;
    for (auto _ : state) {
        state.PauseTiming();
        File f = parsed;
        normalize_file(f);
        state.ResumeTiming();
        SymbolTable t = build_symbol_table(f);
        resolve_declaration_rows(t, f.decls);
        resolve_behavior_names(t, f.decls);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_SymbolsAndResolution)->Unit(benchmark::kMillisecond);

void BM_CheckModels(benchmark::State& state) {
    const Loaded l = load(model_text());
    for (auto _ : state) {
        auto diagnostics = check_models(l.file, l.symbols);
        if (!diagnostics.empty())
            state.SkipWithError(diagnostics.front().message.c_str());
        benchmark::DoNotOptimize(diagnostics);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model_text().size()));
}
BENCHMARK(BM_CheckModels)->Unit(benchmark::kMillisecond);

} // namespace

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

// A normalised syntax tree and the symbol table built from that same tree, kept together because
// check_models reads both.
struct Loaded {
    corvane::frontend::syntax::File file;
    corvane::frontend::check::SymbolTable symbols;
};

// Takes the text through every pass that check_models depends on, in order: normalisation rewrites
// the tree in place, the table is built from the result, and the two resolution passes then work
// on that table and the tree's declarations.
Loaded load(const std::string& text) {
    corvane::frontend::syntax::ParseResult r =
        corvane::frontend::syntax::parse_model(text, "bench.tvn");
    Loaded l{std::move(r.file), {}};
    corvane::frontend::lower::normalize_file(l.file);
    l.symbols = corvane::frontend::check::build_symbol_table(l.file);
    corvane::frontend::check::resolve_declaration_rows(l.symbols, l.file.decls);
    corvane::frontend::check::resolve_behavior_names(l.symbols, l.file.decls);
    return l;
}

const std::string& model_text() {
    // Generated on the first call and kept, so all three benchmarks work on the same text; 1 << 20
    // asks for 1,048,576 bytes.
    static const std::string text = corvane::bench::generate_valid_model(1 << 20);
    return text;
}

void BM_Parse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::frontend::syntax::parse_model(model_text(), "bench.tvn"));
    // Uses the text's real length: 10 iterations over 1,048,576 bytes count as 10,485,760 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model_text().size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_SymbolsAndResolution(benchmark::State& state) {
    const corvane::frontend::syntax::File parsed =
        corvane::frontend::syntax::parse_model(model_text(), "bench.tvn").file;
    for (auto _ : state) {
        // Normalising changes the tree, so each iteration starts from a new copy of the parsed
        // one; copying and normalising stay out of the time.
        state.PauseTiming();
        corvane::frontend::syntax::File f = parsed;
        corvane::frontend::lower::normalize_file(f);
        state.ResumeTiming();
        corvane::frontend::check::SymbolTable t = corvane::frontend::check::build_symbol_table(f);
        corvane::frontend::check::resolve_declaration_rows(t, f.decls);
        corvane::frontend::check::resolve_behavior_names(t, f.decls);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_SymbolsAndResolution)->Unit(benchmark::kMillisecond);

void BM_CheckModels(benchmark::State& state) {
    // Loaded once before the loop, so only the checks are timed.
    const Loaded l = load(model_text());
    for (auto _ : state) {
        auto diagnostics = corvane::frontend::check::check_models(l.file, l.symbols);
        // A diagnostic means the model did not pass, so the run is reported as an error with the
        // first message instead of a time.
        if (!diagnostics.empty())
            state.SkipWithError(diagnostics.front().message.c_str());
        benchmark::DoNotOptimize(diagnostics);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model_text().size()));
}
BENCHMARK(BM_CheckModels)->Unit(benchmark::kMillisecond);

} // namespace

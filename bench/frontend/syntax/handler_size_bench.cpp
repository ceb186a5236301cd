// Parse time against the size of one handler: the same 100,000 statements in one `on` clause,
// and spread over 1,000 clauses of 100. The grammar remembers attempts per position inside a
// declaration, so one long clause must cost no more per statement than many short ones (within
// about 1.5x).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "frontend/syntax/parser.h"

namespace {

constexpr int kStatements = 100'000;

std::string model_with_clauses(int clauses) {
    const int per_clause = kStatements / clauses;
    std::string out = "interface I { in void e(); behaviour { on e: {} } }\n"
                      "component C {\n  provides I p;\n  behaviour {\n    bool b = false;\n";
    for (int c = 0; c < clauses; ++c) {
        out += "    on p.e(): {\n";
        for (int s = 0; s < per_clause; ++s)
            out += fmt::format("      b = {};\n", s % 2 == 0 ? "true" : "false");
        out += "    }\n";
    }
    out += "  }\n}\n";
    return out;
}

void parse_clauses(benchmark::State& state) {
    const std::string text = model_with_clauses(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto result = corvane::frontend::syntax::parse_model(text, "bench.tvn");
        if (!result.ok)
            state.SkipWithError(result.error.substr(0, 200).c_str());
        benchmark::DoNotOptimize(result);
    }
    state.counters["statements"] = kStatements;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseOneClause(benchmark::State& state) { parse_clauses(state); }
BENCHMARK(BM_ParseOneClause)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseSpreadClauses(benchmark::State& state) { parse_clauses(state); }
BENCHMARK(BM_ParseSpreadClauses)->Arg(1'000)->Unit(benchmark::kMillisecond);

} // namespace

// The `trace` command on the simulate text of a long examples/counters trail (100,000 labels,
// about 10 MB): reading, merging the half arrows and writing the document, from a file to
// /dev/null; and the conversion alone from a text in memory. Peak memory is best seen on the real
// binary: `/usr/bin/time -f %M corvane trace FILE >/dev/null`, with the input that
// BM_TraceCommand leaves at $CORVANE_TRACE_BENCH_KEEP when that variable names a file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "counters_text.h"
#include "lib/env.h"
#include "sim/trace_document.h"

namespace {

using corvane::bench::counters_output;

const std::string kEligible = "(eligible \"counters.up_a\" \"counters.down_a\")";

void BM_TraceDocument(benchmark::State& state) {
    const std::string text = counters_output(static_cast<int>(state.range(0)), kEligible);
    std::size_t out = 0;
    for (auto _ : state) {
        corvane::sim::TraceDocument d =
            corvane::sim::trace_json_from_text(text);
        out = std::get<std::string>(d).size();
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["input_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["output_MB"] = static_cast<double>(out) / 1e6;
}
BENCHMARK(BM_TraceDocument)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TraceCommand(benchmark::State& state) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("corvane_trace_bench_" + std::to_string(getpid()) + ".sim");
    const std::string text = counters_output(static_cast<int>(state.range(0)), kEligible);
    std::ofstream(file, std::ios::binary) << text;
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::sim::run_trace(file.string(), -1, sink, sink));
    std::fclose(sink);
    if (const char* keep = corvane::lib::process_environment().raw("CORVANE_TRACE_BENCH_KEEP"))
        std::filesystem::copy_file(file, keep, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(file);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TraceCommand)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

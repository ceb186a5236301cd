// Judging two large simulate outputs that differ only in their last line: the shape of a
// 100,000-label trail of examples/counters/counters.tvn (about 20 MB each). The normalizers and
// the line walk both run over the whole text. The second benchmark is the whole command on two
// files (read, judge, verdict line). Peak memory is best seen on the real binary:
// `/usr/bin/time -f %M corvane sim-judge GOLDEN OURS`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "counters_text.h"
#include "lib/heap.h"
#include "sim/judge/judge.h"
#include "sim/judge/run.h"

namespace {

using corvane::bench::counters_output;

void BM_JudgeLastLineDiffers(benchmark::State& state) {
    // As the command does: the large blocks come from huge pages.
    corvane::lib::reserve_heap(std::size_t{256} << 20);
    const int labels = static_cast<int>(state.range(0));
    const std::string golden = counters_output(labels, "(eligible \"counters.up_a\")");
    const std::string ours = counters_output(labels, "(eligible \"counters.up_b\")");
    for (auto _ : state) {
        const corvane::sim::judge::JudgeResult r = corvane::sim::judge::judge_compare(
            golden, ours, corvane::sim::judge::Classification::Shape);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(golden.size() + ours.size()));
    state.counters["input_MB"] = static_cast<double>(golden.size() + ours.size()) / 1e6;
}
BENCHMARK(BM_JudgeLastLineDiffers)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SimJudgeCommand(benchmark::State& state) {
    const int labels = static_cast<int>(state.range(0));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("corvane_judge_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string golden = (dir / "golden.sim").string();
    const std::string ours = (dir / "ours.sim").string();
    std::size_t bytes = 0;
    for (const auto& [path, last] : {std::pair{golden, "(eligible \"counters.up_a\")"},
                                     std::pair{ours, "(eligible \"counters.up_b\")"}}) {
        const std::string text = counters_output(labels, last);
        std::ofstream(path, std::ios::binary) << text;
        bytes += text.size();
    }
    std::FILE* sink = std::fopen("/dev/null", "w");
    corvane::sim::judge::SimJudgeRequest request;
    request.golden = golden;
    request.ours = ours;
    request.class_word = "shape";
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::sim::judge::run_sim_judge(request, sink, sink));
    std::fclose(sink);
    std::filesystem::remove_all(dir);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SimJudgeCommand)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

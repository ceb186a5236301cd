// Anonymizing a generated model of about 1 MB, and writing it as each archive format.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "report/anonymize.h"
#include "report/archive.h"

namespace {

// Appends whole numbered blocks until the text reaches the target, so the result is at least
// target_bytes long and overshoots by less than one block. A target of 0 gives an empty string. In
// the format string {0} is the block number, which keeps the declared names distinct, and doubled
// braces come out as single ones.
std::string generate_model(std::size_t target_bytes) {
    std::string out;
    // The extra 4096 bytes leave room for the block that crosses the target, so appending it needs
    // no reallocation.
    out.reserve(target_bytes + 4096);
    for (int i = 0; out.size() < target_bytes; ++i) {
        out += fmt::format(R"(#file "models/service_{0}.tvn"
// Interface {0}: a request/response protocol with a timeout.
enum Result{0} {{ Ok, Failed, Timeout, }};
interface IService{0} {{
    extern Data $struct data_{0}$; /* opaque to the model */
    in Result{0} request(in Data d, out bool accepted);
    in void cancel();
    out void done();
    behavior {{
        enum State {{ Idle, Busy }};
        State state = State.Idle;
        [state == State.Idle] {{
            on request: {{ state = State.Busy; reply(Result{0}.Ok); }}
            on cancel: illegal;
        }}
        [state == State.Busy] {{
            on cancel: {{ state = State.Idle; }} // "back to idle"
            on inevitable: {{ state = State.Idle; done; }}
        }}
    }}
}}
)",
                           i);
    }
    return out;
}

// Built on the first call and then shared by reference, so the benchmarks all work on the same
// 1,048,576 bytes or slightly more.
const std::string& model() {
    static const std::string text = generate_model(1 << 20);
    return text;
}

void BM_AnonymizeSource(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::report::anonymize_source(model()));
    }
    // Throughput counts input bytes, whatever the length of the anonymized result.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model().size()));
}
BENCHMARK(BM_AnonymizeSource)->Unit(benchmark::kMillisecond);

// The suffix ends the path, and the path is the only argument that differs between the three
// registrations, so it alone selects the format.
void BM_WriteArchive(benchmark::State& state, const char* suffix) {
    const std::vector<corvane::report::ArchiveMember> members = {
        {"corvane-bug-x/README.txt", std::string(1063, 'r')},
        {"corvane-bug-x/model/model.flat.tvn", model()},
    };
    // The process id keeps benchmark processes running at the same time off each other's file;
    // process 1234 with ".zip" writes corvane-bench-1234.zip.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       fmt::format("corvane-bench-{}{}", ::getpid(), suffix);
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::report::write_bug_report_archive(path, members));
    }
    // Runs after the loop, so deleting the file is not timed.
    std::filesystem::remove(path);
    // Counts the model text before any compression, which makes the formats comparable; the 1063
    // README bytes are left out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model().size()));
}
BENCHMARK_CAPTURE(BM_WriteArchive, zip, ".zip")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteArchive, tar_gz, ".tar.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteArchive, tar, ".tar")->Unit(benchmark::kMillisecond);

} // namespace

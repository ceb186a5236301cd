// Whole-process cost of `corvane parse` (read, parse, build, checks, exit) on a generated valid
// model of about 10 MB (argument 0: the blocks of declarations; 1: many small components with
// deep guards): wall time per run and the peak resident memory of the process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "valid_model.h"

namespace {

// Runs the corvane program as a child process on a generated file and measures it from outside.
// BM_ParseProcess10MB gets the path from model_path, then calls run_corvane once per iteration and
// keeps the highest memory peak. model_file rebuilds the names from the process id, so the cleanup
// at exit finds the same files without a stored path.
std::string model_file(bool small) {
    return (std::filesystem::temp_directory_path() /
            ("corvane_parse_bench_" + std::to_string(::getpid()) + (small ? "_small" : "") +
             ".tvn"))
        .string();
}

// The first call writes both files, whichever one is asked for, since both statics are initialised
// before the choice. The benchmark calls it ahead of its loop, so the writing is not timed.
const std::string& model_path(bool small) {
    static const std::string blocks = [] {
        const std::string p = model_file(false);
        std::ofstream(p, std::ios::binary) << corvane::bench::generate_valid_model(10u << 20);
        return p;
    }();
    static const std::string smalls = [] {
        const std::string p = model_file(true);
        std::ofstream(p, std::ios::binary)
            << corvane::bench::generate_small_components_model(10u << 20);
        return p;
    }();
    return small ? smalls : blocks;
}

struct Run {
    // Stays -1 if wait4 fails, for instance after a failed fork. WIFEXITED is false for -1, so
    // such a run counts as failed.
    int status = -1;
    long peak_kb = 0;
};

Run run_corvane(const std::string& model) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // No run log: the program's environment plus that one switch.
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        char no_run_log[] = "CRV_NO_RUN_LOG=1";
        env.push_back(no_run_log);
        env.push_back(nullptr);
        ::execle(CORVANE_BINARY, "corvane", "parse", model.c_str(), static_cast<char*>(nullptr),
                 env.data());
        ::_exit(127);
    }
    Run r;
    struct rusage usage {};
    ::wait4(pid, &r.status, 0, &usage);
    r.peak_kb = usage.ru_maxrss;
    return r;
}

void BM_ParseProcess10MB(benchmark::State& state) {
    const std::string& model = model_path(state.range(0) != 0);
    long peak = 0;
    for (auto _ : state) {
        const Run r = run_corvane(model);
        if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
            state.SkipWithError("corvane parse failed");
            break;
        }
        peak = std::max(peak, r.peak_kb);
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["input_MB"] =
        static_cast<double>(std::filesystem::file_size(model)) / (1024.0 * 1024.0);
}
// Real time is used because the work is done in the child, which the CPU time of this process
// leaves out.
BENCHMARK(BM_ParseProcess10MB)
    ->ArgName("small")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The destructor runs when the benchmark program exits normally. The forked child leaves through
// exec or _exit, so it does not delete the files. The error_code overloads keep a failed removal
// from throwing.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove(model_file(false), ec);
        std::filesystem::remove(model_file(true), ec);
    }
} cleanup;

} // namespace

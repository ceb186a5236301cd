// A development tool: reads an `.aut` file, minimises it by strong and by divergence-blind
// branching bisimulation, and prints the state and transition counts before and after with the
// time of each step and the peak memory. `--generate KIND SIZE` writes a generated graph as
// `.aut` to standard output instead (KIND: counters, counters-hidden, random, tau-chains).
//
//   ltskit_minimise [--mode strong|branching|both|none] [--threads N] FILE.aut
#include "generators.h"
#include "lts/aut.h"
#include "ltskit/quotient.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace corvane::ltskit;
namespace lts = corvane::lts;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int generate(const std::string& kind, std::uint64_t size) {
    lts::Lts lts;
    if (kind == "counters")
        lts = bench::counters_lts(4, static_cast<unsigned>(size), 0);
    else if (kind == "counters-hidden")
        lts = bench::counters_lts(4, static_cast<unsigned>(size), 2);
    else if (kind == "random")
        lts = bench::random_lts(size, 4, 8);
    else if (kind == "tau-chains")
        lts = bench::tau_chains_lts(size, 1000, 8);
    else {
        fmt::print(stderr, "unknown kind {}\n", kind);
        return 2;
    }
    const std::string text = lts::aut_text(lts, lts::AutLabels::verbatim);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = "both";
    int threads = 1;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--generate" && i + 2 < argc)
            return generate(argv[i + 1], std::strtoull(argv[i + 2], nullptr, 10));
        if (arg == "--mode" && i + 1 < argc)
            mode = argv[++i];
        else if (arg == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else
            path = arg;
    }
    if (path.empty()) {
        fmt::print(stderr,
                   "usage: ltskit_minimise [--mode strong|branching|both|none] [--threads N] "
                   "FILE.aut | --generate KIND SIZE\n");
        return 2;
    }
    const auto start = Clock::now();
    // The file mapped whole, its pages read in at once.
    std::string_view text;
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                         MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED)
            text = {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
    }
    const std::optional<lts::Lts> lts = lts::read_aut(text);
    if (!lts) {
        fmt::print(stderr, "can't parse {} as .aut\n", path);
        return 1;
    }
    fmt::print("read     {:>9} states {:>9} transitions  {:.3f} s\n", lts->num_states,
               lts->transitions.size(), seconds_since(start));
    tbb::task_arena arena(threads);
    arena.execute([&] {
        for (const bool branching : {false, true}) {
            if (mode != "both" && mode != (branching ? "branching" : "strong"))
                continue;
            const auto t = Clock::now();
            const Quotient q = lts_quotient(*lts, branching, Partition(lts->num_states, 0));
            fmt::print("{:<9}{:>9} states {:>9} transitions  {:.3f} s\n",
                       branching ? "branching" : "strong", q.lts.num_states,
                       q.lts.transitions.size(), seconds_since(t));
        }
    });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    fmt::print("total    {:.3f} s, peak memory {} MB\n", seconds_since(start),
               usage.ru_maxrss / 1024);
    return 0;
}

// A development tool: reads an `.aut` file, minimises it by strong and by divergence-blind
// branching bisimulation, and prints the state and transition counts before and after with the
// time of each step and the peak memory. `--generate KIND SIZE` writes a generated graph as
// `.aut` to standard output instead (KIND: counters, counters-hidden, random, tau-chains).
// A file it cannot read or minimise, and a bad option, are refused with a message: exit 1 for the
// file, 2 for the options.
//
//   ltskit_minimise [--mode strong|branching|both|none] [--threads N] FILE.aut
#include "generators.h"
#include "lib/os_error.h"
#include "lts/aut.h"
#include "ltskit/quotient.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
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
        fmt::print(stderr, "ltskit_minimise: unknown --generate KIND {}\n", kind);
        return 2;
    }
    const std::string text = lts::aut_text(lts, lts::AutLabels::verbatim);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// The file mapped whole, its pages read in at once; the message when it cannot be. Unmapped
// when done with, so that the text does not stay resident beside the minimisation.
struct Mapped {
    std::string_view text;
    std::string error;

    Mapped() = default;
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    ~Mapped() { unmap(); }
    void unmap() {
        if (!text.empty())
            ::munmap(const_cast<char*>(text.data()), text.size());
        text = {};
    }
};

void map_file(const std::string& path, Mapped& m) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m.error = corvane::lib::os_error_text(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        m.error = corvane::lib::os_error_text(errno);
    else if (S_ISDIR(st.st_mode))
        m.error = corvane::lib::os_error_text(EISDIR);
    else if (!S_ISREG(st.st_mode))
        m.error = "not a regular file";
    else if (st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                         MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED)
            m.error = corvane::lib::os_error_text(errno);
        else
            m.text = {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
    }
    ::close(fd);
}

// Why the minimisers cannot take `lts`, or nothing: they need the initial state among the states
// and 32-bit state and transition numbers. Transitions whose ends lie beyond the states are
// left out by the quotient, as the reader allows.
std::optional<std::string> unusable(const lts::Lts& lts) {
    if (lts.initial >= lts.num_states)
        return fmt::format("initial state {} is not below the state count {}", lts.initial,
                           lts.num_states);
    if (lts.num_states >= UINT32_MAX || lts.transitions.size() >= UINT32_MAX)
        return fmt::format("{} states and {} transitions exceed the 32-bit numbering",
                           lts.num_states, lts.transitions.size());
    return std::nullopt;
}

// A positive decimal number, nothing else.
std::optional<std::uint64_t> positive(const char* text) {
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value == 0)
        return std::nullopt;
    return value;
}

constexpr const char* usage_text =
    "usage: ltskit_minimise [--mode strong|branching|both|none] [--threads N] "
    "FILE.aut | --generate KIND SIZE\n";

int usage(const std::string& fault) {
    fmt::print(stderr, "ltskit_minimise: {}\n{}", fault, usage_text);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = "both";
    int threads = 1;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--generate") {
            if (i + 2 >= argc)
                return usage("--generate needs a KIND and a SIZE");
            const auto size = positive(argv[i + 2]);
            if (!size)
                return usage(fmt::format("invalid --generate SIZE {}", argv[i + 2]));
            return generate(argv[i + 1], *size);
        }
        if (arg == "--mode" || arg == "--threads") {
            if (!has_value)
                return usage(fmt::format("{} needs a value", arg));
            const std::string value = argv[++i];
            if (arg == "--mode") {
                if (value != "strong" && value != "branching" && value != "both" && value != "none")
                    return usage(fmt::format("unknown --mode {}", value));
                mode = value;
            } else {
                const auto n = positive(value.c_str());
                if (!n || *n > 4096)
                    return usage(fmt::format("invalid --threads {}", value));
                threads = static_cast<int>(*n);
            }
        } else if (arg.starts_with("-") && arg != "-") {
            return usage(fmt::format("unknown option {}", arg));
        } else if (!path.empty()) {
            return usage(fmt::format("more than one file: {} and {}", path, arg));
        } else {
            path = arg;
        }
    }
    if (path.empty())
        return usage("no file");
    const auto start = Clock::now();
    Mapped file;
    map_file(path, file);
    if (!file.error.empty()) {
        fmt::print(stderr, "ltskit_minimise: cannot read {}: {}\n", path, file.error);
        return 1;
    }
    std::optional<lts::Lts> lts = lts::read_aut(file.text);
    file.unmap();
    if (!lts) {
        fmt::print(stderr, "ltskit_minimise: can't parse {} as .aut\n", path);
        return 1;
    }
    if (const auto fault = unusable(*lts)) {
        fmt::print(stderr, "ltskit_minimise: {}: {}\n", path, *fault);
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
            // The last minimisation takes the LTS over, as a caller done with it would.
            const Quotient q = mode == "both" && !branching
                                   ? lts_quotient(*lts, branching, Partition{})
                                   : lts_quotient(std::move(*lts), branching, Partition{});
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

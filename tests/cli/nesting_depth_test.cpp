// Systems nested up to the bound of 1000, through every command a user runs on them: a chain of
// systems S_N holding S_(N-1) ... holding S_0 holding a leaf, one instance and one binding per
// level. The time each command takes grows linearly with the depth: the commands run in this
// process by their handlers (as `main` dispatches them, so that no program start hides the
// growth), timed as the process's CPU time, the least of a few runs; the growth is checked as
// ratios between the depths of one run, never as a time.
//
// `simulate` is held to its output instead: its header names every nested system by its whole
// path, so the text itself grows with the square of the depth. Its time per byte written must
// not grow.
#include "in_process.h"
#include "lib/env.h"
#include "lib/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::cli {
namespace {

constexpr bool sanitized = CORVANE_SANITIZED != 0;

// S0 holds the leaf c, S_k holds S_(k-1) as s; each binds its port p to the level below.
std::string chain_of_systems(std::size_t depth) {
    std::string text = "interface IUser { in void go(); behaviour { on go: {} } }\n"
                       "component C { provides IUser p; behaviour { on p.go(): {} } }\n"
                       "component S0 { provides IUser p; system { C c; p <=> c.p; } }\n";
    for (std::size_t k = 1; k <= depth; ++k)
        text += fmt::format(
            "component S{} {{ provides IUser p; system {{ S{} s; p <=> s.p; }} }}\n", k, k - 1);
    return text;
}

double process_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timed {
    double seconds = 1e9;
    std::size_t output_bytes = 0;
};

TEST(NestingDepth, EveryCommandGrowsLinearlyUpToTheBound) {
    const test::TempDir tmp;
    const lib::EnvRecord env({{"PATH", "/nonexistent-corvane-path"},
                              {"CRV_NO_RUN_LOG", "1"},
                              {"CRV_NO_PANIC_LOG", "1"}});
    const std::string trail = tmp.file("go.trail");
    test::write_file(trail, "p.go\np.return\n");
    // Under the sanitizers, which time nothing reliably, the deepest chain alone: it still runs
    // every command through a thousand levels, on the stack those builds grow.
    const std::vector<std::size_t> depths =
        sanitized ? std::vector<std::size_t>{999} : std::vector<std::size_t>{100, 200, 400, 999};
    // "{file}" and "{top}" stand for the model file and the outermost system.
    const std::vector<std::vector<std::string>> commands{
        {"parse", "{file}"},
        {"lts", "-m", "{top}", "{file}"},
        {"verify", "-m", "{top}", "{file}"},
        {"traces", "-m", "{top}", "-o", "-", "{file}"},
        {"simulate", "-m", "{top}", "--trail", trail, "{file}"},
    };
    const int runs = sanitized ? 1 : 6;
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        std::vector<Timed> timed;
        for (std::size_t depth : depths) {
            const std::string file = tmp.file(fmt::format("chain{}.tvn", depth));
            test::write_file(file, chain_of_systems(depth));
            std::vector<std::string> args;
            for (const std::string& a : command)
                args.push_back(a == "{file}" ? file : a == "{top}" ? fmt::format("S{}", depth) : a);
            Timed t;
            for (int run = 0; run < runs; ++run) {
                const double start = process_seconds();
                const testing::InProcessOutput out =
                    testing::run_in_process(args, "", tmp.path(), env);
                t.seconds = std::min(t.seconds, process_seconds() - start);
                ASSERT_EQ(out.exit_code, 0) << "depth " << depth << "\n" << out.err;
                t.output_bytes = out.out.size();
            }
            timed.push_back(t);
        }
        // Between neighbouring depths a millisecond's noise on a busy machine can pass for growth:
        // each depth is held against the shallowest one, whose ratio to it is 2 to 10.
        for (std::size_t k = 1; k < depths.size(); ++k) {
            const double depth_ratio =
                static_cast<double>(depths[k]) / static_cast<double>(depths[0]);
            double time_ratio = timed[k].seconds / timed[0].seconds;
            if (command.front() == "simulate")
                time_ratio *= static_cast<double>(timed[0].output_bytes) /
                              static_cast<double>(timed[k].output_bytes);
            else
                time_ratio /= depth_ratio;
            // Linear growth gives at most 1 (less where a fixed cost dominates), quadratic growth
            // the depth ratio: 2 to 10 here.
            EXPECT_LT(time_ratio, k + 1 < depths.size() ? 1.8 : 2.5)
                << "from depth " << depths[0] << " to " << depths[k] << ": " << timed[0].seconds
                << " s, then " << timed[k].seconds << " s";
        }
    }
}

} // namespace
} // namespace corvane::cli

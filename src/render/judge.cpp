/*
 * Answers the `sim-judge` command with a fixed message on stderr and exit code 1, whatever the
 * arguments hold.
 */
#include "render/judge.h"

#include <cstdio>
#include <string>

#include "lib/process.h"

namespace corvane::render {

void run_sim_judge(lib::SimJudgeArgs args, const lib::Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: sim-judge: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::render

#include "cli/commands/commands.h"

#include <cstdio>
#include <string>

#include "lib/process.h"

namespace corvane::cli {

void run_sim_judge(SimJudgeArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: sim-judge: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::cli

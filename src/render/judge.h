#pragma once
#include "lib/args.h"

namespace corvane::render {

// The handler of `sim-judge`: reads nothing of the Cli.
// Not implemented yet: reports so and ends the process with exit code 1.
void run_sim_judge(lib::SimJudgeArgs args, const lib::Cli& cli);

} // namespace corvane::render

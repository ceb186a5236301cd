#include "cli/commands/commands.h"
#include "cli/commands/not_implemented.h"

namespace corvane::cli {

int run_sim_judge(SimJudgeArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    return not_implemented("sim-judge", false);
}

} // namespace corvane::cli

/*
 * Moves the parsed arguments into a judge request, runs sim::judge::run_sim_judge on it with the
 * standard output streams and returns its result.
 */
#include "cli/commands/commands.h"

#include "sim/judge/run.h"

#include <cstdio>

namespace corvane::cli::commands {

int run_sim_judge(SimJudgeArgs args, const Cli& cli) {
    (void)cli;
    sim::judge::SimJudgeRequest request;
    request.golden = std::move(args.golden);
    request.ours = std::move(args.ours);
    request.class_word = std::move(args.class_);
    request.emit_doc = args.emit_doc;
    return sim::judge::run_sim_judge(request, stdout, stderr);
}

} // namespace corvane::cli::commands

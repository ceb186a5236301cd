#include "cli/commands/commands.h"

#include <cstdio>
#include <string>

#include "lib/process.h"
#include "lib/run_log.h"

namespace corvane::cli {

void run_lts_walk(LtsWalkArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: lts-walk: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::write_run_log("lts-walk", 1, text);
    lib::exit_process(1);
}

} // namespace corvane::cli

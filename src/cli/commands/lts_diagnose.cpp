#include "cli/commands/commands.h"

#include <cstdio>
#include <string>

#include "lib/process.h"

namespace corvane::cli {

void run_lts_diagnose(LtsDiagnoseArgs args, const Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: lts-diagnose: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::cli

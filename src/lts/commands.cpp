/*
 * Handlers that print one fixed line to stderr and end the process with status 1, using neither
 * their arguments nor the Cli. The lts and traces handlers first pass a panic checkpoint, and
 * write the same text and status to the run log before exiting.
 */
#include "lts/commands.h"

#include <cstdio>
#include <string>

#include "lib/failure.h"
#include "lib/process.h"
#include "lib/run_log.h"

namespace corvane::lts {

void run_lts(lib::LtsArgs args, const lib::Cli& cli) {
    lib::panic_checkpoint("lts-entry");
    (void)args;
    (void)cli;
    const std::string text = "corvane: lts: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::write_run_log("lts", 1, text);
    lib::exit_process(1);
}

void run_traces(lib::TracesArgs args, const lib::Cli& cli) {
    lib::panic_checkpoint("traces-entry");
    (void)args;
    (void)cli;
    const std::string text = "corvane: traces: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::write_run_log("traces", 1, text);
    lib::exit_process(1);
}

// Unlike the other two handlers, this one sets no checkpoint and writes no run log entry.
void run_lts_diagnose(lib::LtsDiagnoseArgs args, const lib::Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: lts-diagnose: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::lts

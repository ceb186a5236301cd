/*
 * Writes one fixed line to standard error and then ends the process with exit code 1, whatever it
 * receives.
 */
#include "anonymize/anonymize.h"

#include <cstdio>
#include <string>

#include "lib/process.h"

namespace corvane::anonymize {

void run_anonymize(lib::AnonymizeArgs args, const lib::Cli& cli) {
    (void)args;
    (void)cli;
    const std::string text = "corvane: anonymize: not implemented yet\n";
    std::fputs(text.c_str(), stderr);
    lib::exit_process(1);
}

} // namespace corvane::anonymize

#pragma once
#include "lib/args.h"

namespace corvane::cli {

// The handler of `anonymize`: prints the anonymized text of MODEL_PATH ("-": standard input),
// with nothing added. Reads nothing of the Cli. An unreadable or non-UTF-8 input ends the
// process with exit code 1, nothing printed on standard output.
void run_anonymize(lib::AnonymizeArgs args, const lib::Cli& cli);

} // namespace corvane::cli

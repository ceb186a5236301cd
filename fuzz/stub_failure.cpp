// Stand-in for the failure handler in the fuzz build: an internal error is a finding.
#include <cstdio>
#include <cstdlib>

#include "lib/failure.h"

namespace corvane::lib {

void internal_error(std::string message, std::source_location loc) {
    std::fprintf(stderr, "internal error: %s at %s:%u\n", message.c_str(), loc.file_name(),
                 unsigned(loc.line()));
    std::abort();
}

} // namespace corvane::lib

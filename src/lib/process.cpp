#include "lib/process.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::lib {

void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

} // namespace corvane::lib

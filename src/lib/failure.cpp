#include "lib/failure.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::lib {

void install_panic_hook(bool) {}

void internal_error(std::string message, std::source_location loc) {
    std::fprintf(stderr, "corvane: internal error: %s\n  at %s:%u:%u\n", message.c_str(),
                 loc.file_name(), unsigned(loc.line()), unsigned(loc.column()));
    std::fflush(stderr);
    std::_Exit(101);
}

void panic_checkpoint(std::string_view name, std::source_location loc) {
    const char* at = std::getenv("CRV_PANIC_AT");
    if (at != nullptr && name == at) {
        internal_error("CRV_PANIC_AT=" + std::string(name) + ": intentional test-fixture panic",
                       loc);
    }
}

} // namespace corvane::lib

#include "lib/run_log.h"

namespace corvane::lib {

void write_run_log(std::string_view, int, std::string_view) {}

} // namespace corvane::lib

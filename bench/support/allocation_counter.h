#pragma once

#include <cstdint>

namespace corvane::bench {

// Global operator new calls of the whole process so far; benchmarks report differences.
std::uint64_t process_allocations();

} // namespace corvane::bench

#pragma once

#include <cstddef>

namespace corvane::testing {

// Number of global operator new calls made so far by the calling thread. The replacement
// operators live in their own file so that they are never inlined into a caller, where the
// compiler would pair an inlined free with an unseen new.
std::size_t thread_allocations();

} // namespace corvane::testing

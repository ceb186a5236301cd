#pragma once
// The one lock of standard output, held by writers whose lines must not interleave with those of
// another thread (the state lines of lts-walk and the simulator).
#include <mutex>

namespace corvane::lib {

inline std::mutex& stdout_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace corvane::lib

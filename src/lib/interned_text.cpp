#include "lib/interned_text.h"

#include <mutex>

#include "lib/hash.h"

namespace corvane::lib {

namespace {

// Set elements keep their address for the set's lifetime, rehashing included. The pool lives as
// long as the process (handles may be read while statics are destroyed) and stays reachable
// through this pointer, so it is no leak.
struct Pool {
    std::mutex mutex;
    TextSet texts;
};

Pool& pool() {
    static Pool* const p = new Pool;
    return *p;
}

} // namespace

const std::string* InternedText::intern(std::string_view text) {
    if (text.empty())
        return nullptr;
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.texts.find(text);
    if (it == p.texts.end())
        it = p.texts.emplace(text).first;
    return &*it;
}

const std::string& InternedText::empty_text() {
    static const std::string* const empty = new std::string;
    return *empty;
}

} // namespace corvane::lib

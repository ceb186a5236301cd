#include "lib/interned_text.h"

#include <mutex>

#include "lib/failure.h"
#include "lib/hash.h"

namespace corvane::lib {

std::atomic<const std::string**> InternedText::chunks_[InternedText::kChunks];

namespace {

// The texts and their chunks live as long as the process (handles may be read while statics are
// destroyed) and stay reachable through the pool, so they are no leak. Shared by every run: keyed
// by content, and handles order by their texts, never by their numbers, so nothing of one run
// shows in another's output.
struct Pool {
    std::mutex mutex;
    TextMap<std::uint32_t> ids;
    std::uint32_t next = 1; // 0 is the empty text
};

Pool& pool() {
    static Pool* const p = new Pool;
    return *p;
}

} // namespace

std::uint32_t InternedText::intern(std::string_view text) {
    if (text.empty())
        return 0;
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (auto it = p.ids.find(text); it != p.ids.end())
        return it->second;
    const std::uint32_t id = p.next;
    if (id >= kChunks * kChunkSize)
        internal_error("too many interned texts");
    const std::string** chunk = chunks_[id >> kChunkBits].load(std::memory_order_relaxed);
    if (!chunk) {
        chunk = new const std::string*[kChunkSize]();
        chunks_[id >> kChunkBits].store(chunk, std::memory_order_release);
    }
    const auto it = p.ids.emplace(std::string(text), id).first;
    chunk[id & (kChunkSize - 1)] = &it->first;
    ++p.next;
    return id;
}

const std::string& InternedText::empty_text() {
    static const std::string* const empty = new std::string;
    return *empty;
}

} // namespace corvane::lib

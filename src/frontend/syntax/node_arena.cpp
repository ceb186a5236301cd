#include "frontend/syntax/node_arena.h"

namespace corvane::frontend::syntax {

namespace {

// A chunk is made of segments aligned to their size; each begins with a pointer to its chunk,
// so that a node's address rounded down to a segment leads to the chunk's count.
constexpr std::size_t kSegmentBytes = std::size_t{64} << 10;
// The first chunk of an arena is one segment (a small file's tree fits in it), the later ones
// as large as a huge page: the alignment then wastes little of them, and a large tree's heap
// is prepared with huge pages (`lib::reserve_heap`). Chunks come from the heap, where the leak
// checker looks for the blocks the nodes refer to.
constexpr std::size_t kLargeChunkBytes = std::size_t{2} << 20;
static_assert(kLargeChunkBytes % kSegmentBytes == 0);

struct alignas(std::max_align_t) SegmentHead {
    NodeArena::Chunk* chunk;
};

} // namespace

struct alignas(std::max_align_t) NodeArena::Chunk {
    // Nodes alive in the chunk, offset by `kBias` while the arena still draws from it, so that
    // nodes dropped early never bring it to zero.
    std::atomic<std::int64_t> refs;
    std::uintptr_t end;

    static constexpr std::int64_t kBias = std::int64_t{1} << 40;

    static Chunk* make(std::size_t bytes) {
        void* mem = ::operator new (bytes, std::align_val_t{kSegmentBytes});
        // The chunk's own record follows the head of its first segment.
        auto* head = static_cast<SegmentHead*>(mem);
        auto* c = new (head + 1) Chunk{{kBias}, reinterpret_cast<std::uintptr_t>(mem) + bytes};
        head->chunk = c;
        return c;
    }
    static void free_chunk(Chunk* c) noexcept {
        void* mem = reinterpret_cast<SegmentHead*>(c) - 1;
        c->~Chunk();
        ::operator delete (mem, std::align_val_t{kSegmentBytes});
    }
};

void* NodeArena::refill(std::size_t bytes, std::size_t align) {
    if (chunk_ != nullptr && end_ < chunk_->end) {
        // The next segment of this chunk: `end_` is where it begins.
        auto* head = reinterpret_cast<SegmentHead*>(end_);
        head->chunk = chunk_;
        next_ = end_ + sizeof(SegmentHead);
        end_ += kSegmentBytes;
    } else {
        Chunk* c = Chunk::make(chunks_ == 0 ? kSegmentBytes : kLargeChunkBytes);
        retire();
        ++chunks_;
        chunk_ = c;
        next_ = reinterpret_cast<std::uintptr_t>(c + 1);
        end_ = reinterpret_cast<std::uintptr_t>(c) - sizeof(SegmentHead) + kSegmentBytes;
    }
    const std::uintptr_t at = (next_ + (align - 1)) & ~(std::uintptr_t{align} - 1);
    next_ = at + bytes;
    return reinterpret_cast<void*>(at);
}

void NodeArena::retire() noexcept {
    if (chunk_ == nullptr)
        return;
    const std::int64_t add = drawn_ - Chunk::kBias;
    if (chunk_->refs.fetch_add(add, std::memory_order_acq_rel) + add == 0)
        Chunk::free_chunk(chunk_);
    chunk_ = nullptr;
    next_ = end_ = 0;
    drawn_ = 0;
}

void NodeArena::release(const void* node) noexcept {
    const auto* head = reinterpret_cast<const SegmentHead*>(reinterpret_cast<std::uintptr_t>(node) &
                                                            ~(std::uintptr_t{kSegmentBytes} - 1));
    Chunk* c = head->chunk;
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Chunk::free_chunk(c);
}

} // namespace corvane::frontend::syntax

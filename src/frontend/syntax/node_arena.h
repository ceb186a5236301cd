#pragma once
// Bump allocation of syntax-tree nodes. A parse draws hundreds of thousands of small nodes
// (expression operands, names, statements); one heap block each costs a header per node and a
// malloc and free per node. The arena hands out slots of large chunks instead. It is owned by the
// parse that draws from it, yet a node may be moved anywhere and outlive both the parse and the
// tree: every chunk counts the nodes alive in it and is freed with the last of them (or when the
// arena lets it go, if no node is alive in it then). A node's chunk is found from the node's
// address, so a node carries nothing extra.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace corvane::frontend::syntax {

class NodeArena {
  public:
    // Nodes are small: a chunk holds thousands of them.
    static constexpr std::size_t kMaxNodeBytes = 256;

    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena() { retire(); }

    // A `T` built from `args` in a slot of this arena; give it back with `destroy`.
    template <class T, class... Args> T* make(Args&&... args) {
        static_assert(sizeof(T) <= kMaxNodeBytes && alignof(T) <= alignof(std::max_align_t));
        void* slot = take(sizeof(T), alignof(T));
        T* node = new (slot) T(std::forward<Args>(args)...);
        ++drawn_; // counted once built: a constructor that throws leaves a slot no one frees
        return node;
    }

    // Ends a node drawn from any arena (on any thread): the chunk goes with its last node.
    template <class T> static void destroy(T* node) noexcept {
        node->~T();
        release(node);
    }

    struct Chunk;

  private:
    void* take(std::size_t bytes, std::size_t align) {
        const std::uintptr_t at = (next_ + (align - 1)) & ~(std::uintptr_t{align} - 1);
        if (at + bytes > end_)
            return refill(bytes, align);
        next_ = at + bytes;
        return reinterpret_cast<void*>(at);
    }
    // Moves on to the next segment of the chunk, or to a fresh chunk, and takes the slot there.
    void* refill(std::size_t bytes, std::size_t align);
    // Lets go of the chunk drawn from: from then on its last node frees it.
    void retire() noexcept;
    static void release(const void* node) noexcept;

    Chunk* chunk_ = nullptr;
    std::uintptr_t next_ = 0;
    std::uintptr_t end_ = 0; // of the segment drawn from
    std::int64_t drawn_ = 0; // nodes drawn from `chunk_`
    std::size_t chunks_ = 0; // drawn so far: the first is small
};

} // namespace corvane::frontend::syntax

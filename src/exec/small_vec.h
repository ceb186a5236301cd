/*
 * Keeps up to N elements in a buffer inside the object and moves them to one malloc block when
 * more are needed. Whether `heap_` is null decides which storage `data()` gives, and the
 * iterators, indexing and comparison go through it. Elements are moved as raw bytes, which the
 * trivially copyable requirement allows. A heap block has one owner: a copy duplicates the
 * elements, a move takes the block over.
 */
#pragma once
// A vector of trivially copyable elements that keeps its first N elements inline, so that the
// frame and scope stacks of a run are copied and moved without touching the heap in the common
// case. Only the operations the interpreter needs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

namespace corvane::exec::detail {

template <class T, std::uint32_t N> class SmallVec {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    SmallVec() = default;
    SmallVec(const SmallVec& o) { assign(o); }
    SmallVec(SmallVec&& o) noexcept { take(o); }
    SmallVec& operator=(const SmallVec& o) {
        if (this != &o) {
            // With the size at zero, a growth inside `assign` copies none of the old elements, and
            // a heap block that is large enough is used again.
            size_ = 0;
            assign(o);
        }
        return *this;
    }
    SmallVec& operator=(SmallVec&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~SmallVec() { release(); }

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return heap_ ? heap_ : reinterpret_cast<T*>(inline_); }
    const T* data() const { return heap_ ? heap_ : reinterpret_cast<const T*>(inline_); }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](std::uint32_t i) { return data()[i]; }
    const T& operator[](std::uint32_t i) const { return data()[i]; }
    // Requires a non-empty vector, as does `pop_back`: at size 0 the index would wrap around.
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }

    void push_back(const T& v) {
        if (size_ == capacity())
            grow(size_ + 1);
        data()[size_++] = v;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    void resize(std::uint32_t n) {
        if (n > capacity())
            grow(n);
        if (n > size_)
            std::fill(data() + size_, data() + n, T{});
        size_ = n;
    }

    friend bool operator==(const SmallVec& a, const SmallVec& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    std::uint32_t capacity() const { return heap_ ? heap_cap_ : N; }

    void grow(std::uint32_t need) {
        // Doubling keeps repeated pushes cheap: with N = 8 the ninth push asks for 9 and gets 16.
        std::uint32_t cap = std::max<std::uint32_t>(need, capacity() * 2);
        T* fresh = static_cast<T*>(std::malloc(std::size_t(cap) * sizeof(T)));
        if (!fresh)
            throw std::bad_alloc();
        // The elements are copied while `data()` still names the old storage; freeing a null
        // `heap_` on the first growth does nothing.
        std::memcpy(static_cast<void*>(fresh), data(), size_ * sizeof(T));
        std::free(heap_);
        heap_ = fresh;
        heap_cap_ = cap;
    }
    void assign(const SmallVec& o) {
        if (o.size_ > capacity())
            grow(o.size_);
        std::memcpy(static_cast<void*>(data()), o.data(), o.size_ * sizeof(T));
        size_ = o.size_;
    }
    void take(SmallVec& o) {
        size_ = o.size_;
        if (o.heap_) {
            heap_ = o.heap_;
            heap_cap_ = o.heap_cap_;
            o.heap_ = nullptr;
        } else {
            std::memcpy(inline_, o.inline_, o.size_ * sizeof(T));
        }
        // The source is left empty and without a block, so its destructor frees nothing.
        o.size_ = 0;
    }
    // `heap_cap_` may keep its old value, since `capacity()` reads it only while `heap_` is set.
    void release() {
        std::free(heap_);
        heap_ = nullptr;
        size_ = 0;
    }

    T* heap_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t heap_cap_ = 0;
    alignas(T) unsigned char inline_[N * sizeof(T)];
};

} // namespace corvane::exec::detail

#pragma once
// The dotted parts of a written name, in one heap block (a header followed by the parts) held by
// a single pointer. A model holds hundreds of thousands of names inside expressions and
// statements but only a few distinct ones, so the block is shared: copying a name counts a
// reference instead of copying its parts, and the builder hands every occurrence of a name the
// same block. Parts are read only; a change goes through the few mutating members, which copy a
// shared block first (so no write through one name can reach another), and an empty name
// allocates nothing.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace corvane::frontend::syntax {

class NameSegments {
  public:
    using value_type = std::string;
    using size_type = std::size_t;
    using iterator = const std::string*;
    using const_iterator = const std::string*;

    NameSegments() noexcept = default;
    NameSegments(std::initializer_list<std::string> parts) { assign(parts.begin(), parts.end()); }
    // Implicit, as a vector of parts is what name-splitting helpers return.
    NameSegments(std::vector<std::string> parts) {
        reserve(parts.size());
        for (std::string& p : parts)
            emplace_back(std::move(p));
    }
    NameSegments(const NameSegments& o) noexcept : h_(o.h_) { share(); }
    NameSegments(NameSegments&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    NameSegments& operator=(const NameSegments& o) noexcept {
        if (h_ != o.h_) {
            release();
            h_ = o.h_;
            share();
        }
        return *this;
    }
    NameSegments& operator=(NameSegments&& o) noexcept {
        if (this != &o) {
            release();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    NameSegments& operator=(std::initializer_list<std::string> parts) {
        assign(parts.begin(), parts.end());
        return *this;
    }
    ~NameSegments() { release(); }

    // Builds the new parts apart first: the range may be this object's own parts.
    template <std::forward_iterator It> void assign(It first, It last) {
        NameSegments built;
        built.reserve(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first)
            built.emplace_back(*first);
        *this = std::move(built);
    }

    std::size_t size() const noexcept { return h_ ? h_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    const std::string* data() const noexcept { return h_ ? parts(h_) : nullptr; }
    const std::string* begin() const noexcept { return data(); }
    const std::string* end() const noexcept { return data() + size(); }
    const std::string& operator[](std::size_t i) const noexcept { return data()[i]; }
    const std::string& front() const noexcept { return data()[0]; }
    const std::string& back() const noexcept { return data()[size() - 1]; }

    // Replaces part `i`.
    void set(std::size_t i, std::string part) {
        unshare();
        parts(h_)[i] = std::move(part);
    }

    void reserve(std::size_t n) {
        if (n > (h_ ? h_->capacity : 0))
            regrow(n);
    }
    void clear() noexcept { release(); }

    void push_back(const std::string& s) { emplace_back(s); }
    void push_back(std::string&& s) { emplace_back(std::move(s)); }
    template <class... Args> const std::string& emplace_back(Args&&... args) {
        if (h_ && h_->size < h_->capacity && h_->refs.load(std::memory_order_acquire) == 1) {
            std::string* p = new (parts(h_) + h_->size) std::string(std::forward<Args>(args)...);
            ++h_->size;
            return *p;
        }
        // Built before the block moves: the arguments may refer to a part.
        std::string part(std::forward<Args>(args)...);
        regrow(h_ ? std::max<std::size_t>(2 * std::size_t{h_->capacity}, h_->size + 1) : 1);
        std::string* p = new (parts(h_) + h_->size) std::string(std::move(part));
        ++h_->size;
        return *p;
    }

    // True when both names hold the same block (a shared name).
    bool shares_with(const NameSegments& o) const noexcept { return h_ && h_ == o.h_; }

    friend bool operator==(const NameSegments& a, const NameSegments& b) {
        return a.h_ == b.h_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    // The count is atomic: names are copied and dropped on any thread once built.
    struct alignas(std::string) Header {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static_assert(sizeof(Header) % alignof(std::string) == 0);

    static std::string* parts(Header* h) noexcept {
        return std::launder(reinterpret_cast<std::string*>(h + 1));
    }
    static const std::string* parts(const Header* h) noexcept {
        return std::launder(reinterpret_cast<const std::string*>(h + 1));
    }

    void share() noexcept {
        if (h_)
            h_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void unshare() {
        if (h_ && h_->refs.load(std::memory_order_acquire) != 1)
            regrow(h_->capacity);
    }

    // Puts the parts into a block of this name's own with room for `n` (a name has far fewer
    // than 2^32 parts): moved when the block was this name's alone, copied when shared.
    void regrow(std::size_t n) {
        void* mem = ::operator new(sizeof(Header) + n * sizeof(std::string));
        Header* h = new (mem) Header{{1}, 0, static_cast<std::uint32_t>(n)};
        if (h_) {
            if (h_->refs.load(std::memory_order_acquire) == 1)
                std::uninitialized_move_n(parts(h_), h_->size, parts(h));
            else
                std::uninitialized_copy_n(parts(h_), h_->size, parts(h));
            h->size = h_->size;
            release();
        }
        h_ = h;
    }
    void release() noexcept {
        if (!h_)
            return;
        if (h_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::destroy_n(parts(h_), h_->size);
            h_->~Header();
            ::operator delete(h_);
        }
        h_ = nullptr;
    }

    Header* h_ = nullptr;
};

} // namespace corvane::frontend::syntax

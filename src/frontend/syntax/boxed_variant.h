#pragma once
// Owning indirection and a variant whose large alternatives live out of line, for tree nodes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "frontend/syntax/node_arena.h"

namespace corvane::frontend::syntax {

// An owned child held by reference, copied deeply (recursive tree values need an indirection).
// The child is on the heap, or in a slot of a `NodeArena` when built with one (the builder's
// operands and names); a copy always goes to the heap. The low bit of the pointer tells which.
template <class T> class Box {
  public:
    Box() : p_(reinterpret_cast<std::uintptr_t>(new T())) {}
    Box(T value) : p_(reinterpret_cast<std::uintptr_t>(new T(std::move(value)))) {}
    Box(NodeArena& arena, T&& value)
        : p_(reinterpret_cast<std::uintptr_t>(arena.make<T>(std::move(value))) | kInArena) {}
    Box(const Box& o) : p_(o.p_ ? reinterpret_cast<std::uintptr_t>(new T(*o)) : 0) {}
    Box(Box&& o) noexcept : p_(std::exchange(o.p_, 0)) {}
    Box& operator=(const Box& o) {
        if (this != &o)
            reset(o.p_ ? reinterpret_cast<std::uintptr_t>(new T(*o)) : 0);
        return *this;
    }
    Box& operator=(Box&& o) noexcept {
        if (this != &o)
            reset(std::exchange(o.p_, 0));
        return *this;
    }
    ~Box() { reset(0); }

    T& operator*() { return *ptr(); }
    const T& operator*() const { return *ptr(); }
    T* operator->() { return ptr(); }
    const T* operator->() const { return ptr(); }
    T& get() { return *ptr(); }
    const T& get() const { return *ptr(); }
    // False for a box whose child was moved out.
    bool has_value() const noexcept { return p_ != 0; }

  private:
    static constexpr std::uintptr_t kInArena = 1;

    T* ptr() const noexcept {
        static_assert(alignof(T) > kInArena); // the tag bit is free
        return reinterpret_cast<T*>(p_ & ~kInArena);
    }
    void reset(std::uintptr_t to) noexcept {
        const std::uintptr_t old = std::exchange(p_, to);
        if (old & kInArena)
            NodeArena::destroy(reinterpret_cast<T*>(old & ~kInArena));
        else
            delete reinterpret_cast<T*>(old);
    }

    std::uintptr_t p_;
};

// A child held by value with the access of a `Box`, for a node that itself lives out of line: the
// node's one block then holds its children, and a child costs no block of its own. Built from a
// value or taken out of a box.
template <class T> class Held {
  public:
    Held() = default;
    Held(T value) : v_(std::move(value)) {}
    Held(Box<T>&& boxed) : v_(std::move(*boxed)) {}
    Held(const Box<T>& boxed) : v_(*boxed) {}

    T& operator*() { return v_; }
    const T& operator*() const { return v_; }
    T* operator->() { return &v_; }
    const T* operator->() const { return &v_; }
    T& get() { return v_; }
    const T& get() const { return v_; }

  private:
    T v_;
};

namespace detail {
template <class T> struct Unboxed { using type = T; };
template <class T> struct Unboxed<Box<T>> { using type = T; };
template <class T> T& unbox(T& v) {
    return v;
}
template <class T> const T& unbox(const T& v) {
    return v;
}
template <class T> T& unbox(Box<T>& v) {
    return *v;
}
template <class T> const T& unbox(const Box<T>& v) {
    return *v;
}
} // namespace detail

// A variant of node payloads where the rare large ones are written `Box<T>`: the node then costs
// only its common small payloads. Deliberately no std::variant: `std::visit`, `std::get` and
// `std::holds_alternative` do not compile on it, so no visitor written for the payload types
// can silently receive a Box instead (a generic branch would take it). Every access names the
// payload type (`get_if<T>`, `get<T>`, `holds_alternative<T>`) or visits the payloads
// themselves (`visit`), boxes opened.
template <class... Alts> class BoxedVariant {
    using Storage = std::variant<Alts...>;

    template <class T> static constexpr std::size_t find() {
        constexpr std::array<bool, sizeof...(Alts)> same{
            std::is_same_v<T, typename detail::Unboxed<Alts>::type>...};
        for (std::size_t i = 0; i < same.size(); ++i)
            if (same[i])
                return i;
        return sizeof...(Alts);
    }

  public:
    template <class T> static constexpr bool holds_type = find<T>() < sizeof...(Alts);
    template <class T>
    requires holds_type<T>
    static constexpr std::size_t index_of = find<T>();

    BoxedVariant() = default;
    template <class T>
    requires holds_type<std::remove_cvref_t<T>> BoxedVariant(T&& v)
        : v_(std::in_place_index<index_of<std::remove_cvref_t<T>>>, std::forward<T>(v)) {}
    template <class T, class... Args>
    requires holds_type<T>
    explicit BoxedVariant(std::in_place_type_t<T>, Args&&... args)
        : v_(std::in_place_index<index_of<T>>, T(std::forward<Args>(args)...)) {}

    // True for the payloads that live out of line.
    template <class T>
    requires holds_type<T>
    static constexpr bool boxes =
        std::is_same_v<std::variant_alternative_t<index_of<T>, Storage>, Box<T>>;

    // A payload boxed by the caller (in an arena): taken over as it is.
    template <class T>
    requires holds_type<T> && boxes<T> BoxedVariant(Box<T>&& boxed)
        : v_(std::in_place_index<index_of<T>>, std::move(boxed)) {}

    // Built apart first: the payload may be part of this variant's current payload.
    template <class T>
    requires holds_type<std::remove_cvref_t<T>> BoxedVariant& operator=(T&& v) {
        Storage built(std::in_place_index<index_of<std::remove_cvref_t<T>>>, std::forward<T>(v));
        v_ = std::move(built);
        return *this;
    }

    std::size_t index() const noexcept { return v_.index(); }
    template <class T> bool holds() const noexcept { return v_.index() == index_of<T>; }
    template <class T> T* get_if() noexcept {
        auto* alt = std::get_if<index_of<T>>(&v_);
        return alt ? &detail::unbox(*alt) : nullptr;
    }
    template <class T> const T* get_if() const noexcept {
        const auto* alt = std::get_if<index_of<T>>(&v_);
        return alt ? &detail::unbox(*alt) : nullptr;
    }
    // As `get_if`, and null too when the payload's box is empty (moved out).
    template <class T> T* get_if_held() noexcept {
        auto* alt = std::get_if<index_of<T>>(&v_);
        if constexpr (boxes<T>)
            return alt && alt->has_value() ? &**alt : nullptr;
        else
            return alt;
    }
    template <class T> T& get() { return detail::unbox(std::get<index_of<T>>(v_)); }
    template <class T> const T& get() const { return detail::unbox(std::get<index_of<T>>(v_)); }

    template <class F> decltype(auto) visit(F&& f) {
        return std::visit(
            [&f](auto& alt) -> decltype(auto) { return std::invoke(f, detail::unbox(alt)); }, v_);
    }
    template <class F> decltype(auto) visit(F&& f) const {
        return std::visit(
            [&f](const auto& alt) -> decltype(auto) { return std::invoke(f, detail::unbox(alt)); },
            v_);
    }

  private:
    Storage v_;
};

template <class T, class... A> T* get_if(BoxedVariant<A...>* v) noexcept {
    return v ? v->template get_if<T>() : nullptr;
}
template <class T, class... A> const T* get_if(const BoxedVariant<A...>* v) noexcept {
    return v ? v->template get_if<T>() : nullptr;
}
template <class T, class... A> T& get(BoxedVariant<A...>& v) {
    return v.template get<T>();
}
template <class T, class... A> const T& get(const BoxedVariant<A...>& v) {
    return v.template get<T>();
}
template <class T, class... A> bool holds_alternative(const BoxedVariant<A...>& v) noexcept {
    return v.template holds<T>();
}
template <class F, class... A> decltype(auto) visit(F&& f, BoxedVariant<A...>& v) {
    return v.visit(std::forward<F>(f));
}
template <class F, class... A> decltype(auto) visit(F&& f, const BoxedVariant<A...>& v) {
    return v.visit(std::forward<F>(f));
}

} // namespace corvane::frontend::syntax

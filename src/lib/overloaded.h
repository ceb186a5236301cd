#pragma once
// Exhaustive visitors: `std::visit(overloaded{...}, v)` with one handler per alternative, so that a
// new alternative is a compile error instead of a silent skip. Handlers that do the same for
// several alternatives name them all with `one_of`:
//     [](const lib::one_of<A, B, C> auto&) {}
#include <concepts>
#include <type_traits>

namespace corvane::lib {

template <class... Fs> struct overloaded : Fs... { using Fs::operator()...; };
template <class... Fs> overloaded(Fs...) -> overloaded<Fs...>;

template <class T, class... Ts>
concept one_of = (std::same_as<std::remove_cvref_t<T>, Ts> || ...);

} // namespace corvane::lib

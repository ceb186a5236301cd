#pragma once
// The "(state ...)" entry of a system trail read as an s-expression: its tokens and their tree.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::cascade {

struct Sexpr {
    enum class Kind { Atom, List };
    Kind kind = Kind::Atom;
    std::string atom;
    std::vector<Sexpr> children;

    static Sexpr make_atom(std::string text) { return {Kind::Atom, std::move(text), {}}; }
    static Sexpr make_list(std::vector<Sexpr> items) { return {Kind::List, {}, std::move(items)}; }
    bool is_list() const { return kind == Kind::List; }
    friend bool operator==(const Sexpr&, const Sexpr&) = default;
};

// Lists nested deeper than this are refused: a crafted trail line must not exhaust the stack.
inline constexpr std::size_t kMaxSexprDepth = 1000;

// "(" and ")" are tokens of their own; white space (Unicode) ends a token.
std::vector<std::string> sexpr_tokens(std::string_view text);

// One expression from `pos` on, `pos` moved past it; none when no complete expression starts
// there (an unfinished list, a ")" or the end), or the lists nest too deep.
std::optional<Sexpr> parse_sexpr(std::span<const std::string> tokens, std::size_t& pos);

} // namespace corvane::replay::cascade

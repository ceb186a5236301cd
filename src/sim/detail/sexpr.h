#pragma once
// The parenthesised values of simulate text lines ("(state ((sut) (x . 1)))"), read without
// escapes, and the texts and state entries built on them.
#include "replay/visible_state.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim::detail {

struct SExpr {
    enum class Kind : unsigned char { Atom, List, Pair };
    Kind kind = Kind::Atom;
    std::string text;         // Atom
    std::vector<SExpr> items; // List: the elements; Pair: left and right
    friend bool operator==(const SExpr&, const SExpr&) = default;
};

// Lists nested deeper than this read as nothing, so a line of a million "(" neither overflows
// the stack nor builds a structure that takes as deep a recursion to free.
inline constexpr std::size_t kMaxSexprDepth = 1000;

// One value from the start of `text`; what follows it is ignored. Never fails: unterminated
// strings and lists end at the end of the text.
SExpr read_sexpr(std::string_view text);

// An atom's text; a list's element texts joined by one blank; a pair as "{} . {}".
std::string sexpr_text(const SExpr& e);
// A list's element texts; anything else as a one-element list of its text.
std::vector<std::string> sexpr_list_texts(const SExpr& e);
// The state entries of the elements after "state".
std::vector<replay::StateEntry> parse_state_entries(const std::vector<SExpr>& elements);

} // namespace corvane::sim::detail

#pragma once
// The one reader of parenthesised values: the state lines of simulate text
// ("(state ((sut) (x . 1)))"), read without escapes, with the texts and state entries built on
// them, and the "(state ...)" entry that opens a system trail, in the stricter syntax a trail
// entry has (see `SexprReader::read_trail_entry`).
#include "replay/visible_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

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

// One value read into flat storage: atoms are byte ranges of the line read (there are no
// escapes), and a list's or pair's elements stand side by side in the reader's nodes.
struct SexprNode {
    SExpr::Kind kind = SExpr::Kind::Atom;
    std::string_view text;   // Atom
    std::uint32_t first = 0; // List and Pair: the index of the first element
    std::uint32_t count = 0; // List and Pair: the number of elements (a pair has two)
};

// Receives the state entries of the elements after "state", in order: for each entry its path,
// then its bindings and queued events in order. The views last for the call only.
class StateVisitor {
  public:
    virtual void entry(std::span<const std::string_view> path) = 0;
    virtual void binding(std::string_view name, std::string_view value) = 0;
    virtual void queued(std::string_view port, std::string_view event) = 0;

  protected:
    ~StateVisitor() = default;
};
// Reads values line after line into storage it keeps, so that reading allocates nothing once
// its buffers have grown. A value and its views stay valid until the next `read` and as long as
// the text read.
class SexprReader {
  public:
    // One value from the start of `text`; what follows it is ignored. Never fails: unterminated
    // strings and lists end at the end of the text.
    const SexprNode& read(std::string_view text);
    // One value from the start of a trail entry, where "(" and ")" stand alone, white space (in
    // the Unicode sense) separates atoms, and quotes, strings and dotted tails are plain atoms
    // (so "(x . 1)" is a list of three atoms). Nothing when no complete value starts the text:
    // it is empty, begins with ")", ends inside a list, or nests lists deeper than
    // `kMaxSexprDepth`.
    const SexprNode* read_trail_entry(std::string_view text);
    // The first element of the list `text` begins with, when it is an atom that neither ends the
    // list nor is followed by a dotted tail; otherwise nothing, and only `read` tells.
    std::optional<std::string_view> plain_list_head(std::string_view text);
    std::span<const SexprNode> elements(const SexprNode& list) const {
        return {nodes_.data() + list.first, list.count};
    }

  private:
    friend class SexprRead;
    friend void visit_state_entries(SexprReader&, std::span<const SexprNode>, StateVisitor&);
    struct Open {
        std::size_t start; // where the list's elements begin among `values_`
        bool keep;
        bool in_tail;
    };
    std::vector<SexprNode> nodes_;
    std::vector<SexprNode> values_; // the finished elements of the lists still open
    std::vector<Open> open_;
    // Texts built while state entries are visited.
    std::vector<std::string_view> path_;
    std::vector<std::string> built_;
    std::string name_;
    std::string value_;
};

// One value from the start of `text`, as a tree.
SExpr read_sexpr(std::string_view text);

// An atom's text; a list's element texts joined by one blank; a pair as "{} . {}".
std::string sexpr_text(const SExpr& e);
// A list's element texts; anything else as a one-element list of its text.
std::vector<std::string> sexpr_list_texts(const SExpr& e);

// The same on flat values: the text is the atom itself, or built in `scratch`.
std::string_view sexpr_text(const SexprReader& r, const SexprNode& e, std::string& scratch);
std::vector<std::string> sexpr_list_texts(const SexprReader& r, const SexprNode& e);

void visit_state_entries(SexprReader& r, std::span<const SexprNode> elements, StateVisitor& v);
std::vector<replay::StateEntry> parse_state_entries(SexprReader& r,
                                                    std::span<const SexprNode> elements);

} // namespace corvane::replay

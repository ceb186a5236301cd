/*
 * Reads one s-expression from text into a tree of atoms, pairs and lists, turns trees back into
 * text, and picks state entries out of list elements. Malformed input is not an error: missing
 * ends are filled in and a value still comes back. In the reader, `start_value` yields an atom or
 * opens a list, and `deliver` hands a finished value to the innermost list; a list that finishes
 * becomes the next value to deliver. They share the cursor, the stack of open lists and the mark
 * for a dropped list.
 */
#include "sim/detail/sexpr.h"

#include <optional>
#include <utility>

namespace corvane::sim::detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The reader keeps its open lists on a stack of its own: nesting depth costs heap, not stack.
class SexprReader {
  public:
    explicit SexprReader(std::string_view text) : t_(text) {}

    // Reading "(a . b)" opens a list, delivers a into it, sees the dot, and delivers b as the
    // tail, which finishes the pair; with no list open, the pair is the result. Text after the
    // first complete value is left unread.
    SExpr read() {
        std::optional<SExpr> value = start_value();
        for (;;) {
            if (value) {
                if (open_.empty())
                    return std::move(*value);
                value = deliver(std::move(*value));
                continue;
            }
            // The innermost open list reads on: an element, its end, or a dotted tail.
            Open& top = open_.back();
            skip_blanks();
            // At the end of the text each turn closes one more list, so "((a" reads as "((a))".
            if (at_end()) {
                value = close(top);
            } else if (t_[pos_] == ')') {
                ++pos_;
                // A dot starts a tail only when a blank follows it; ".x", or the dot in "(a .)",
                // is read as an atom.
                value = close(top);
            } else if (t_[pos_] == '.' && pos_ + 1 < t_.size() && is_blank(t_[pos_ + 1])) {
                ++pos_;
                skip_blanks();
                // Set before `start_value`, which may push onto `open_` and leave `top` dangling.
                top.in_tail = true;
                value = start_value();
            } else {
                value = start_value();
            }
        }
    }

  private:
    struct Open {
        std::vector<SExpr> items;
        bool keep = true;
        bool in_tail = false;
    };

    bool at_end() const { return pos_ >= t_.size(); }
    void skip_blanks() {
        while (!at_end() && is_blank(t_[pos_]))
            ++pos_;
    }

    // Reads an atom, or opens a list and returns nothing (its elements follow).
    std::optional<SExpr> start_value() {
        skip_blanks();
        while (!at_end() && t_[pos_] == '\'') {
            ++pos_;
            skip_blanks();
        }
        if (at_end())
            return SExpr{};
        const char c = t_[pos_];
        if (c == '"') {
            // There are no escapes: the string runs to the next quote, or to the end of the text,
            // and becomes an atom without its quotes.
            const std::size_t from = ++pos_;
            const std::size_t to = t_.find('"', from);
            pos_ = to == std::string_view::npos ? t_.size() : to + 1;
            return SExpr{SExpr::Kind::Atom,
                         std::string(t_.substr(from, (to == std::string_view::npos ? t_.size() : to) - from)),
                         {}};
        }
        if (c == '(') {
            ++pos_;
            // The depth is taken before the push, so exactly `kMaxSexprDepth` nested lists are
            // kept. A list inside one that is not kept is not kept either.
            open_.push_back(Open{{}, open_.size() < kMaxSexprDepth && (open_.empty() || open_.back().keep), false});
            return std::nullopt;
        }
        const std::size_t from = pos_;
        while (!at_end() && !is_blank(t_[pos_]) && t_[pos_] != '(' && t_[pos_] != ')')
            ++pos_;
        return SExpr{SExpr::Kind::Atom, std::string(t_.substr(from, pos_ - from)), {}};
    }

    // The innermost list ends as a plain list.
    std::optional<SExpr> close(Open& top) {
        SExpr list{SExpr::Kind::List, {}, std::move(top.items)};
        // Copied out because `top` refers to the element that `pop_back` destroys.
        const bool keep = top.keep;
        open_.pop_back();
        return dropped(std::move(list), keep);
    }

    // A finished value goes to the innermost open list; returns the value that list finishes
    // into, when the value was its dotted tail.
    std::optional<SExpr> deliver(SExpr value) {
        Open& top = open_.back();
        if (!top.in_tail) {
            if (!is_dropped_ && top.keep)
                top.items.push_back(std::move(value));
            is_dropped_ = false;
            return std::nullopt;
        }
        if (is_dropped_)
            value = SExpr{};
        is_dropped_ = false;
        skip_blanks();
        if (!at_end() && t_[pos_] == ')')
            ++pos_;
        SExpr done;
        // One item before the dot makes a pair; otherwise the tail joins the items, so "(a b . c)"
        // becomes a list of a, b and c.
        if (top.items.size() == 1) {
            done.kind = SExpr::Kind::Pair;
            done.items.push_back(std::move(top.items.front()));
            done.items.push_back(std::move(value));
        } else {
            done.kind = SExpr::Kind::List;
            done.items = std::move(top.items);
            done.items.push_back(std::move(value));
        }
        const bool keep = top.keep;
        open_.pop_back();
        return dropped(std::move(done), keep);
    }

    // A list too deep to keep still finishes (the cursor must move past it) but adds nothing.
    std::optional<SExpr> dropped(SExpr value, bool keep) {
        if (!keep) {
            // The mark lasts for one delivery: `deliver` reads it to skip the value, or to put a
            // default one in a tail, and then clears it.
            is_dropped_ = true;
            return SExpr{};
        }
        return value;
    }

    std::string_view t_;
    std::size_t pos_ = 0;
    std::vector<Open> open_;
    bool is_dropped_ = false; // the value being delivered is a dropped list
};

void join_into(std::string& out, const std::vector<SExpr>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size(); ++i) {
        if (i > from)
            out += ' ';
        out += sexpr_text(items[i]);
    }
}

} // namespace

SExpr read_sexpr(std::string_view text) { return SexprReader(text).read(); }

// Brackets are not written, at any level: "(a (b c))" gives "a b c". A caller that needs them adds
// its own, as `parse_state_entries` does for list values.
std::string sexpr_text(const SExpr& e) {
    switch (e.kind) {
    case SExpr::Kind::Atom:
        return e.text;
    case SExpr::Kind::Pair:
        return sexpr_text(e.items[0]) + " . " + sexpr_text(e.items[1]);
    case SExpr::Kind::List:
        break;
    }
    std::string out;
    join_into(out, e.items, 0);
    return out;
}

std::vector<std::string> sexpr_list_texts(const SExpr& e) {
    if (e.kind != SExpr::Kind::List)
        return {sexpr_text(e)};
    std::vector<std::string> out;
    out.reserve(e.items.size());
    for (const SExpr& item : e.items)
        out.push_back(sexpr_text(item));
    return out;
}

// The element "((p x) (v . 3) (w 1 2) (*q* a.b c))" gives the path p, x, the bindings v = "3" and
// w = "(1 2)", and the queued entries a with b, and c with nothing. Only the first dot splits a
// queued text. Elements that are not lists or are empty are skipped, and so is a list such as
// "(v)" that has no value.
std::vector<replay::StateEntry> parse_state_entries(const std::vector<SExpr>& elements) {
    std::vector<replay::StateEntry> entries;
    for (const SExpr& element : elements) {
        if (element.kind != SExpr::Kind::List || element.items.empty())
            continue;
        replay::StateEntry entry;
        entry.path = sexpr_list_texts(element.items.front());
        for (std::size_t i = 1; i < element.items.size(); ++i) {
            const SExpr& v = element.items[i];
            if (v.kind == SExpr::Kind::Pair) {
                entry.vars.emplace_back(
                    replay::StateBinding{sexpr_text(v.items[0]), sexpr_text(v.items[1])});
                continue;
            }
            if (v.kind != SExpr::Kind::List || v.items.size() < 2)
                continue;
            if (sexpr_text(v.items.front()) == "*q*") {
                for (std::size_t q = 1; q < v.items.size(); ++q) {
                    const std::string text = sexpr_text(v.items[q]);
                    const std::size_t dot = text.find('.');
                    if (dot == std::string::npos)
                        entry.vars.emplace_back(replay::StateQueued{text, {}});
                    else
                        entry.vars.emplace_back(
                            replay::StateQueued{text.substr(0, dot), text.substr(dot + 1)});
                }
                continue;
            }
            std::string value = "(";
            join_into(value, v.items, 1);
            value += ')';
            entry.vars.emplace_back(replay::StateBinding{sexpr_text(v.items.front()), std::move(value)});
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace corvane::sim::detail

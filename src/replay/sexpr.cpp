/*
 * Reads S-expressions into flat nodes and turns them into text, trees or state entries. A read
 * borrows the buffers of its `SexprReader`: a stack of open lists, the values waiting for their
 * list to end, and the finished nodes. Atoms are views of the source text, which must outlive
 * them, and the next read on the same reader clears the nodes of the last. `read` is lenient and
 * closes unfinished lists at the end of the text, while `read_entry` gives null for them. The
 * state visitor walks finished nodes and hands out views that it soon overwrites.
 */
#include "replay/sexpr.h"

#include "lib/utf8.h"

#include <optional>
#include <utility>

namespace corvane::replay {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The code point at `i` and its length; a byte that starts no sequence counts alone.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length. For the bytes C2 A0 it is 2, and the
    // value is 0x02 << 6 | 0x20 = U+00A0.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // A stray or cut-off sequence counts as U+FFFD of length 1, so callers move on by at least one
    // byte and look at the following byte afresh.
    if (len == 0 || i + len > s.size())
        return {0xfffd, 1};
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 2)
            return {0xfffd, 1};
        cp = cp << 6 | (c & 0x3f);
    }
    return {cp, len};
}

} // namespace

// One read: the open lists are kept on a stack of their own, so nesting depth costs heap, not
// stack.
class SexprRead {
  public:
    SexprRead(SexprReader& r, std::string_view text) : r_(r), t_(text) {
        r_.nodes_.clear();
        r_.values_.clear();
        r_.open_.clear();
    }

    // Runs as a loop over two situations: a finished value that must be delivered, or an open list
    // that must read on. The reference returned points into the reader's nodes.
    const SexprNode& read() {
        std::optional<SexprNode> value = start_value();
        for (;;) {
            if (value) {
                // With no list open the value is the root, stored last, after all its descendants;
                // any text behind it is left unread.
                if (r_.open_.empty()) {
                    r_.nodes_.push_back(*value);
                    return r_.nodes_.back();
                }
                // Delivering a dotted tail finishes its list, which then is a value to deliver in
                // turn: in `(a . (b . c))`, c completes the inner pair and that completes the
                // outer one.
                value = deliver(*value);
                continue;
            }
            // The innermost open list reads on: an element, its end, or a dotted tail.
            skip_blanks();
            // At the end of the text each turn closes one more list, so `(a (b` reads like `(a
            // (b))`.
            if (at_end()) {
                value = close();
            } else if (t_[pos_] == ')') {
                ++pos_;
                value = close();
            } else if (tail_follows()) {
                ++pos_;
                skip_blanks();
                // Marked before the tail is read, because a tail that is a list pushes itself and
                // `back()` would then be that list.
                r_.open_.back().in_tail = true;
                value = start_value();
            } else {
                value = start_value();
            }
        }
    }

    // Reads no further than the first element. Gives nothing for an empty list, a first element
    // that is a list, or one followed by a dotted tail; `(a b` gives a, as the closing parenthesis
    // is not looked for.
    std::optional<std::string_view> plain_head() {
        skip_blanks();
        if (at_end() || t_[pos_] != '(')
            return std::nullopt;
        ++pos_;
        skip_blanks();
        if (at_end() || t_[pos_] == '(' || t_[pos_] == ')' || tail_follows())
            return std::nullopt;
        const std::optional<SexprNode> first = start_value();
        if (!first)
            return std::nullopt;
        skip_blanks();
        if (tail_follows())
            return std::nullopt;
        return first->text;
    }

    // The stricter syntax of a trail entry.
    const SexprNode* read_entry() {
        skip_white_space();
        // A `)` must be refused here, since the loop below takes it as the end of an open list and
        // there is none yet. Later turns start with at least one list open.
        if (at_end() || t_[pos_] == ')')
            return nullptr;
        for (;;) {
            skip_white_space();
            if (at_end())
                return nullptr;
            SexprNode value;
            if (t_[pos_] == '(') {
                // Too much nesting fails the whole entry, where `read` would leave out the deep
                // lists.
                if (r_.open_.size() >= kMaxSexprDepth)
                    return nullptr;
                ++pos_;
                r_.open_.push_back({r_.values_.size(), true, false});
                continue;
            }
            if (t_[pos_] == ')') {
                ++pos_;
                value = finish(SExpr::Kind::List);
                r_.open_.pop_back();
            } else {
                // Not empty: the character here is neither a parenthesis nor white space. Quotes
                // and dots have no special meaning in this syntax.
                value = atom(entry_atom());
            }
            if (r_.open_.empty()) {
                r_.nodes_.push_back(value);
                return &r_.nodes_.back();
            }
            r_.values_.push_back(value);
        }
    }

  private:
    bool at_end() const { return pos_ >= t_.size(); }
    void skip_white_space() {
        while (!at_end()) {
            const auto [cp, len] = code_point_at(t_, pos_);
            if (!lib::is_white_space(cp))
                return;
            pos_ += len;
        }
    }
    std::string_view entry_atom() {
        const std::size_t from = pos_;
        while (!at_end()) {
            const auto [cp, len] = code_point_at(t_, pos_);
            if (cp == '(' || cp == ')' || lib::is_white_space(cp))
                break;
            pos_ += len;
        }
        return t_.substr(from, pos_ - from);
    }
    // A dot starts a tail only with a blank after it, so `.5`, `a.b` and the dot in `(a .)` belong
    // to atoms.
    bool tail_follows() const { return !at_end() && t_[pos_] == '.' && pos_ + 1 < t_.size() && is_blank(t_[pos_ + 1]); }
    void skip_blanks() {
        while (!at_end() && is_blank(t_[pos_]))
            ++pos_;
    }

    // Reads an atom, or opens a list and returns nothing (its elements follow).
    std::optional<SexprNode> start_value() {
        skip_blanks();
        // Quote marks before a value are discarded: `'a` reads as a.
        while (!at_end() && t_[pos_] == '\'') {
            ++pos_;
            skip_blanks();
        }
        if (at_end())
            return SexprNode{};
        const char c = t_[pos_];
        if (c == '"') {
            const std::size_t from = ++pos_;
            // The next double quote ends the string, as there are no escapes; without one, the
            // string runs to the end of the text.
            const std::size_t to = t_.find('"', from);
            pos_ = to == std::string_view::npos ? t_.size() : to + 1;
            return atom(t_.substr(from, (to == std::string_view::npos ? t_.size() : to) - from));
        }
        if (c == '(') {
            ++pos_;
            // A list opened while `kMaxSexprDepth` lists are already open is read for its extent
            // alone, and so is whatever it contains.
            const bool keep = r_.open_.size() < kMaxSexprDepth && (r_.open_.empty() || r_.open_.back().keep);
            r_.open_.push_back({r_.values_.size(), keep, false});
            return std::nullopt;
        }
        // Empty when the cursor stands on `)`, which is left in place for the enclosing list to
        // consume.
        const std::size_t from = pos_;
        while (!at_end() && !is_blank(t_[pos_]) && t_[pos_] != '(' && t_[pos_] != ')')
            ++pos_;
        return atom(t_.substr(from, pos_ - from));
    }

    static SexprNode atom(std::string_view text) { return SexprNode{SExpr::Kind::Atom, text, 0, 0}; }

    // The elements of the innermost open list, moved side by side into the nodes.
    SexprNode finish(SExpr::Kind kind) {
        // In `(a (b c))` the inner list finishes first: the nodes become b, c and it refers to
        // index 0, count 2. The outer list then appends a and the inner list, and refers to index
        // 2, count 2. Waiting in `values_` is what keeps siblings adjacent although their
        // descendants are stored earlier.
        const std::size_t start = r_.open_.back().start;
        SexprNode list{kind, {}, static_cast<std::uint32_t>(r_.nodes_.size()),
                       static_cast<std::uint32_t>(r_.values_.size() - start)};
        r_.nodes_.insert(r_.nodes_.end(), r_.values_.begin() + static_cast<std::ptrdiff_t>(start),
                         r_.values_.end());
        r_.values_.resize(start);
        return list;
    }

    // The innermost list ends as a plain list.
    std::optional<SexprNode> close() {
        const SexprNode list = finish(SExpr::Kind::List);
        // Read before the pop, which destroys the entry.
        const bool keep = r_.open_.back().keep;
        r_.open_.pop_back();
        return dropped(list, keep);
    }

    // A finished value goes to the innermost open list; returns the value that list finishes
    // into, when the value was its dotted tail.
    std::optional<SexprNode> deliver(SexprNode value) {
        SexprReader::Open& top = r_.open_.back();
        if (!top.in_tail) {
            // A dropped list in an ordinary position vanishes from its parent, without a
            // placeholder.
            if (!is_dropped_ && top.keep)
                r_.values_.push_back(value);
            is_dropped_ = false;
            return std::nullopt;
        }
        // In tail position a dropped list leaves a default node, so that a pair still has two
        // elements.
        if (is_dropped_)
            value = SexprNode{};
        is_dropped_ = false;
        skip_blanks();
        // A tail is a single value: the list ends after it whether or not a `)` follows.
        if (!at_end() && t_[pos_] == ')')
            ++pos_;
        // One element before the tail makes a pair; `(a b . c)` becomes a plain list of three.
        const bool pair = r_.values_.size() - top.start == 1;
        const bool keep = top.keep;
        r_.values_.push_back(value);
        const SexprNode done = finish(pair ? SExpr::Kind::Pair : SExpr::Kind::List);
        r_.open_.pop_back();
        return dropped(done, keep);
    }

    // A list too deep to keep still finishes (the cursor must move past it) but adds nothing.
    std::optional<SexprNode> dropped(SexprNode value, bool keep) {
        if (!keep) {
            // Tells the next `deliver` that the node returned is no real value; `deliver` resets
            // it so that it affects one value only.
            is_dropped_ = true;
            return SexprNode{};
        }
        return value;
    }

    SexprReader& r_;
    std::string_view t_;
    std::size_t pos_ = 0;
    bool is_dropped_ = false; // the value being delivered is a dropped list
};

const SexprNode& SexprReader::read(std::string_view text) { return SexprRead(*this, text).read(); }

const SexprNode* SexprReader::read_trail_entry(std::string_view text) {
    return SexprRead(*this, text).read_entry();
}

// Starts a read like the others, so nodes from an earlier read on this reader are gone afterwards.
std::optional<std::string_view> SexprReader::plain_list_head(std::string_view text) {
    return SexprRead(*this, text).plain_head();
}

namespace {

// The text of a value, for the tree and the flat form alike: `elements_of` gives a list's or
// pair's elements.
template <class Node, class ElementsOf>
void append_text(std::string& out, const Node& e, const ElementsOf& elements_of) {
    if (e.kind == SExpr::Kind::Atom) {
        out += e.text;
        return;
    }
    // Lists are written without parentheses, so nesting is lost: `(a (b c) (d . e))` gives `a b c
    // d . e`.
    const auto& items = elements_of(e);
    const std::string_view between = e.kind == SExpr::Kind::Pair ? " . " : " ";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += between;
        append_text(out, items[i], elements_of);
    }
}

const std::vector<SExpr>& tree_items(const SExpr& e) { return e.items; }

// Copies the atoms' text, so the tree needs neither the reader nor the source text afterwards.
SExpr to_tree(const SexprReader& r, const SexprNode& n) {
    SExpr e{n.kind, n.kind == SExpr::Kind::Atom ? std::string(n.text) : std::string(), {}};
    e.items.reserve(n.count);
    for (const SexprNode& item : r.elements(n))
        e.items.push_back(to_tree(r, item));
    return e;
}

} // namespace

SExpr read_sexpr(std::string_view text) {
    SexprReader r;
    return to_tree(r, r.read(text));
}

std::string sexpr_text(const SExpr& e) {
    std::string out;
    append_text(out, e, tree_items);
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

std::string_view sexpr_text(const SexprReader& r, const SexprNode& e, std::string& scratch) {
    // An atom's view points into the source text and leaves `scratch` alone; other values are
    // built in `scratch`, and their view ends with its next use.
    if (e.kind == SExpr::Kind::Atom)
        return e.text;
    scratch.clear();
    append_text(scratch, e, [&](const SexprNode& n) { return r.elements(n); });
    return scratch;
}

std::vector<std::string> sexpr_list_texts(const SexprReader& r, const SexprNode& e) {
    std::string scratch;
    if (e.kind != SExpr::Kind::List)
        return {std::string(sexpr_text(r, e, scratch))};
    std::vector<std::string> out;
    out.reserve(e.count);
    for (const SexprNode& item : r.elements(e))
        out.emplace_back(sexpr_text(r, item, scratch));
    return out;
}

void visit_state_entries(SexprReader& r, std::span<const SexprNode> elements, StateVisitor& v) {
    const auto text = [&](const SexprNode& n, std::string& scratch) { return sexpr_text(r, n, scratch); };
    for (const SexprNode& element : elements) {
        if (element.kind != SExpr::Kind::List || element.count == 0)
            continue;
        const std::span<const SexprNode> parts = r.elements(element);
        // The path: a list's element texts, or the one text of anything else.
        const std::span<const SexprNode> segments =
            parts.front().kind == SExpr::Kind::List ? r.elements(parts.front()) : parts.first(1);
        r.path_.clear();
        // Resized before any view is taken, because growing the vector may move its strings. Each
        // segment has a string of its own, as all the views must hold together when `entry` is
        // called.
        if (r.built_.size() < segments.size())
            r.built_.resize(segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i)
            r.path_.push_back(text(segments[i], r.built_[i]));
        v.entry(r.path_);
        for (const SexprNode& var : parts.subspan(1)) {
            if (var.kind == SExpr::Kind::Pair) {
                const std::span<const SexprNode> pair = r.elements(var);
                // A pair has exactly two elements by construction. Name and value use separate
                // buffers because both views are passed at once.
                v.binding(text(pair[0], r.name_), text(pair[1], r.value_));
                continue;
            }
            if (var.kind != SExpr::Kind::List || var.count < 2)
                continue;
            const std::span<const SexprNode> items = r.elements(var);
            const std::string_view name = text(items.front(), r.name_);
            if (name == "*q*") {
                for (const SexprNode& q : items.subspan(1)) {
                    const std::string_view queued = text(q, r.value_);
                    // Splits at the first dot: `p.a.b` gives port p and event a.b, and a text
                    // without a dot is all port.
                    const std::size_t dot = queued.find('.');
                    if (dot == std::string_view::npos)
                        v.queued(queued, {});
                    else
                        v.queued(queued.substr(0, dot), queued.substr(dot + 1));
                }
                continue;
            }
            // Several values are joined and put back in parentheses, which `append_text` leaves
            // out: `(x 1 2)` binds x to `(1 2)`, and `(x 5)` binds it to `(5)`.
            r.value_.clear();
            r.value_ += '(';
            for (std::size_t i = 1; i < items.size(); ++i) {
                if (i > 1)
                    r.value_ += ' ';
                append_text(r.value_, items[i], [&](const SexprNode& n) { return r.elements(n); });
            }
            r.value_ += ')';
            v.binding(name, r.value_);
        }
    }
}

std::vector<replay::StateEntry> parse_state_entries(SexprReader& r,
                                                    std::span<const SexprNode> elements) {
    struct Collect final : StateVisitor {
        std::vector<replay::StateEntry> entries;
        void entry(std::span<const std::string_view> path) override {
            entries.push_back({{path.begin(), path.end()}, {}});
        }
        void binding(std::string_view name, std::string_view value) override {
            // `back()` is valid because the visit calls `entry` before any binding or queued event
            // of that element. The views are copied here, as their buffers are reused.
            entries.back().vars.emplace_back(replay::StateBinding{std::string(name), std::string(value)});
        }
        void queued(std::string_view port, std::string_view event) override {
            entries.back().vars.emplace_back(replay::StateQueued{std::string(port), std::string(event)});
        }
    } collect;
    visit_state_entries(r, elements, collect);
    // The explicit move is needed: a member of a local object is not moved from implicitly on
    // return.
    return std::move(collect.entries);
}

} // namespace corvane::replay

/*
 * Turns the grammar's parse trees into the owned syntax tree of one source text, with ids and
 * source locations. While the grammar runs it hands declarations to `take`, and `restart` drops
 * them when the text is run again; `take_file` then walks the root for the imports and any
 * declarations left there. A build method takes a parse node, calls others for its children and
 * returns the finished record by value. They share state on the way: `height_` reports the height
 * of the expression just built, `key_` holds the name being looked up in `names_`, and `ids_`
 * numbers records in call order, so reordering calls renumbers the tree. Input that parses but
 * can't be built is thrown as BuildError and kept in `error_`, while a tree shape the grammar
 * rules out ends in an internal error.
 */
#include "frontend/syntax/detail/builder.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "lib/failure.h"
#include "lib/hash.h"

namespace corvane::frontend::syntax::detail {

namespace {

// Ids are drawn in a fixed order that tests rely on: a record draws its own id after everything
// built from its children, so ids rise from the inside out.

std::string_view trim(std::string_view s) {
    // The result is a view into the same characters, so it lives no longer than they do. Text made
    // up of blanks alone shrinks to an empty view, which is why both loops test for empty before
    // looking at an end.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                          s.front() == '\r' || s.front() == '\v' || s.front() == '\f'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                          s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
        s.remove_suffix(1);
    return s;
}

// Callers rely on this not returning: `only_child` indexes the child right after its check, and
// `build_blocking_member` ends in this call instead of a return value.
[[noreturn]] void missing_child(std::string_view rule) {
    lib::internal_error(fmt::format("Parse node {} lacks a child its rule guarantees", rule));
}

// One entry of a flat operator chain, in source order. For an operand `op` is mere filler, and for
// an operator `operand` is an empty Expr, so `is_op` must be tested before either is read.
struct ChainItem {
    bool is_op;
    BinaryOp op;
    Expr operand;
    // The operand's height is saved here because building the next operand overwrites `height_`.
    std::size_t height = 0;
};

// Binding strength, loosest first. In `a || b && c` the `||` has level 2 and the `&&` level 3, so
// the chain is split at the `||` and `b && c` stays together as its right side.
int op_level(BinaryOp op) {
    switch (op) {
    case BinaryOp::Implies:
        return 1;
    case BinaryOp::Or:
        return 2;
    case BinaryOp::And:
        return 3;
    case BinaryOp::Eq:
    case BinaryOp::Ne:
        return 4;
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
        return 5;
    case BinaryOp::Add:
    case BinaryOp::Sub:
        return 6;
    }
    // A value outside the listed operators would bind tighter than all of them.
    return 7;
}

// Whole texts are compared, so `<=` can't be taken for `<` and the order of the rows doesn't
// matter. Callers treat an empty result as an internal error.
std::optional<BinaryOp> op_from_text(std::string_view t) {
    static constexpr std::pair<std::string_view, BinaryOp> kOps[] = {
        {"=>", BinaryOp::Implies}, {"||", BinaryOp::Or}, {"&&", BinaryOp::And},
        {"==", BinaryOp::Eq},      {"!=", BinaryOp::Ne}, {"<", BinaryOp::Lt},
        {"<=", BinaryOp::Le},      {">", BinaryOp::Gt},  {">=", BinaryOp::Ge},
        {"+", BinaryOp::Add},      {"-", BinaryOp::Sub},
    };
    for (const auto& [text, op] : kOps)
        if (text == t)
            return op;
    return std::nullopt;
}

// The distinct names of a file, by their parts joined with '\0' (no part holds one). Open
// addressing over slots of (hash, entry): a lookup reads one slot line and compares a key only on
// a full hash match. A model writes hundreds of thousands of names but only tens of thousands of
// distinct ones, and the tree's blocks scatter a node-based map's entries over the whole heap.
class NameTable {
  public:
    // The returned pointer leads into `entries_` and holds only until the next `insert` or
    // `clear`, so a caller should copy the segments at once, as `shared_segments` does. The empty
    // test comes first because a table that has not grown yet has no slot 0 to probe.
    const NameSegments* find(std::string_view key, std::uint64_t hash) const {
        if (slots_.empty())
            return nullptr;
        // Linear probing that wraps at the end of the table. It stops because `insert` keeps at
        // least half the slots free, so a search for an absent key runs into one.
        for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.entry == kNone)
                return nullptr;
            // Two different keys may share a 64-bit hash, so the key comparison has the last word.
            if (s.hash == hash && entries_[s.entry].key == key)
                return &entries_[s.entry].segments;
        }
    }
    // Enters a key that `find` did not find.
    void insert(std::string_view key, std::uint64_t hash, const NameSegments& segments) {
        // Keeps the table at most half full. With 1024 slots the 512th name still fits, since 512
        // * 2 is not above 1024; the 513th gives 1026 and doubles the table first.
        if ((entries_.size() + 1) * 2 > slots_.size())
            grow();
        // The slot gets the index that the entry is about to take, so this has to stay ahead of
        // the push_back.
        place(hash, static_cast<std::uint32_t>(entries_.size()));
        entries_.push_back(Entry{std::string(key), segments});
    }
    // With the slots gone `find` answers null straight away, and the next `insert` grows the table
    // from its starting size again.
    void clear() {
        slots_.clear();
        entries_.clear();
        mask_ = 0;
    }

  private:
    // Marks a free slot. Entry numbers are 32 bits wide and have to stay below this value.
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t entry = kNone;
    };
    // The key is an owned copy, because the builder reuses its `key_` buffer for the next name.
    struct Entry {
        std::string key;
        NameSegments segments;
    };
    // The multiplication leaves the high bits best mixed: fold them into the slot number.
    std::size_t home(std::uint64_t hash) const {
        // Masking replaces a modulo and works because the slot count is a power of two: with 1024
        // slots the mask is 1023 and keeps the low ten bits.
        return static_cast<std::size_t>(hash ^ (hash >> 32)) & mask_;
    }
    // Takes the first free slot from the home position on. It doesn't look for an equal key and
    // needs a free slot to exist, so `insert` must have checked the load and its caller must have
    // tried `find`.
    void place(std::uint64_t hash, std::uint32_t entry) {
        std::size_t i = home(hash);
        while (slots_[i].entry != kNone)
            i = (i + 1) & mask_;
        slots_[i] = Slot{hash, entry};
    }
    // The size goes 1024, 2048, 4096 and so on, which keeps it the power of two that `home` needs.
    // Entries stay where they are: slots alone are placed anew, from their stored hashes, so no
    // key is hashed again.
    void grow() {
        const std::size_t size = std::max<std::size_t>(1024, 2 * slots_.size());
        // The new slots and the new mask must both be in place before the loop, since `place`
        // probes with them.
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        mask_ = size - 1;
        for (const Slot& s : old)
            if (s.entry != kNone)
                place(s.hash, s.entry);
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
};

// Serves one run over one text. It keeps a view of the text and references to the line map and the
// id source, so all three must outlive it.
class Builder final : public TopLevelSink {
  public:
    Builder(std::string_view text, const LineMap& map, BuildScope scope, ParseIds& ids)
        : text_(text), map_(map), lines_(text), scope_(scope), ids_(ids) {
        // Declarations arrive one by one: room for one per 96 bytes, more than models hold
        // (a generated model has one per 170), so that the list is not copied as it grows; a
        // large list's pages that stay unused cost nothing.
        if (scope_ == BuildScope::Everything)
            file_.decls.reserve(text.size() / 96 + 8);
    }

    // One declaration of the file, handed over by the grammar. After a build error the rest
    // is only parsed: a grammar error further on is reported instead of it.
    void take(const ParseTree& tree, std::uint32_t node) override {
        if (error_)
            return;
        try {
            // A BuildError may come from any depth below this call. The half-built declaration is
            // then unwound, so the list holds complete declarations only. The node handed over is
            // a wrapper, hence the step down to its child.
            Decl decl = build_top_level_decl(only_child(NodeRef(&tree, node)));
            if (scope_ == BuildScope::Everything) {
                file_.decls.push_back(std::move(decl));
            } else {
                // Built only to be refused as the full build would refuse it; the names it
                // shares are dropped with it.
                names_.clear();
            }
        } catch (const BuildError& e) {
            // The first build error stays: once it is set, `take` returns at its top.
            error_ = e;
        }
    }

    // The grammar runs the text again: what it handed over so far comes again.
    void restart() override {
        // `names_` is left alone: its entries depend on the name texts only, so the second run
        // finds them again instead of building new blocks.
        file_.decls.clear();
        error_.reset();
    }

    // The imports; the declarations too when the grammar did not hand them over one by one.
    void take_file(const ParseTree& tree) {
        // Runs after the grammar has finished. The loop ends at the first build error, so imports
        // that come after a failing declaration are not collected.
        const NodeRef root(&tree, tree.root);
        for (std::size_t i = 0; i < root.child_count() && !error_; ++i) {
            const NodeRef c = root.child(i);
            if (c.rule() == Rule::import_stmt) {
                if (c.child_count() < 1)
                    missing_child("import_stmt");
                file_.imports.emplace_back(c.child(0).text());
            } else if (c.rule() == Rule::top_level_decl) {
                take(tree, c.index());
            }
        }
    }

    // Both accessors give out references so that `parse_and_build` can move the results out; the
    // builder is spent after that.
    File& file() { return file_; }
    std::optional<BuildError>& error() { return error_; }

  private:
    // Besides locating nodes, the raw text is needed to read tokens that leave no node, such as
    // port qualifiers and parentheses.
    std::string_view text_;
    const LineMap& map_;
    LineIndex lines_;
    BuildScope scope_;
    ParseIds& ids_;          // the parse session's
    std::size_t height_ = 0; // of the expression built last
    File file_;

    // Every distinct name written in the file: each occurrence shares the block of parts.
    NameTable names_;
    std::string key_; // the key being looked up, kept for its capacity
    std::optional<BuildError> error_;
    NodeArena arena_; // its chunks live on with the nodes drawn from them

    // --- locations ---

    // Lines and columns of a text shorter than 4 GB (the parser refuses longer ones).
    static std::uint32_t narrow(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

    // A position in the parsed text itself, with no file and without the line map, unlike
    // `node_loc`. Names and dollar literals use it.
    SrcLoc text_loc(std::size_t offset) const {
        auto [line, col] = lines_.line_col(offset);
        return SrcLoc{{}, narrow(line), narrow(col), std::nullopt};
    }

    // A node is located by its first character.
    SrcLoc node_loc(NodeRef n) const { return offset_loc(n.begin()); }

    // The mapped location of an offset of the parsed text.
    SrcLoc offset_loc(std::size_t offset) const {
        auto [line, col] = lines_.line_col(offset);
        auto [file, file_line] = map_text_line(map_, line);
        return SrcLoc{file, narrow(file_line), narrow(col), std::nullopt};
    }

    // Lists are sized exactly before they are filled: a tree holds hundreds of thousands of
    // them, and a doubled capacity is memory touched for nothing.
    static std::size_t count_children(NodeRef n, Rule rule) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < n.child_count(); ++i)
            count += n.child(i).rule() == rule ? 1 : 0;
        return count;
    }

    // Gives the first child and accepts further ones: callers also use it on namespaces, calls and
    // triggers, whose later children they read themselves.
    static NodeRef only_child(NodeRef n) {
        if (n.child_count() < 1)
            missing_child(rule_name(n.rule()));
        return n.child(0);
    }
    // `k` counts from zero, so a node with two children has places 0 and 1, and asking for 2 is an
    // internal error.
    static NodeRef child_at(NodeRef n, std::size_t k) {
        if (n.child_count() <= k)
            missing_child(rule_name(n.rule()));
        return n.child(k);
    }

    // The payload is constructed straight into the statement's variant (no extra move of the
    // large variant), or into the arena when it lives out of line. The id is drawn after the
    // payload was built.
    template <class T> Stmt make_stmt(SrcLoc loc, T&& payload) {
        using P = std::decay_t<T>;
        // Braces, not parentheses, matter in both returns: they evaluate left to right, which is
        // what puts the payload ahead of the id. Parentheses would leave the order open and with
        // it the numbering.
        if constexpr (Stmt::Kind::boxes<P>)
            return Stmt{std::move(loc), Stmt::Kind(boxed(P(std::forward<T>(payload)))),
                        ids_.stmts.next()};
        else
            return Stmt{std::move(loc), Stmt::Kind(std::in_place_type<P>, std::forward<T>(payload)),
                        ids_.stmts.next()};
    }

    // Operators, names and out-of-line statements go into the parse's arena: they are most of
    // a tree's nodes.
    template <class T>
    requires(!std::is_reference_v<T>) Box<T> boxed(T&& node) {
        // The constraint above turns lvalues away, so a node can't be copied by accident; callers
        // have to write the move.
        return Box<T>(arena_, std::move(node));
    }

    // --- integers ---

    std::int64_t read_int(NodeRef n) const {
        const std::string_view t = n.text();
        std::int64_t v = 0;
        const char* first = t.data();
        const char* last = t.data() + t.size();
        auto [ptr, ec] = std::from_chars(first, last, v);
        // The whole text must be used up, so trailing characters fail as an overflow does.
        // 9223372036854775807 is the largest value that passes; one more sets `ec` and becomes a
        // build error at the literal's start.
        if (ec != std::errc() || ptr != last)
            throw BuildError{n.begin(), "integer literal out of range"};
        return v;
    }

    // --- expressions, names and types ---

    // The shared parts of the name whose key is in `key_`.
    NameSegments shared_segments() {
        // Expects the parts in `key_`, joined with '\0'. A known name returns a copy of the stored
        // segments; a new one is cut up below and entered, so the next occurrence finds it.
        const std::uint64_t hash = lib::FastTextHash{}(key_);
        if (const NameSegments* known = names_.find(key_, hash))
            return *known;
        NameSegments segments;
        // There is one part more than there are separators: "a\0b" has one '\0' and reserves two.
        segments.reserve(1 + static_cast<std::size_t>(std::count(key_.begin(), key_.end(), '\0')));
        std::size_t start = 0;
        for (std::size_t end; (end = key_.find('\0', start)) != std::string::npos; start = end + 1)
            segments.emplace_back(key_, start, end - start);
        // The piece after the last separator is a part too. So "\0a" gives an empty part and "a",
        // and an empty key gives a single empty part.
        segments.emplace_back(key_, start);
        names_.insert(key_, hash, segments);
        return segments;
    }

    // The shared parts of a one-part name.
    NameSegments shared_segments(std::string_view part) {
        // Overwrites `key_`, so it can't be called while another key is being put together. A '\0'
        // inside the part would split it in two.
        key_.assign(part);
        return shared_segments();
    }

    // The dots are not copied into the key; parts are joined with '\0' instead. `.a.b` becomes
    // "\0a\0b" and then the three parts "", "a" and "b", which keeps it distinct from `a.b`.
    CompoundName build_compound_name(NodeRef n) {
        CompoundName name;
        const std::string_view text = trim(n.text());
        const bool leading_dot = !text.empty() && text.front() == '.';
        // Without child nodes, a lone dot yields a single empty part and other text yields no
        // parts at all.
        if (n.child_count() == 0) {
            if (leading_dot)
                name.segments.emplace_back();
        } else {
            key_.clear();
            if (leading_dot)
                key_ += '\0'; // the empty first part
            for (std::size_t i = 0; i < n.child_count(); ++i) {
                if (i > 0)
                    key_ += '\0';
                key_ += n.child(i).text();
            }
            name.segments = shared_segments();
        }
        // Names draw from the same counter as declarations. Building a name earlier, later or
        // twice therefore shifts the ids of the declarations after it.
        name.id = ids_.decls.next();
        name.loc = text_loc(n.begin());
        return name;
    }

    // A type keyword becomes a one-part name, so callers get a CompoundName for both kinds of
    // type. Both ways draw one declaration id.
    CompoundName build_type_name(NodeRef n) {
        const NodeRef c = only_child(n);
        if (c.rule() == Rule::compound_name)
            return build_compound_name(c);
        if (c.rule() == Rule::type_keyword) {
            CompoundName name;
            name.segments = shared_segments(c.text());
            name.id = ids_.decls.next();
            name.loc = text_loc(n.begin());
            return name;
        }
        lib::internal_error(fmt::format("Unexpected in type_name: {}", rule_name(c.rule())));
    }

    // Every expression builder leaves the height of what it built in `height_`; no expression
    // tree may grow higher than kMaxExprHeight, whichever way its depth came about (a long
    // chain, nested groups, both), since every later stage walks it recursively.
    void bound_height(NodeRef n) const {
        // A tree exactly at the limit passes. Callers raise `height_` for the new node first, and
        // the error points at the start of the expression that went over.
        if (height_ > kMaxExprHeight)
            throw BuildError{n.begin(), "nesting too deep"};
    }

    // Flattens the chain into items, builds the operands on the way, then lets
    // `split_binary_chain` shape the tree by operator level. The two short cuts at the top give
    // the result the general path would give without allocating the item list.
    Expr build_binary_chain(NodeRef n) {
        // Most expressions are a single operand.
        if (n.child_count() == 1 && n.child(0).rule() == Rule::unary_expr)
            return build_unary_expr(n.child(0));
        // So are most chains: one operator between two operands.
        if (n.child_count() == 3 && n.child(0).rule() == Rule::unary_expr &&
            n.child(1).rule() == Rule::binary_op && n.child(2).rule() == Rule::unary_expr) {
            // Operands are built from left to right here as in the loop below, so the ids don't
            // depend on which path a chain takes.
            Expr left = build_unary_expr(n.child(0));
            // Must be read before the right operand is built, which overwrites `height_`. For `a +
            // b` both sides have height 1 and the result has 2.
            const std::size_t left_height = height_;
            const auto op = op_from_text(n.child(1).text());
            if (!op)
                lib::internal_error(fmt::format("Unknown binary op: {}", n.child(1).text()));
            Expr right = build_unary_expr(n.child(2));
            height_ = 1 + std::max(left_height, height_);
            bound_height(n);
            return Expr{boxed(Expr::Binary{std::move(left), *op, std::move(right)})};
        }
        std::vector<ChainItem> items;
        items.reserve(n.child_count());
        std::size_t ops = 0;
        for (std::size_t i = 0; i < n.child_count(); ++i) {
            const NodeRef c = n.child(i);
            if (c.rule() == Rule::unary_expr) {
                Expr operand = build_unary_expr(c);
                // The operator is filler here. `height_` still belongs to this operand, as nothing
                // else has been built since.
                items.push_back(ChainItem{false, BinaryOp::And, std::move(operand), height_});
            } else if (c.rule() == Rule::binary_op) {
                auto op = op_from_text(c.text());
                if (!op)
                    lib::internal_error(fmt::format("Unknown binary op: {}", c.text()));
                // The operators are counted before any splitting because a chain on one level
                // makes `split_binary_chain` recurse once per operator and scan the rest each
                // time. The height check further down comes only after that recursion.
                if (++ops > kMaxChainOperators)
                    throw BuildError{c.begin(), "nesting too deep"};
                items.push_back(ChainItem{true, *op, Expr{}});
            }
        }
        if (items.empty())
            missing_child("expression");
        // A lone item needs no split, but `height_` is still set so that the caller reads the
        // height of what it gets.
        if (items.size() == 1) {
            if (items[0].is_op)
                lib::internal_error("Operator where an operand must stand");
            height_ = items[0].height;
            return std::move(items[0].operand);
        }
        Expr chain = split_binary_chain(items, 0, items.size());
        bound_height(n);
        return chain;
    }

    // The chosen operator is the last one of the loosest level, so every level groups left.
    Expr split_binary_chain(std::vector<ChainItem>& items, std::size_t first, std::size_t end) {
        // The range runs from `first` up to but not including `end`, and must begin and end with
        // an operand. Operands then sit at even distances from `first` and operators at odd ones,
        // down to a range of one operand.
        if (end - first == 1) {
            if (items[first].is_op)
                lib::internal_error("Operator where an operand must stand");
            height_ = items[first].height;
            return std::move(items[first].operand);
        }
        int lowest = 100;
        std::size_t chosen = first + 1;
        for (std::size_t i = first + 1; i < end; i += 2) {
            if (!items[i].is_op)
                lib::internal_error("Operand where an operator must stand");
            const int level = op_level(items[i].op);
            // The `<=` makes the last of equal levels win. In `a - b + c` both operators have
            // level 6, so the `+` is chosen and the result is `(a - b) + c`; a plain `<` would
            // pick the `-` and give `a - (b + c)`. Implication follows the same rule, so `a => b
            // => c` groups as `(a => b) => c`.
            if (level <= lowest) {
                lowest = level;
                chosen = i;
            }
        }
        // The two ranges leave out the chosen operator and don't overlap, so each operand is moved
        // out of `items` once.
        Expr left = split_binary_chain(items, first, chosen);
        const std::size_t left_height = height_;
        Expr right = split_binary_chain(items, chosen + 1, end);
        height_ = 1 + std::max(left_height, height_);
        return Expr{boxed(Expr::Binary{std::move(left), items[chosen].op, std::move(right)})};
    }

    // Prefix operators nest to the right: the operator is the first child and the second is again
    // a unary expression, so `!!a` recurses once per sign.
    Expr build_unary_expr(NodeRef n) {
        const NodeRef c = only_child(n);
        if (c.rule() == Rule::unary_op) {
            const std::string_view t = c.text();
            UnaryOp op;
            if (t == "!")
                op = UnaryOp::Not;
            else if (t == "-")
                op = UnaryOp::Neg;
            else
                lib::internal_error("Unknown unary op");
            Expr operand = build_unary_expr(child_at(n, 1));
            // One level on top of the operand. In `!!a` the name has height 1, the inner negation
            // 2 and the outer one 3.
            ++height_;
            bound_height(n);
            return Expr{boxed(Expr::Unary{op, std::move(operand)})};
        }
        if (c.rule() == Rule::primary_expr)
            return build_primary(c);
        lib::internal_error(fmt::format("Unexpected in unary_expr: {}", rule_name(c.rule())));
    }

    // The height starts at 1, which is right for literals, names and `otherwise`. Groups and calls
    // replace it below.
    Expr build_primary(NodeRef n) {
        height_ = 1;
        // `otherwise` may come without a node of its own, so it is recognised by the text.
        if (n.child_count() == 0) {
            const std::string_view t = trim(n.text());
            if (t == "otherwise")
                return Expr{Expr::Otherwise{}};
            lib::internal_error(fmt::format("Unexpected primary with no inner: '{}'", t));
        }
        const NodeRef c = n.child(0);
        switch (c.rule()) {
        case Rule::dollar_literal:
            return Expr{boxed(Expr::DollarLiteral{std::string(c.text()), text_loc(c.begin())})};
        case Rule::expression:
            // Parentheses add no node and no height: `((a))` comes out as the bare name with
            // height 1.
            return build_binary_chain(c);
        case Rule::bool_literal:
            if (c.text() == "true")
                return Expr{Expr::BoolLiteral{true}};
            if (c.text() == "false")
                return Expr{Expr::BoolLiteral{false}};
            lib::internal_error(fmt::format("Unknown bool literal: {}", c.text()));
        case Rule::call_or_name: {
            const NodeRef name_node = only_child(c);
            CompoundName name = build_compound_name(name_node);
            // A second child makes it a call even when that child is empty, so `f()` becomes a
            // Call without arguments and `f` a Name.
            if (c.child_count() > 1) {
                std::vector<Expr> args;
                const NodeRef call_args = c.child(1);
                if (call_args.child_count() > 0) {
                    const NodeRef list = call_args.child(0);
                    args.reserve(list.child_count());
                    // Each argument overwrites `height_`, so the maximum is kept apart. In `f(a, b
                    // + c)` the arguments have heights 1 and 2 and the call gets 3. Without
                    // arguments `height_` is still 1 from the top of the method, so `f()` gets 2.
                    std::size_t highest = 0;
                    for (std::size_t i = 0; i < list.child_count(); ++i) {
                        args.push_back(build_binary_chain(list.child(i)));
                        highest = std::max(highest, height_);
                    }
                    height_ = highest;
                }
                ++height_;
                bound_height(c);
                return Expr{boxed(Expr::Call{std::move(name), std::move(args), node_loc(c)})};
            }
            return Expr{boxed(Expr::Name{std::move(name), node_loc(name_node)})};
        }
        case Rule::integer_literal:
            return Expr{Expr::IntLiteral{read_int(c)}};
        default:
            break;
        }
        const std::string_view t = trim(n.text());
        if (t == "otherwise")
            return Expr{Expr::Otherwise{}};
        lib::internal_error(fmt::format("Unexpected primary: '{}'", t));
    }

    // --- declarations ---

    Decl build_top_level_decl(NodeRef n) {
        // Calls itself for namespaces, so nested ones are built to the depth they are written. The
        // kinds that can't hold other declarations each have a builder of their own.
        switch (n.rule()) {
        case Rule::global_function_decl:
            return Decl{build_function(n)};
        case Rule::namespace_decl: {
            NamespaceDecl ns;
            ns.name = build_compound_name(only_child(n));
            ns.decls.reserve(count_children(n, Rule::top_level_decl));
            // Child 0 is the name, already built. The name therefore draws its id before the
            // members do, and the namespace draws none of its own here.
            for (std::size_t i = 1; i < n.child_count(); ++i) {
                const NodeRef c = n.child(i);
                if (c.rule() == Rule::top_level_decl)
                    ns.decls.push_back(build_top_level_decl(only_child(c)));
            }
            return Decl{std::move(ns)};
        }
        case Rule::extern_decl:
            return Decl{build_extern_decl(n)};
        case Rule::enum_decl:
            return Decl{build_enum_decl(n)};
        case Rule::subint_decl:
            return Decl{build_subint_decl(n)};
        case Rule::interface_decl:
            return Decl{build_interface_decl(n)};
        case Rule::component_decl:
            return Decl{build_component_decl(n)};
        default:
            lib::internal_error(fmt::format("Unexpected top-level rule: {}", rule_name(n.rule())));
        }
    }

    // Name and data are copied into strings, so the declaration doesn't depend on the parsed text
    // staying alive.
    ExternDecl build_extern_decl(NodeRef n) {
        ExternDecl d;
        d.loc = node_loc(n);
        d.name = std::string(child_at(n, 0).text());
        d.data = std::string(child_at(n, 1).text());
        d.id = ids_.decls.next();
        return d;
    }

    // An enum with three members draws four ids: the members in source order first, then the enum
    // itself.
    EnumDecl build_enum_decl(NodeRef n) {
        EnumDecl d;
        d.loc = node_loc(n);
        d.name = std::string(child_at(n, 0).text());
        const NodeRef list = child_at(n, 1);
        d.members.reserve(list.child_count());
        for (std::size_t i = 0; i < list.child_count(); ++i) {
            const NodeRef m = list.child(i);
            EnumMember member;
            member.loc = node_loc(m);
            member.name = std::string(m.text());
            member.id = ids_.decls.next();
            d.members.push_back(std::move(member));
        }
        d.id = ids_.decls.next();
        return d;
    }

    // A bound outside the 64-bit range leaves through the BuildError of `read_int` before the
    // declaration draws its id.
    SubintDecl build_subint_decl(NodeRef n) {
        SubintDecl d;
        d.loc = node_loc(n);
        d.name = std::string(child_at(n, 0).text());
        d.low = read_int(child_at(n, 1));
        d.high = read_int(child_at(n, 2));
        d.id = ids_.decls.next();
        return d;
    }

    // Return type, then parameters, then the event itself draw ids in that order. A missing fourth
    // child means that no parameter list was written and leaves `params` empty.
    Event build_event(NodeRef d) {
        Event ev;
        ev.loc = node_loc(d);
        const std::string_view dir = child_at(d, 0).text();
        if (dir == "in")
            ev.direction = EventDirection::In;
        else if (dir == "out")
            ev.direction = EventDirection::Out;
        else
            lib::internal_error(fmt::format("Unknown event direction: {}", dir));
        ev.return_type = build_type_name(child_at(d, 1));
        ev.name = std::string(child_at(d, 2).text());
        if (d.child_count() > 3)
            ev.params = build_param_list(d.child(3));
        ev.id = ids_.decls.next();
        return ev;
    }

    // Used for interfaces and components alike. The children are told apart by rule, and a
    // behaviour without a body node comes back with no members but with its location.
    Behavior build_behavior(NodeRef b) {
        Behavior beh;
        beh.loc = node_loc(b);
        for (std::size_t i = 0; i < b.child_count(); ++i) {
            const NodeRef c = b.child(i);
            if (c.rule() == Rule::behavior_lbrace) {
                beh.lbrace_loc = node_loc(c);
            } else if (c.rule() == Rule::behavior_body || c.rule() == Rule::comp_behavior_body) {
                // Should a second body node follow, it replaces the first instead of adding to it.
                // The members sit in wrapper nodes, hence the step down for each one.
                beh.members.clear();
                beh.members.reserve(c.child_count());
                for (std::size_t k = 0; k < c.child_count(); ++k)
                    beh.members.push_back(build_behavior_member(only_child(c.child(k))));
            }
        }
        return beh;
    }

    InterfaceDecl build_interface_decl(NodeRef n) {
        InterfaceDecl d;
        d.loc = node_loc(n);
        d.name = std::string(child_at(n, 0).text());
        const NodeRef body = child_at(n, 1);
        // A first pass counts so that both lists can be reserved exactly; the second pass builds.
        std::size_t events = 0;
        std::size_t types = 0;
        for (std::size_t i = 0; i < body.child_count(); ++i) {
            const Rule r = only_child(body.child(i)).rule();
            events += r == Rule::event_decl ? 1 : 0;
            types +=
                r == Rule::extern_decl || r == Rule::enum_decl || r == Rule::subint_decl ? 1 : 0;
        }
        d.events.reserve(events);
        d.types.reserve(types);
        // Types and events go to separate lists, which loses how they were interleaved in the
        // source. The ids still show it, since both kinds draw them in this one pass.
        for (std::size_t i = 0; i < body.child_count(); ++i) {
            const NodeRef m = only_child(body.child(i));
            switch (m.rule()) {
            case Rule::extern_decl:
                d.types.push_back(TypeDecl{build_extern_decl(m)});
                break;
            case Rule::enum_decl:
                d.types.push_back(TypeDecl{build_enum_decl(m)});
                break;
            case Rule::subint_decl:
                d.types.push_back(TypeDecl{build_subint_decl(m)});
                break;
            case Rule::event_decl:
                d.events.push_back(build_event(m));
                break;
            case Rule::interface_behavior:
                // The last behaviour written wins.
                d.behavior = build_behavior(m);
                break;
            default:
                break;
            }
        }
        d.id = ids_.decls.next();
        return d;
    }

    // The four children have fixed places: direction, qualifiers, interface type, name. The
    // qualifiers node must therefore be present even when no qualifier is written.
    Port build_port(NodeRef p) {
        Port port;
        port.loc = node_loc(p);
        const std::string_view dir = child_at(p, 0).text();
        if (dir == "provides")
            port.direction = PortDirection::Provides;
        else if (dir == "requires")
            port.direction = PortDirection::Requires;
        else
            lib::internal_error(fmt::format("Unknown port direction: {}", dir));
        read_port_qualifiers(child_at(p, 1), port);
        port.interface = build_type_name(child_at(p, 2));
        port.name = std::string(child_at(p, 3).text());
        port.id = ids_.decls.next();
        return port;
    }

    // The qualifier words leave no nodes: read them token by token, comments skipped, so that a
    // word inside a comment is no qualifier.
    void read_port_qualifiers(NodeRef q, Port& port) const {
        // Pairs each word with the flag it sets, so the loop below needs no case per word. No word
        // here is the beginning of another; the prefix test further down depends on that.
        static constexpr std::pair<std::string_view, bool Port::*> kWords[] = {
            {"blocking", &Port::blocking},
            {"external", &Port::external},
            {"injected", &Port::injected},
        };
        const std::string_view text = text_;
        std::size_t pos = q.begin();
        // For `blocking external` the position goes from 0 to 8 after the first word, to 9 past
        // the blank and to 17 at the end. An empty node ends the loop before its first round, and
        // text that matches no word stops the build, so every round moves on.
        while ((pos = skip_blank(text, pos)) < q.end()) {
            bool matched = false;
            for (const auto& [word, flag] : kWords) {
                if (text.substr(pos, word.size()) == word) {
                    port.*flag = true;
                    pos += word.size();
                    matched = true;
                    break;
                }
            }
            if (!matched)
                missing_child("port_qualifiers");
        }
    }

    // Whether the first token after node `n` is `c` (the grammar leaves no node for it).
    bool token_after(NodeRef n, char c) const {
        // Blanks may run to the end of the text, so the bound is tested before the character is
        // read.
        const std::size_t at = skip_blank(text_, n.end());
        return at < text_.size() && text_[at] == c;
    }

    // A target is a lone `*`, a name, or a name ending in a star. `a.*` gives the parts "a" and
    // "*".
    CompoundName build_binding_target(NodeRef t) {
        const std::string_view s = trim(t.text());
        if (s != "*" && t.child_count() > 0 && t.child(0).rule() == Rule::compound_name) {
            CompoundName name = build_compound_name(t.child(0));
            // The star is looked up in the raw text and added as one more part after those of the
            // name.
            if (!s.empty() && s.back() == '*')
                name.segments.emplace_back("*");
            return name;
        }
        // A lone star takes an id like a written name, but no location is set for it.
        CompoundName wildcard;
        wildcard.segments = shared_segments("*");
        wildcard.id = ids_.decls.next();
        return wildcard;
    }

    SystemBody build_system_body(NodeRef s) {
        SystemBody body;
        std::size_t instances = 0;
        for (std::size_t i = 0; i < s.child_count(); ++i)
            instances += only_child(s.child(i)).rule() == Rule::instance_decl ? 1 : 0;
        body.instances.reserve(instances);
        // The members that are not instances are reserved for as bindings.
        body.bindings.reserve(s.child_count() - instances);
        for (std::size_t i = 0; i < s.child_count(); ++i) {
            const NodeRef m = s.child(i);
            // The location comes from the wrapper node `m`, while the contents are read from its
            // child `d`.
            SrcLoc loc = node_loc(m);
            const NodeRef d = only_child(m);
            if (d.rule() == Rule::instance_decl) {
                InstanceDecl inst;
                inst.loc = std::move(loc);
                inst.component = build_type_name(child_at(d, 0));
                inst.name = std::string(child_at(d, 1).text());
                inst.id = ids_.decls.next();
                body.instances.push_back(std::move(inst));
            } else if (d.rule() == Rule::binding_decl) {
                // No id is drawn for the binding here. Its two targets draw theirs, left before
                // right.
                BindingDecl b;
                b.loc = std::move(loc);
                b.left = build_binding_target(child_at(d, 0));
                b.right = build_binding_target(child_at(d, 1));
                body.bindings.push_back(std::move(b));
            }
        }
        return body;
    }

    // Ports and the body may come in any order among the children, since they are told apart by
    // rule. If more than one body is found, the last one stays.
    ComponentDecl build_component_decl(NodeRef n) {
        ComponentDecl d;
        d.loc = node_loc(n);
        d.name = std::string(child_at(n, 0).text());
        bool has_body = false;
        const NodeRef body = child_at(n, 1);
        d.ports.reserve(count_children(body, Rule::port_decl));
        for (std::size_t i = 0; i < body.child_count(); ++i) {
            const NodeRef c = body.child(i);
            if (c.rule() == Rule::port_decl) {
                d.ports.push_back(build_port(c));
            } else if (c.rule() == Rule::comp_behavior) {
                d.body.kind = build_behavior(c);
                has_body = true;
            } else if (c.rule() == Rule::system_body) {
                d.body.kind = build_system_body(c);
                has_body = true;
            }
        }
        // With neither a behaviour nor a system the component gets an empty behaviour, so `kind`
        // is set either way. `foreign` is what tells it from a component whose behaviour was
        // written but left empty.
        if (!has_body)
            d.body.kind = Behavior{};
        d.foreign = !has_body;
        d.id = ids_.decls.next();
        return d;
    }

    std::vector<Param> build_param_list(NodeRef n) {
        std::vector<Param> params;
        params.reserve(n.child_count());
        for (std::size_t i = 0; i < n.child_count(); ++i)
            params.push_back(build_param(n.child(i)));
        return params;
    }

    // Only the type is required. Without a direction the field keeps its default, and without an
    // identifier the name stays empty.
    Param build_param(NodeRef p) {
        Param param;
        param.loc = node_loc(p);
        bool has_type = false;
        for (std::size_t i = 0; i < p.child_count(); ++i) {
            const NodeRef c = p.child(i);
            if (c.rule() == Rule::param_direction) {
                const std::string_view t = c.text();
                if (t == "in")
                    param.direction = ParamDirection::In;
                else if (t == "out")
                    param.direction = ParamDirection::Out;
                else if (t == "inout")
                    param.direction = ParamDirection::InOut;
                else
                    lib::internal_error("Unknown param direction");
            } else if (c.rule() == Rule::type_name) {
                param.type = build_type_name(c);
                has_type = true;
            } else if (c.rule() == Rule::identifier) {
                param.name = std::string(c.text());
            }
        }
        if (!has_type)
            missing_child("param");
        param.id = ids_.decls.next();
        return param;
    }

    // --- behaviours, functions and statements ---

    Stmt empty_at(const SrcLoc& loc) { return make_stmt(loc, Stmt::Empty{}); }

    // Entry marker: an Empty first in the list, unless one already stands there.
    void ensure_entry_marker(StmtList& list, const SrcLoc& at) {
        // Leaving early also avoids drawing a statement id for a marker that isn't needed.
        if (!list.empty() && list[0].is<Stmt::Empty>())
            return;
        list.prepend(empty_at(at));
    }

    std::vector<Stmt> build_statements_of(NodeRef n) {
        std::vector<Stmt> out;
        out.reserve(n.child_count());
        for (std::size_t i = 0; i < n.child_count(); ++i)
            out.push_back(build_statement(n.child(i)));
        return out;
    }

    // Takes the wrapper node and passes its child on. `build_stmt` comes back here when it meets
    // another wrapper, so nested wrappers are peeled off one by one.
    Stmt build_statement(NodeRef s) { return build_stmt(only_child(s)); }

    FunctionDecl build_function(NodeRef f) {
        FunctionDecl fn;
        fn.loc = node_loc(f);
        fn.return_type = build_type_name(child_at(f, 0));
        fn.name = std::string(child_at(f, 1).text());
        // Return type and name hold places 0 and 1. What follows is told apart by rule, so a
        // function without a parameter list or a body keeps the defaults for them.
        for (std::size_t i = 2; i < f.child_count(); ++i) {
            const NodeRef c = f.child(i);
            if (c.rule() == Rule::param_list)
                fn.params = build_param_list(c);
            else if (c.rule() == Rule::func_body)
                fn.body = build_func_body(c);
        }
        fn.id = ids_.decls.next();
        return fn;
    }

    // An empty body becomes a list with one Empty, a body that is a lone expression stays an
    // expression, and anything else becomes a statement list that starts with an entry marker.
    FunctionBody build_func_body(NodeRef b) {
        const SrcLoc at = node_loc(b);
        if (b.child_count() == 0) {
            std::vector<Stmt> v;
            v.push_back(empty_at(at));
            return FunctionBody{FunctionBody::Statements{StmtList(std::move(v))}};
        }
        if (b.child_count() == 1 && b.child(0).rule() == Rule::expression)
            return FunctionBody{build_binary_chain(b.child(0))};
        std::vector<Stmt> v;
        // The extra place lets the marker go in at the front without a new allocation. Being made
        // last, it has a higher id than the statements behind it: two statements and their marker
        // draw in the order first, second, marker.
        v.reserve(b.child_count() + 1);
        for (std::size_t i = 0; i < b.child_count(); ++i)
            if (b.child(i).rule() == Rule::statement)
                v.push_back(build_statement(b.child(i)));
        // The entry marker goes in before the list is made: a list block has no spare room.
        if (v.empty() || !v.front().is<Stmt::Empty>())
            v.insert(v.begin(), empty_at(at));
        return FunctionBody{FunctionBody::Statements{StmtList(std::move(v))}};
    }

    // Makes a branch start with an Empty. `x = 1;` becomes a block of Empty and `x = 1;`, a block
    // gets the marker at its front, and Illegal, Empty or an already marked block is returned
    // unchanged.
    Stmt mark_branch_entry(Stmt t) {
        if (t.is<Stmt::Illegal>() || t.is<Stmt::Empty>())
            return t;
        if (t.is<Stmt::Compound>()) {
            // A reference into `t`: the list is changed there first and then moved into the new
            // block, which draws an id of its own after the marker.
            StmtList& list = t.as<Stmt::Compound>().stmts;
            if (!list.empty() && list[0].is<Stmt::Empty>())
                return t;
            // t is dropped: its statements move over with their ids, the list in place.
            list.prepend(empty_at(t.loc));
            return make_stmt(t.loc, Stmt::Compound{std::move(list)});
        }
        // Copied before `t` is moved into the list, because both the marker and the new block use
        // it.
        SrcLoc loc = t.loc;
        std::vector<Stmt> v;
        v.reserve(2);
        v.push_back(empty_at(loc));
        v.push_back(std::move(t));
        return make_stmt(std::move(loc), Stmt::Compound{StmtList(std::move(v))});
    }

    // Turns a statement node into a statement by its rule. Short kinds are built in place, longer
    // ones have a method of their own.
    Stmt build_stmt(NodeRef n) {
        switch (n.rule()) {
        case Rule::statement:
            return build_statement(n);
        case Rule::compound_stmt: {
            SrcLoc loc = node_loc(n);
            // A block gets an Empty here only when it has no statements. A filled block comes back
            // without a marker; the if, defer and guard builders add one where they need it.
            std::vector<Stmt> v = build_statements_of(n);
            if (v.empty())
                v.push_back(empty_at(loc));
            return make_stmt(std::move(loc), Stmt::Compound{StmtList(std::move(v))});
        }
        case Rule::blocking_stmt: {
            SrcLoc loc = node_loc(n);
            Stmt body = build_stmt(only_child(n));
            return make_stmt(std::move(loc), Stmt::Blocking{boxed(std::move(body))});
        }
        case Rule::defer_stmt:
            return build_defer(n);
        case Rule::return_stmt: {
            SrcLoc loc = node_loc(n);
            // Stays empty for a `return` without a value.
            std::optional<Expr> value;
            if (n.child_count() > 0)
                value = build_binary_chain(n.child(0));
            return make_stmt(std::move(loc), Stmt::Return{std::move(value)});
        }
        case Rule::reply_stmt: {
            SrcLoc loc = node_loc(n);
            Expr value = build_binary_chain(only_child(n));
            return make_stmt(std::move(loc), Stmt::Reply{std::move(value)});
        }
        case Rule::if_stmt:
            return build_if(n);
        case Rule::on_stmt: {
            OnClause on = build_on(n);
            SrcLoc loc = on.loc;
            return make_stmt(std::move(loc), std::move(on));
        }
        case Rule::guarded_block: {
            GuardedBlock g = build_guarded_block(n);
            SrcLoc loc = g.loc;
            return make_stmt(std::move(loc), std::move(g));
        }
        case Rule::illegal_stmt:
            return make_stmt(node_loc(n), Stmt::Illegal{});
        case Rule::empty_stmt:
            return make_stmt(node_loc(n), Stmt::Empty{});
        case Rule::assignment_or_call_stmt:
            return build_assign_or_call(n);
        case Rule::variable_decl: {
            VarDecl v = build_variable_decl(n);
            // The location is optional in VarDecl, but `build_variable_decl` sets it on every
            // path, so it can be read without a test.
            SrcLoc loc = *v.loc;
            return make_stmt(std::move(loc), std::move(v));
        }
        case Rule::invariant_decl:
            // An invariant among statements is kept as an empty block without a place.
            return make_stmt(SrcLoc{}, Stmt::Compound{StmtList()});
        default:
            lib::internal_error(fmt::format("Unexpected statement rule: {}", rule_name(n.rule())));
        }
    }

    // An if_stmt node holds a whole else-if chain: the condition and branch of each arm, then
    // the last else branch when there is one. It stands for the nested statements, each arm's
    // else branch being the next arm, built here from the innermost out without recursion, in
    // the order a recursive build would take: every arm's condition and branch in source order,
    // the last else, then from the innermost arm out its entry markers and its own id.
    Stmt build_if(NodeRef n) {
        // Holds one arm until the chain is put together from its end.
        struct Arm {
            SrcLoc loc;
            Expr cond;
            Stmt then_branch;
        };
        std::vector<Arm> arms;
        std::optional<Stmt> last_else;
        // The braces evaluate from left to right, which builds the condition before the branch and
        // so fixes the order of their ids.
        arms.push_back(
            Arm{node_loc(n), build_binary_chain(child_at(n, 0)), build_statement(child_at(n, 1))});
        // An expression starts a further arm and uses up two children; another kind of node is the
        // last else. With five children, place 2 is a condition, place 3 its branch and place 4
        // the else.
        for (std::size_t i = 2; i < n.child_count(); ++i) {
            const NodeRef c = n.child(i);
            if (c.rule() != Rule::expression) {
                last_else = build_statement(c);
                continue;
            }
            // The arm's own "if", after the "else" that follows the branch before it.
            const std::size_t at = skip_blank(text_, skip_blank(text_, n.child(i - 1).end()) + 4);
            Expr cond = build_binary_chain(c);
            Stmt then_branch = build_statement(child_at(n, ++i));
            arms.push_back(Arm{offset_loc(at), std::move(cond), std::move(then_branch)});
        }
        // Carries the statement built so far outwards: first the last else, if there is one, then
        // each finished arm as the else of the arm before it.
        std::optional<Stmt> else_stmt = std::move(last_else);
        // The test looks at `k` before lowering it, so the loop runs from the last arm down to 0
        // without wrapping below zero.
        for (std::size_t k = arms.size(); k-- > 0;) {
            Arm& arm = arms[k];
            std::optional<Box<Stmt>> else_branch;
            // With an else, both branches get a marker. Without one, a block does and a single
            // statement stays bare. For `if (a) x; else if (b) y; else z;` the inner if gets
            // marked blocks around `y` and `z`, and is then itself wrapped in a marked block as
            // the else of the outer one.
            if (else_stmt) {
                arm.then_branch = mark_branch_entry(std::move(arm.then_branch));
                else_branch = boxed(mark_branch_entry(std::move(*else_stmt)));
            } else if (arm.then_branch.is<Stmt::Compound>()) {
                arm.then_branch = mark_branch_entry(std::move(arm.then_branch));
            }
            else_stmt = make_stmt(std::move(arm.loc),
                                  Stmt::If{std::move(arm.cond), boxed(std::move(arm.then_branch)),
                                           std::move(else_branch)});
        }
        // The first arm is added unconditionally, so the loop ran at least once and there is a
        // statement to return.
        return std::move(*else_stmt);
    }

    Stmt build_defer(NodeRef n) {
        SrcLoc loc = node_loc(n);
        // The placeholder body draws its id first and is usually discarded with it.
        Stmt body = make_stmt(loc, Stmt::Compound{StmtList()});
        // Absent and empty are different states: absent means no capture list was recognised,
        // empty means one was written without names.
        std::optional<std::vector<Capture>> captures;
        for (std::size_t i = 0; i < n.child_count(); ++i) {
            const NodeRef c = n.child(i);
            if (c.rule() == Rule::defer_capture_list) {
                std::vector<Capture> list;
                list.reserve(c.child_count());
                for (std::size_t k = 0; k < c.child_count(); ++k)
                    list.push_back(Capture{std::string(c.child(k).text()), node_loc(c.child(k))});
                captures = std::move(list);
            } else {
                // Any child other than a capture list is taken as the body. If none comes, the
                // empty placeholder block remains and gets its marker below.
                body = build_stmt(c);
            }
        }
        // Intended: only "(" right after the keyword, without a blank, marks an empty capture
        // list written as "()"; «defer () s;» keeps the captures absent.
        std::string_view rest = n.text();
        while (rest.substr(0, 5) == "defer")
            rest.remove_prefix(5);
        // A capture list found among the children has set `captures` already, so this only decides
        // about lists that left no node. `defer() s;` leaves "() s;" here and yields an empty
        // list.
        if (!captures && !rest.empty() && rest.front() == '(')
            captures.emplace();
        if (body.is<Stmt::Compound>())
            ensure_entry_marker(body.as<Stmt::Compound>().stmts, body.loc);
        return make_stmt(std::move(loc), Stmt::Defer{std::move(captures), boxed(std::move(body))});
    }

    GuardedBlock build_guarded_block(NodeRef g) {
        SrcLoc loc = node_loc(g);
        Expr cond = build_binary_chain(only_child(child_at(g, 0)));
        const NodeRef s = child_at(g, 1);
        const SrcLoc body_loc = node_loc(s);
        // Boxed first and marked through the box afterwards. The block thus keeps its own id and
        // the marker draws a later one, whereas `mark_branch_entry` makes a new block.
        Box<Stmt> body = boxed(build_statement(s));
        if (body->is<Stmt::Compound>())
            ensure_entry_marker(body->as<Stmt::Compound>().stmts, body_loc);
        return GuardedBlock{std::move(loc), std::move(cond), std::move(body), false};
    }

    // `init` is set on every path. Without a written initialiser it is the literal `$0$` with no
    // location, while a dollar literal from the source carries one.
    VarDecl build_variable_decl(NodeRef v) {
        VarDecl d;
        d.loc = node_loc(v);
        d.type = build_type_name(child_at(v, 0));
        d.name = std::string(child_at(v, 1).text());
        if (v.child_count() > 2)
            d.init = build_binary_chain(v.child(2));
        else
            d.init = Expr{Expr::DollarLiteral{"$0$", std::nullopt}};
        d.id = ids_.decls.next();
        return d;
    }

    // Reads the children by rule, so guard and keyword may be missing. A repeated part replaces
    // the earlier one, and a missing statement is an internal error.
    OnClause build_on(NodeRef o) {
        SrcLoc loc = node_loc(o);
        std::optional<SrcLoc> on_loc;
        std::optional<Expr> guard;
        std::vector<Trigger> triggers;
        std::optional<Box<Stmt>> body;
        for (std::size_t i = 0; i < o.child_count(); ++i) {
            const NodeRef c = o.child(i);
            switch (c.rule()) {
            case Rule::statement:
                body.emplace(boxed(build_statement(c))); // handler bodies get no marker
                break;
            case Rule::on_kw:
                on_loc = node_loc(c);
                break;
            case Rule::trigger_list:
                triggers.clear();
                triggers.reserve(c.child_count());
                for (std::size_t k = 0; k < c.child_count(); ++k)
                    triggers.push_back(build_trigger(c.child(k)));
                break;
            case Rule::guard:
                guard = build_binary_chain(only_child(c));
                break;
            default:
                break;
            }
        }
        if (!body)
            missing_child("on_stmt");
        return OnClause{std::move(loc),      std::move(on_loc), std::move(guard),
                        std::move(triggers), std::move(*body),  false};
    }

    Trigger build_trigger(NodeRef t) {
        Trigger tr;
        tr.loc = node_loc(t);
        const NodeRef name = only_child(t);
        // Empty parentheses may leave no second child, so the raw text after the name is looked at
        // as well. This keeps `e()` distinct from a plain `e`.
        tr.has_parens = t.child_count() > 1 || token_after(name, '(');
        if (name.child_count() > 0) {
            tr.name = build_compound_name(name.child(0));
        } else {
            // A trigger name without child nodes is taken as one part from its text, and no
            // location is set for it.
            tr.name.segments = shared_segments(trim(name.text()));
            tr.name.id = ids_.decls.next();
        }
        if (t.child_count() > 1 && t.child(1).child_count() > 0) {
            const NodeRef list = t.child(1);
            // Parameter names are shared through the same table as dotted names: `(a, b)` has the
            // key "a\0b", which is also the key of `a.b`. The trigger's own name must be finished
            // by now, because `key_` is written anew.
            key_.clear();
            for (std::size_t k = 0; k < list.child_count(); ++k) {
                if (k > 0)
                    key_ += '\0';
                key_ += only_child(list.child(k)).text();
            }
            tr.params = shared_segments();
        }
        return tr;
    }

    // Sorts out what one grammar rule covers: `a = b;` is an assignment, `f(x);` and `f();` are
    // calls, a plain `f;` is a name statement, and `reply` gets a statement kind of its own.
    Stmt build_assign_or_call(NodeRef a) {
        SrcLoc loc = node_loc(a);
        const bool has_parens = token_after(child_at(a, 0), '(');
        CompoundName name = build_compound_name(child_at(a, 0));
        // Just the one-part name counts, so `p.reply(x)` remains a call. The assignment case is
        // tested first, so `reply = x` is an assignment too.
        const bool is_reply = name.segments.size() == 1 && name.segments[0] == "reply";
        const std::optional<NodeRef> second =
            a.child_count() > 1 ? std::optional<NodeRef>(a.child(1)) : std::nullopt;
        if (second && second->rule() == Rule::expression) {
            Expr value = build_binary_chain(*second);
            return make_stmt(std::move(loc), Stmt::Assign{std::move(name), std::move(value)});
        }
        if (second && second->rule() == Rule::arg_list) {
            std::vector<Expr> args;
            args.reserve(second->child_count());
            for (std::size_t i = 0; i < second->child_count(); ++i)
                args.push_back(build_binary_chain(second->child(i)));
            // `reply(x)` gets x as its value; an argument list without arguments gives a reply
            // without one.
            if (is_reply) {
                std::optional<Expr> value;
                if (!args.empty())
                    value = std::move(args.front());
                return make_stmt(std::move(loc), Stmt::Reply{std::move(value)});
            }
            return make_stmt(std::move(loc), Stmt::Call{std::move(name), std::move(args)});
        }
        if (is_reply)
            return make_stmt(std::move(loc), Stmt::Reply{std::nullopt});
        // Parentheses that left no argument list node are known from the raw text alone, and they
        // decide between a call and a name statement.
        if (has_parens)
            return make_stmt(std::move(loc), Stmt::Call{std::move(name), {}});
        return make_stmt(std::move(loc), Stmt::NameStmt{std::move(name)});
    }

    BehaviorMember build_behavior_member(NodeRef m) {
        switch (m.rule()) {
        case Rule::enum_decl:
            return BehaviorMember{build_enum_decl(m)};
        case Rule::subint_decl:
            return BehaviorMember{build_subint_decl(m)};
        case Rule::variable_decl:
            return BehaviorMember{build_variable_decl(m)};
        case Rule::function_decl:
            return BehaviorMember{build_function(m)};
        case Rule::invariant_decl:
            return BehaviorMember{build_invariant(m)};
        case Rule::on_stmt:
            return BehaviorMember{build_on(m)};
        case Rule::guarded_block:
            return BehaviorMember{build_guarded_block(m)};
        // A bare block among the members is stored as an OnClause without triggers, guard or
        // location. Its statements are taken over directly, so an empty block stays empty instead
        // of getting the Empty that `build_stmt` puts in.
        case Rule::compound_stmt: {
            Stmt body = make_stmt(SrcLoc{}, Stmt::Compound{StmtList(build_statements_of(m))});
            return BehaviorMember{
                OnClause{SrcLoc{}, std::nullopt, std::nullopt, {}, boxed(std::move(body)), false}};
        }
        case Rule::blocking_on_stmt:
            return build_blocking_member(m);
        default:
            lib::internal_error(fmt::format("Unexpected behavior member: {}", rule_name(m.rule())));
        }
    }

    // Guard and expression are told apart by rule; only the expression is required. No id is drawn
    // for the invariant itself.
    InvariantDecl build_invariant(NodeRef m) {
        InvariantDecl inv;
        SrcLoc loc = node_loc(m);
        bool has_expr = false;
        for (std::size_t i = 0; i < m.child_count(); ++i) {
            const NodeRef c = m.child(i);
            if (c.rule() == Rule::guard) {
                inv.guard = build_binary_chain(only_child(c));
            } else if (c.rule() == Rule::expression) {
                inv.expr = build_binary_chain(c);
                has_expr = true;
            }
        }
        if (!has_expr)
            missing_child("invariant_decl");
        if (inv.guard) {
            // Point at the keyword when it stands on the guard's line: the first token after
            // the guard, its column counted in characters.
            const std::size_t at = skip_blank(text_, child_at(m, 0).end());
            const auto [kw_line, kw_col] = lines_.line_col(at);
            // Both lines are counted in the parsed text, before mapping, so they can be compared.
            // When they differ, the location stays at the start of the guard.
            if (kw_line == lines_.line_col(m.begin()).first)
                loc.col = narrow(kw_col);
        }
        inv.loc = std::move(loc);
        return inv;
    }

    BehaviorMember build_blocking_member(NodeRef m) {
        const SrcLoc b = node_loc(m);
        // Holds a guard written ahead of the member until the part it belongs to is reached.
        std::optional<Expr> pending;
        for (std::size_t i = 0; i < m.child_count(); ++i) {
            const NodeRef c = m.child(i);
            switch (c.rule()) {
            case Rule::guard:
                pending = build_binary_chain(only_child(c));
                break;
            case Rule::on_stmt: {
                OnClause o = build_on(c);
                // A guard of the on clause's own takes precedence, and the pending one is then
                // dropped.
                if (pending && !o.guard)
                    o.guard = std::move(pending);
                o.blocking = true;
                return BehaviorMember{std::move(o)};
            }
            case Rule::compound_stmt: {
                // The block takes the location of the whole member. As with a bare block in
                // `build_behavior_member`, no Empty is added when it has no statements.
                Stmt body = make_stmt(b, Stmt::Compound{StmtList(build_statements_of(c))});
                return BehaviorMember{OnClause{
                    b, std::nullopt, std::move(pending), {}, boxed(std::move(body)), true}};
            }
            case Rule::statement:
                return BehaviorMember{OnClause{
                    b, std::nullopt, std::move(pending), {}, boxed(build_statement(c)), true}};
            default:
                break;
            }
        }
        missing_child("blocking_on_stmt");
    }
};

} // namespace

// Runs the grammar and the build together. A caller has to look at both `grammar.ok` and `error`:
// a text can parse well and still fail in the build, and `file` then holds just what was built
// before the error.
BuiltFile parse_and_build(std::string_view text, const LineMap& line_map, BuildScope scope,
                          ParseIds& ids) {
    BuiltFile out;
    Builder builder(text, line_map, scope, ids);
    // The builder is the sink of this run, so `take` may already have been called for many
    // declarations by the time it returns.
    out.grammar = run_grammar(text, GrammarRun::untracked_first, &builder);
    // On a grammar error the result carries neither the declarations built so far nor a build
    // error, so the grammar error is the one reported.
    if (!out.grammar.ok)
        return out;
    builder.take_file(out.grammar.tree);
    // The parse tree is released as soon as `take_file` has read it; nothing below uses its nodes.
    out.grammar.tree = ParseTree{};
    out.file = std::move(builder.file());
    out.error = std::move(builder.error());
    return out;
}

} // namespace corvane::frontend::syntax::detail

// The Talvyn grammar on PEGTL. One struct per rule, named as the rule; the definitions are a
// one-to-one transcription, alternatives in their written order: the error messages depend on
// which rules are tried where.
//
// Two conventions of the notation are built here rather than by PEGTL:
// - Implicit skipping: inside normal (and silent) rules, `skip` (whitespace and comments) stands
//   in front of every sequence element but the first and in front of every repetition but the
//   first (`nseq`, `nstar`). Atomic rules are written with plain `seq`/`star`.
// - Nodes and the furthest-failure tracking are done by the control class `track_control`;
//   PEGTL's own error machinery (must<>, raise<>) is not used.
#include "frontend/syntax/detail/grammar.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tao/pegtl.hpp>

#include "lib/hash.h"

namespace corvane::frontend::syntax::detail {

namespace pg = tao::pegtl;

namespace {

// ---------------------------------------------------------------------------------------------
// Lexical helpers

// WHITESPACE* (COMMENT WHITESPACE*)*, as long as possible. Comments are scanned byte-wise: for
// UTF-8 text that is the same as matching ANY character by character.
inline const char* skip_ws_comments(const char* p, const char* e) {
    for (;;) {
        while (p != e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        if (e - p >= 2 && p[0] == '/' && p[1] == '/') {
            p += 2;
            while (p != e && *p != '\n')
                ++p;
            continue;
        }
        if (e - p >= 2 && p[0] == '/' && p[1] == '*') {
            // Block comments do not nest; one with no closing "*/" is no comment at all.
            const char* q = p + 2;
            while (e - q >= 2 && !(q[0] == '*' && q[1] == '/'))
                ++q;
            if (e - q < 2)
                return p;
            p = q + 2;
            continue;
        }
        return p;
    }
}

struct skip {
    using rule_t = skip;
    using subs_t = pg::type_list<>;
    template <pg::apply_mode, pg::rewind_mode, template <class...> class, template <class...> class,
              class Input, class... States>
    static bool match(Input& in, States&...) {
        const char* p = skip_ws_comments(in.current(), in.end());
        in.bump_in_this_line(static_cast<std::size_t>(p - in.current()));
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Nodes and furthest-failure tracking

// A growable array of plain values with inline push and truncate: the node and attempt lists
// change on every rule, so their operations must stay cheap. The finished lists are moved out,
// not copied. The vector's own size is the part in use so far (written once), the list's size
// is kept apart, so that a truncation is one store.
template <class T> class PodVec {
  public:
    explicit PodVec(std::size_t cap = 64) { v_.reserve(cap); }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    T& back() { return p_[n_ - 1]; }
    const T* data() const { return p_; }
    void push_back(const T& v) {
        if (n_ == room_)
            grow(n_ + 1);
        p_[n_++] = v;
    }
    // Appends `count` values from `from`.
    void append(const T* from, std::size_t count) {
        if (n_ + count > room_)
            grow(n_ + count);
        // Mostly a few children: a loop, not a call.
        T* to = p_ + n_;
        for (std::size_t i = 0; i < count; ++i)
            to[i] = from[i];
        n_ += count;
    }
    void truncate(std::size_t n) {
        if (n < n_)
            n_ = n;
    }
    void clear() { n_ = 0; }
    void reserve(std::size_t n) {
        v_.reserve(n);
        seen();
    }
    std::vector<T> to_vector() const {
        return {v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(n_)};
    }
    std::vector<T> take() {
        v_.resize(n_);
        n_ = 0;
        std::vector<T> out = std::move(v_);
        v_ = std::vector<T>();
        seen();
        return out;
    }
    void give(std::vector<T> v) {
        v_ = std::move(v);
        n_ = v_.size();
        seen();
    }

  private:
    static_assert(std::is_trivially_copyable_v<T>);
    // Room for `need`: the reserved room in steps (its pages are written as they are reached),
    // then doubling.
    void grow(std::size_t need) {
        std::size_t size = std::max<std::size_t>({need, 2 * v_.size(), 64});
        if (v_.capacity() >= need)
            size = std::min(size, v_.capacity());
        v_.resize(size);
        seen();
    }
    // The vector's block and the part of it written so far, kept apart so that a push reads
    // neither through the vector.
    void seen() {
        p_ = v_.data();
        room_ = v_.size();
    }

    std::vector<T> v_;
    T* p_ = nullptr;
    std::size_t room_ = 0;
    std::size_t n_ = 0;
};

struct TooDeep {
    std::size_t pos;
};

// A remembered attempt of one statement rule at one position. The furthest-failure tracking
// that an attempt leaves behind depends on the state before it only through the furthest
// position then (and not at all when that lies before the attempt's start), so an attempt is
// remembered per (rule, position, furthest position) together with what it did to the
// tracking: either it left the furthest position alone and appended rules there, or it moved
// it and left lists of its own.
struct MemoEntry {
    bool ok = false;
    bool moved = false;
    std::uint32_t end = 0;         // input position after a success
    std::uint32_t attempt_pos = 0; // when moved
    std::uint32_t depth_span = 0;  // rule depth the attempt reached below its own frame
    std::uint32_t rules_first = 0; // positive then negative rules, in MemoTable::rules
    std::uint32_t pos_rules = 0;
    std::uint32_t neg_rules = 0;
    // The nodes of a success, numbered as when they were made: live in the node list, or
    // saved (at saved_nodes_at, saved_pool_at) once they were given back.
    bool saved = false;
    std::uint32_t nodes_first = 0, nodes_end = 0;
    std::uint32_t pool_first = 0, pool_end = 0;
    std::uint32_t saved_nodes_at = 0, saved_pool_at = 0;
};

struct MemoTable {
    // Key: position, furthest position (or kBelow), rule.
    struct Key {
        std::uint32_t pos;
        std::uint32_t furthest;
        Rule rule;
        bool outer_here; // the innermost open rule started at the same position
        bool operator==(const Key&) const = default;
    };
    static constexpr std::uint32_t kBelow = UINT32_MAX;

    // Key to entry: open addressing over packed keys. The table is emptied after every member,
    // so emptying walks only the slots in use instead of the whole table.
    class Index {
      public:
        const std::uint32_t* find(const Key& k) const {
            if (slots_.empty())
                return nullptr;
            const Packed p = pack(k);
            for (std::size_t i = home(p);; i = (i + 1) & mask()) {
                const Slot& s = slots_[i];
                if (s.value == kEmpty)
                    return nullptr;
                if (s.key == p)
                    return &s.value;
            }
        }
        void put(const Key& k, std::uint32_t value) {
            if ((used_.size() + 1) * 2 > slots_.size())
                grow();
            insert(pack(k), value);
        }
        void clear() {
            for (const std::uint32_t i : used_)
                slots_[i].value = kEmpty;
            used_.clear();
        }
        // Keeps the keys for which `renumber(pos, furthest, value)` gives a value (their new
        // one) and drops those for which it gives kEmpty.
        template <class Renumber> void retain(Renumber renumber) {
            std::vector<Slot> kept;
            for (const std::uint32_t i : used_) {
                const Slot& slot = slots_[i];
                const std::uint32_t value =
                    renumber(static_cast<std::uint32_t>(slot.key.positions >> 32),
                             static_cast<std::uint32_t>(slot.key.positions), slot.value);
                if (value != kEmpty)
                    kept.push_back(Slot{slot.key, value});
            }
            clear();
            for (const Slot& slot : kept)
                insert(slot.key, slot.value);
        }
        static constexpr std::uint32_t kEmpty = UINT32_MAX;

      private:
        struct Packed {
            std::uint64_t positions;
            std::uint32_t rule;
            bool operator==(const Packed&) const = default;
        };
        struct Slot {
            Packed key;
            std::uint32_t value;
        };

        static Packed pack(const Key& k) {
            return Packed{(std::uint64_t{k.pos} << 32) | k.furthest,
                          static_cast<std::uint32_t>(k.rule) << 1 | (k.outer_here ? 1U : 0U)};
        }
        std::size_t mask() const { return slots_.size() - 1; }
        std::size_t home(const Packed& p) const {
            lib::FastHasher h;
            h.add_word(p.positions);
            h.add_word(p.rule);
            // The hash's low bits depend only on the low bits of its words, and the position
            // sits in the high half: without a finaliser all positions of one furthest failure
            // share a few dozen home slots, and a long statement list parses in quadratic time.
            std::uint64_t x = h.finish();
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdULL;
            x ^= x >> 33;
            x *= 0xc4ceb9fe1a85ec53ULL;
            x ^= x >> 33;
            return static_cast<std::size_t>(x) & mask();
        }
        void insert(const Packed& p, std::uint32_t value) {
            for (std::size_t i = home(p);; i = (i + 1) & mask()) {
                Slot& s = slots_[i];
                if (s.value == kEmpty) {
                    s = Slot{p, value};
                    used_.push_back(static_cast<std::uint32_t>(i));
                    return;
                }
                if (s.key == p) {
                    s.value = value;
                    return;
                }
            }
        }
        void grow() {
            std::vector<Slot> old;
            old.swap(slots_);
            slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{{0, 0}, kEmpty});
            std::vector<std::uint32_t> old_used;
            old_used.swap(used_);
            for (const std::uint32_t i : old_used)
                insert(old[i].key, old[i].value);
        }

        std::vector<Slot> slots_;
        std::vector<std::uint32_t> used_;
    };

    Index index;
    std::vector<MemoEntry> entries;
    std::vector<Rule> rules;
    std::vector<std::uint32_t> live; // successes whose nodes are still in the node list
    std::vector<ParseNode> saved_nodes;
    std::vector<std::uint32_t> saved_pool;

    // Appends the rules added to `list` from `from` on and those skipped from `skipped_from`
    // on, each once when `as_set`; gives their number.
    template <class List>
    std::uint32_t add_rules(const List& list, std::size_t from, const List& skipped,
                            std::size_t skipped_from, bool as_set) {
        std::array<bool, kRuleCount> seen{};
        const std::size_t before = rules.size();
        auto add = [&](Rule r) {
            if (as_set) {
                if (seen[static_cast<std::size_t>(r)])
                    return;
                seen[static_cast<std::size_t>(r)] = true;
            }
            rules.push_back(r);
        };
        for (std::size_t i = from; i < list.size(); ++i)
            add(list[i]);
        if (as_set)
            for (std::size_t i = skipped_from; i < skipped.size(); ++i)
                add(skipped[i]);
        return static_cast<std::uint32_t>(rules.size() - before);
    }

    void clear() {
        index.clear();
        entries.clear();
        rules.clear();
        live.clear();
        saved_nodes.clear();
        saved_pool.clear();
        collect_at = kFirstCollect;
    }

    // The furthest position only grows, so an attempt remembered under another furthest
    // position than today's (or below a position it has passed) is never asked for again.
    // Dropping those keeps the table as small as the attempts still in reach: one long
    // statement list would otherwise fill it with every statement's attempts.
    static constexpr std::size_t kFirstCollect = 4096;
    std::size_t collect_at = kFirstCollect;

    void collect_dead(std::size_t attempt_pos) {
        std::vector<std::uint32_t> renumbered(entries.size(), Index::kEmpty);
        index.retain([&](std::uint32_t pos, std::uint32_t furthest, std::uint32_t value) {
            const bool dead = furthest == kBelow ? attempt_pos >= pos : attempt_pos != furthest;
            if (!dead)
                renumbered[value] = 0;
            return dead ? Index::kEmpty : value;
        });
        std::uint32_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (renumbered[i] != Index::kEmpty) {
                renumbered[i] = kept;
                entries[kept++] = entries[i];
            }
        entries.resize(kept);
        index.retain(
            [&](std::uint32_t, std::uint32_t, std::uint32_t value) { return renumbered[value]; });
        std::size_t still = 0;
        for (const std::uint32_t e : live)
            if (renumbered[e] != Index::kEmpty)
                live[still++] = renumbered[e];
        live.resize(still);
        collect_at = std::max(kFirstCollect, 2 * entries.size());
    }
};

struct TrackState {
    const char* base = nullptr;
    bool use_memo = true;
    MemoTable memo;
    std::size_t max_depth = 0; // deepest rule stack since the innermost open remembered attempt
    std::size_t memo_open = 0; // remembered attempts under way

    PodVec<ParseNode> nodes;
    PodVec<std::uint32_t> pool;    // children of completed nodes
    PodVec<std::uint32_t> pending; // completed nodes whose parent is still open

    TopLevelSink* sink = nullptr; // takes the file's declarations one by one
    ParseTree lent;               // the node lists while the sink reads them

    struct Frame {
        std::uint32_t pos;
        std::uint32_t pending;
        std::uint32_t nodes;
        std::uint32_t pool;
        std::uint32_t pos_idx;
        std::uint32_t neg_idx;
        std::uint32_t prev_attempts;
    };
    // The rule stack is bounded, so its frames live in one fixed block.
    std::unique_ptr<Frame[]> frames = std::make_unique<Frame[]>(kMaxRuleDepth);
    std::size_t depth = 0;

    std::uint32_t atomic_depth = 0;    // > 0: inside an atomic rule, nothing recorded
    std::uint32_t lookahead_depth = 0; // > 0: inside a lookahead, no nodes
    std::uint32_t negative_depth = 0;  // odd: inside a negative lookahead

    std::size_t attempt_pos = 0;
    PodVec<Rule> pos_attempts;
    PodVec<Rule> neg_attempts;
    PodVec<Rule> skipped_pos; // rules not added again, since the outermost remembered attempt
    PodVec<Rule> skipped_neg;

    std::uint32_t attempts_at(std::size_t pos) const {
        return pos == attempt_pos
                   ? static_cast<std::uint32_t>(pos_attempts.size() + neg_attempts.size())
                   : 0;
    }

    void begin(std::size_t pos) {
        if (depth >= kMaxRuleDepth)
            throw TooDeep{pos};
        if (depth + 1 > max_depth)
            max_depth = depth + 1;
        const bool at = pos == attempt_pos;
        frames[depth++] = (Frame{
            static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(pending.size()),
            static_cast<std::uint32_t>(nodes.size()), static_cast<std::uint32_t>(pool.size()),
            at ? static_cast<std::uint32_t>(pos_attempts.size()) : 0,
            at ? static_cast<std::uint32_t>(neg_attempts.size()) : 0, attempts_at(pos)});
    }

    void track(Rule r, const Frame& f) {
        const std::size_t pos = f.pos;
        if (pos < attempt_pos)
            return; // changes nothing, whatever the inner rules did
        const std::uint32_t curr = attempts_at(pos);
        // Inner rules that left exactly one entry here describe the failure better than R.
        if (curr > f.prev_attempts && curr - f.prev_attempts == 1)
            return;
        if (pos == attempt_pos) {
            pos_attempts.truncate(f.pos_idx);
            neg_attempts.truncate(f.neg_idx);
        }
        if (pos > attempt_pos) {
            pos_attempts.clear();
            neg_attempts.clear();
            attempt_pos = pos;
        }
        if (pos == attempt_pos)
            push_attempt(negative_depth & 1U, r);
    }

    // Records rule `r` at the furthest position. While no open rule started there, nothing
    // will count or cut the entries, and only which rules stand there shows in the end: a rule
    // already there is not added again (a text with many nested alternatives reaches the same
    // place by very many paths). Skipped rules are logged for the remembered attempts.
    void push_attempt(bool negative, Rule r) {
        PodVec<Rule>& list = negative ? neg_attempts : pos_attempts;
        if (!(depth > 0 && frames[depth - 1].pos == attempt_pos)) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i] == r) {
                    (negative ? skipped_neg : skipped_pos).push_back(r);
                    return;
                }
            }
        }
        list.push_back(r);
    }

    // What `begin` then `fail` record for a rule that tries nothing inside.
    void fail_at_start(Rule r, std::size_t pos) {
        if ((negative_depth & 1U) || pos < attempt_pos)
            return;
        if (pos > attempt_pos) {
            pos_attempts.clear();
            neg_attempts.clear();
            attempt_pos = pos;
        }
        push_attempt(false, r);
    }

    // Gives back the nodes from `n` on (and children from `p` on): remembered successes among
    // them keep a copy first.
    void truncate_nodes(std::size_t n, std::size_t p, std::size_t pend) {
        while (!memo.live.empty() && memo.entries[memo.live.back()].nodes_end > n) {
            MemoEntry& e = memo.entries[memo.live.back()];
            memo.live.pop_back();
            e.saved = true;
            e.saved_nodes_at = static_cast<std::uint32_t>(memo.saved_nodes.size());
            e.saved_pool_at = static_cast<std::uint32_t>(memo.saved_pool.size());
            for (std::uint32_t i = e.nodes_first; i < e.nodes_end; ++i)
                memo.saved_nodes.push_back(nodes[i]);
            for (std::uint32_t i = e.pool_first; i < e.pool_end; ++i)
                memo.saved_pool.push_back(pool[i]);
        }
        nodes.truncate(n);
        pool.truncate(p);
        pending.truncate(pend);
    }

    void drop_since(const Frame& f) { truncate_nodes(f.nodes, f.pool, f.pending); }

    void succeed(Rule r, std::size_t end) {
        const Frame f = frames[--depth];
        if (negative_depth & 1U)
            track(r, f);
        if (lookahead_depth > 0) {
            drop_since(f);
            return;
        }
        const auto first = static_cast<std::uint32_t>(pool.size());
        pool.append(pending.data() + f.pending, pending.size() - f.pending);
        const auto count = static_cast<std::uint32_t>(pool.size()) - first;
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(ParseNode{r, f.pos, static_cast<std::uint32_t>(end), first, count});
        pending.truncate(f.pending);
        pending.push_back(index);
    }

    // Applies what a remembered attempt did; gives its result.
    bool replay(const MemoEntry& e) {
        const Rule* rules = memo.rules.data() + e.rules_first;
        if (e.moved) {
            attempt_pos = e.attempt_pos;
            pos_attempts.clear();
            neg_attempts.clear();
            for (std::uint32_t i = 0; i < e.pos_rules; ++i)
                pos_attempts.push_back(rules[i]);
            for (std::uint32_t i = 0; i < e.neg_rules; ++i)
                neg_attempts.push_back(rules[e.pos_rules + i]);
        } else {
            for (std::uint32_t i = 0; i < e.pos_rules; ++i)
                push_attempt(false, rules[i]);
            for (std::uint32_t i = 0; i < e.neg_rules; ++i)
                push_attempt(true, rules[e.pos_rules + i]);
        }
        max_depth = std::max<std::size_t>(max_depth, depth + e.depth_span);
        if (!e.ok)
            return false;
        // The nodes again, renumbered to where they land now.
        const auto node_shift = static_cast<std::uint32_t>(nodes.size()) - e.nodes_first;
        const auto pool_shift = static_cast<std::uint32_t>(pool.size()) - e.pool_first;
        const std::uint32_t count = e.nodes_end - e.nodes_first;
        const std::uint32_t children = e.pool_end - e.pool_first;
        for (std::uint32_t i = 0; i < count; ++i) {
            ParseNode n =
                e.saved ? memo.saved_nodes[e.saved_nodes_at + i] : nodes[e.nodes_first + i];
            n.first_child += pool_shift;
            nodes.push_back(n);
        }
        for (std::uint32_t i = 0; i < children; ++i) {
            const std::uint32_t id =
                e.saved ? memo.saved_pool[e.saved_pool_at + i] : pool[e.pool_first + i];
            pool.push_back(id + node_shift);
        }
        pending.push_back(static_cast<std::uint32_t>(nodes.size()) - 1);
        return true;
    }

    // Lends the top-level declaration completed last to the sink, then drops its nodes: a
    // declaration of the file is final once matched (the file's repetition never gives back
    // an element), so no later failure asks for them again. The popped frame of the
    // declaration is still in place above the stack's top.
    void hand_over_top_level() {
        const Frame& f = frames[depth];
        const std::uint32_t index = pending.back();
        memo.clear(); // no remembered attempt outlives its declaration
        lent.nodes = nodes.take();
        lent.child_ids = pool.take();
        lent.root = index;
        sink->take(lent, index);
        nodes.give(std::move(lent.nodes));
        pool.give(std::move(lent.child_ids));
        truncate_nodes(f.nodes, f.pool, f.pending);
    }

    void fail(Rule r) {
        const Frame f = frames[--depth];
        if (!(negative_depth & 1U))
            track(r, f);
        drop_since(f);
    }
};

// The state of an untracked run: the nodes only. A text the grammar accepts needs nothing else,
// and most texts are accepted; the failure tracking, which costs more than the nodes, runs only
// for a text this run refuses (see `run_grammar`). Nothing is remembered either, so the run
// counts its rule entries and gives up past a budget (`GiveUp`), which a text whose nested
// alternatives fail and parse again would exceed.
struct GiveUp {};

struct BuildState {
    const char* base = nullptr;
    std::uint64_t budget = 0; // rule entries left

    PodVec<ParseNode> nodes;
    PodVec<std::uint32_t> pool;
    PodVec<std::uint32_t> pending;

    TopLevelSink* sink = nullptr;
    ParseTree lent;

    struct Frame {
        std::uint32_t pos;
        std::uint32_t pending;
        std::uint32_t nodes;
        std::uint32_t pool;
    };
    std::unique_ptr<Frame[]> frames = std::make_unique<Frame[]>(kMaxRuleDepth);
    std::size_t depth = 0;

    std::uint32_t atomic_depth = 0;
    std::uint32_t lookahead_depth = 0;

    void begin(std::size_t pos) {
        if (depth >= kMaxRuleDepth)
            throw TooDeep{pos};
        if (budget == 0)
            throw GiveUp{};
        --budget;
        frames[depth++] = Frame{
            static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(pending.size()),
            static_cast<std::uint32_t>(nodes.size()), static_cast<std::uint32_t>(pool.size())};
    }

    void truncate_nodes(std::size_t n, std::size_t p, std::size_t pend) {
        nodes.truncate(n);
        pool.truncate(p);
        pending.truncate(pend);
    }

    void succeed(Rule r, std::size_t end) {
        const Frame f = frames[--depth];
        if (lookahead_depth > 0) {
            truncate_nodes(f.nodes, f.pool, f.pending);
            return;
        }
        const auto first = static_cast<std::uint32_t>(pool.size());
        pool.append(pending.data() + f.pending, pending.size() - f.pending);
        const auto count = static_cast<std::uint32_t>(pool.size()) - first;
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(ParseNode{r, f.pos, static_cast<std::uint32_t>(end), first, count});
        pending.truncate(f.pending);
        pending.push_back(index);
    }

    void fail() {
        const Frame f = frames[--depth];
        truncate_nodes(f.nodes, f.pool, f.pending);
    }

    // A match kept with its nodes, to be given again at the same place. The last name matched:
    // a statement or member begins with a name that several alternatives read in turn (a type,
    // a target, a called function). The last guard matched: a member or statement that begins
    // with a guard is tried as an invariant, a blocking clause, an on-clause and a guarded block
    // in turn, each reading the guard's whole expression again. The PEG gives the same match at
    // the same place every time; a guard is given again only at the same rule depth, where the
    // depth bound stops it where it would stop.
    struct KeptMatch {
        std::uint32_t pos = UINT32_MAX;
        std::uint32_t end = 0;
        std::size_t depth = 0;
        bool ok = false;
        std::uint32_t nodes_first = 0; // where its nodes and children were made
        std::uint32_t pool_first = 0;
        PodVec<ParseNode> nodes{8};
        PodVec<std::uint32_t> children{8};
    };
    KeptMatch last_name;
    KeptMatch last_guard;

    // Keeps what a match at `pos` did since the lists were at `nodes0`, `pool0`.
    void keep_match(KeptMatch& l, std::uint32_t pos, bool ok, std::uint32_t end, std::size_t nodes0,
                    std::size_t pool0) {
        l.pos = pos;
        l.ok = ok;
        l.end = end;
        l.depth = depth;
        l.nodes.clear();
        l.children.clear();
        if (!ok)
            return;
        l.nodes_first = static_cast<std::uint32_t>(nodes0);
        l.pool_first = static_cast<std::uint32_t>(pool0);
        l.nodes.append(nodes.data() + nodes0, nodes.size() - nodes0);
        l.children.append(pool.data() + pool0, pool.size() - pool0);
    }

    // The kept match again, its nodes renumbered to where they land now.
    void replay_match(const KeptMatch& l) {
        const std::size_t nodes_at = nodes.size();
        const std::size_t pool_at = pool.size();
        const auto node_shift = static_cast<std::uint32_t>(nodes_at) - l.nodes_first;
        const auto pool_shift = static_cast<std::uint32_t>(pool_at) - l.pool_first;
        // Copied whole, then renumbered: a guard holds a whole expression's nodes.
        nodes.append(l.nodes.data(), l.nodes.size());
        for (std::size_t i = nodes_at; i < nodes.size(); ++i)
            nodes[i].first_child += pool_shift;
        pool.append(l.children.data(), l.children.size());
        for (std::size_t i = pool_at; i < pool.size(); ++i)
            pool[i] += node_shift;
        pending.push_back(static_cast<std::uint32_t>(nodes.size()) - 1);
    }

    // As `TrackState::hand_over_top_level`.
    void hand_over_top_level() {
        const Frame& f = frames[depth];
        const std::uint32_t index = pending.back();
        lent.nodes = nodes.take();
        lent.child_ids = pool.take();
        lent.root = index;
        sink->take(lent, index);
        nodes.give(std::move(lent.nodes));
        pool.give(std::move(lent.child_ids));
        truncate_nodes(f.nodes, f.pool, f.pending);
    }
};

// A sequence that gives back the nodes made inside it when it fails part-way (a failed sequence
// leaves nothing behind, nodes included).
template <class... R> struct gseq {
    using rule_t = gseq;
    using subs_t = pg::type_list<R...>;
    template <pg::apply_mode A, pg::rewind_mode M, template <class...> class Action,
              template <class...> class Control, class Input, class State>
    static bool match(Input& in, State& s) {
        const std::size_t nodes = s.nodes.size();
        const std::size_t pool = s.pool.size();
        const std::size_t pending = s.pending.size();
        if (pg::seq<R...>::template match<A, M, Action, Control>(in, s))
            return true;
        s.truncate_nodes(nodes, pool, pending);
        return false;
    }
};

// A sequence of a normal rule: skipping in front of every element but the first.
template <class First, class... Rest> using nseq = gseq<First, gseq<skip, Rest>...>;
// e* in a normal rule: skipping in front of every repetition but the first; a skip in front of a
// repetition that fails is given back.
template <class R> using nstar = pg::opt<R, pg::star<gseq<skip, R>>>;

// An exact literal, compared inline (PEGTL's own string rule calls memcmp for every attempt).
template <char... Cs> struct lit {
    using rule_t = lit;
    using subs_t = pg::type_list<>;
    static constexpr char chars[] = {Cs...};
    template <pg::apply_mode, pg::rewind_mode, template <class...> class, template <class...> class,
              class Input, class... States>
    static bool match(Input& in, States&...) {
        constexpr std::size_t n = sizeof...(Cs);
        if (static_cast<std::size_t>(in.end() - in.current()) < n)
            return false;
        const char* p = in.current();
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != chars[i])
                return false;
        in.bump_in_this_line(n);
        return true;
    }
};

#define LIT(x) TAO_PEGTL_INTERNAL_STRING(lit, x)

using ident_char = pg::ranges<'a', 'z', 'A', 'Z', '0', '9', '_'>;
using word_end = pg::not_at<ident_char>;

// A named rule: produces a node (normal or atomic) and takes part in the failure tracking.
template <Rule R, bool Atomic, class Def> struct named : Def {
    static constexpr Rule rule_id = R;
    static constexpr bool is_atomic = Atomic;
    using definition = Def;
};
template <Rule R, class Def> using normal_rule = named<R, false, Def>;
template <Rule R, class Def> using atomic_rule = named<R, true, Def>;

// ---------------------------------------------------------------------------------------------
// Rules, declared first so that recursive definitions can refer to them.

struct EOI_;
struct file;
struct preprocessor_line;
struct dollar_line;
struct import_stmt;
struct file_path;
struct dollar_literal;
struct name_part;
struct identifier;
struct integer_literal;
struct top_level_decl;
struct global_function_decl;
struct namespace_decl;
struct extern_decl;
struct enum_decl;
struct enum_member_list;
struct subint_decl;
struct interface_decl;
struct interface_body;
struct interface_member;
struct event_decl;
struct event_direction;
struct interface_behavior;
struct behavior_lbrace;
struct behavior_body;
struct behavior_member;
struct component_decl;
struct component_body;
struct port_decl;
struct port_direction;
struct port_qualifiers;
struct system_body;
struct system_member;
struct instance_decl;
struct binding_decl;
struct binding_target;
struct comp_behavior;
struct comp_behavior_body;
struct comp_behavior_member;
struct variable_decl;
struct function_decl;
struct func_body;
struct param_list;
struct param;
struct param_direction;
struct invariant_decl;
struct blocking_on_stmt;
struct statement;
struct compound_stmt;
struct blocking_stmt;
struct defer_stmt;
struct defer_capture_list;
struct return_stmt;
struct reply_stmt;
struct if_stmt;
struct on_stmt;
struct on_kw;
struct trigger_list;
struct trigger;
struct trigger_name;
struct on_param_list;
struct on_param;
struct guarded_block;
struct guard;
struct illegal_stmt;
struct empty_stmt;
struct assignment_or_call_stmt;
struct expression;
struct unary_expr;
struct unary_op;
struct binary_op;
struct primary_expr;
struct bool_literal;
struct call_or_name;
struct call_args;
struct arg_list;
struct compound_name;
struct reply_ident;
struct type_name;
struct type_keyword;

// --- lexical rules and file layout ---

struct EOI_ : normal_rule<Rule::EOI, pg::eof> {};
struct file
    : normal_rule<
          Rule::file,
          nseq<pg::bof, nstar<pg::sor<preprocessor_line, dollar_line, import_stmt, top_level_decl>>,
               EOI_>> {};
// Silent; nothing is skipped inside, so it ends at its own line end.
struct preprocessor_line : pg::seq<pg::one<'#'>, pg::star<pg::not_one<'\n'>>> {};
struct dollar_line : nseq<dollar_literal, pg::opt<dollar_literal>, pg::one<';'>> {};
struct import_stmt : normal_rule<Rule::import_stmt, nseq<LIT("import"), file_path, pg::one<';'>>> {
};
struct file_path
    : atomic_rule<Rule::file_path, pg::plus<pg::ranges<'a', 'z', 'A', 'Z', '0', '9', '_', '_', '-',
                                                       '-', '/', '/', '.', '.'>>> {};
struct dollar_literal
    : atomic_rule<Rule::dollar_literal,
                  pg::seq<pg::one<'$'>, pg::star<pg::not_one<'$'>>, pg::one<'$'>>> {};
struct name_part : pg::sor<identifier, reply_ident> {};
// The length of the run of word characters ('a'..'z' / 'A'..'Z' / '0'..'9' / "_") at `p`.
inline std::size_t word_length(const char* p, const char* e) {
    const char* q = p;
    while (q != e && ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') ||
                      (*q >= '0' && *q <= '9') || *q == '_'))
        ++q;
    return static_cast<std::size_t>(q - p);
}

// Whether the `n` characters at `p` are a reserved word.
inline bool is_reserved(const char* p, std::size_t n) {
    // The reserved words grouped by length.
    static constexpr std::string_view kLen2[] = {"if", "in", "on"};
    static constexpr std::string_view kLen3[] = {"out"};
    static constexpr std::string_view kLen4[] = {"else", "enum", "true"};
    static constexpr std::string_view kLen5[] = {"defer", "false", "inout", "reply"};
    static constexpr std::string_view kLen6[] = {"extern", "import", "return", "subint", "system"};
    static constexpr std::string_view kLen7[] = {"illegal"};
    static constexpr std::string_view kLen8[] = {"behavior", "blocking", "external", "injected",
                                                 "optional", "provides", "requires"};
    static constexpr std::string_view kLen9[] = {"behaviour", "component", "interface",
                                                 "invariant", "namespace", "otherwise"};
    static constexpr std::string_view kLen10[] = {"inevitable"};
    std::span<const std::string_view> words;
    switch (n) {
    case 2:
        words = kLen2;
        break;
    case 3:
        words = kLen3;
        break;
    case 4:
        words = kLen4;
        break;
    case 5:
        words = kLen5;
        break;
    case 6:
        words = kLen6;
        break;
    case 7:
        words = kLen7;
        break;
    case 8:
        words = kLen8;
        break;
    case 9:
        words = kLen9;
        break;
    case 10:
        words = kLen10;
        break;
    default:
        return false;
    }
    for (std::string_view w : words) {
        if (w[0] != p[0])
            continue;
        std::size_t i = 1;
        while (i < n && w[i] == p[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

// !keyword ~ ('a'..'z' / 'A'..'Z' / "_") ~ ident_char*, in one scan. keyword is
// ("behavior" / "behaviour" / ... / "true") !ident_char; since every reserved word is made of
// word characters, it holds exactly when the run of word characters at the position is one of
// the words, and the second and third elements take exactly that run. Inside the atomic
// identifier the lookahead records no attempt, so nothing else tells the two apart.
struct identifier_match {
    using rule_t = identifier_match;
    using subs_t = pg::type_list<>;
    template <pg::apply_mode, pg::rewind_mode, template <class...> class, template <class...> class,
              class Input, class... States>
    static bool match(Input& in, States&...) {
        const char* p = in.current();
        if (p == in.end() || !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
            return false;
        const std::size_t n = word_length(p, in.end());
        if (is_reserved(p, n))
            return false;
        in.bump_in_this_line(n);
        return true;
    }
};
struct identifier : atomic_rule<Rule::identifier, identifier_match> {};
struct integer_literal
    : atomic_rule<Rule::integer_literal, pg::seq<pg::opt<pg::one<'-'>>, pg::plus<pg::digit>>> {};

// --- top-level, enum and interface declarations ---

struct top_level_decl : normal_rule<Rule::top_level_decl,
                                    pg::sor<namespace_decl, extern_decl, enum_decl, subint_decl,
                                            interface_decl, component_decl, global_function_decl>> {
};
struct global_function_decl
    : normal_rule<Rule::global_function_decl, nseq<type_name, identifier, pg::one<'('>,
                                                   pg::opt<param_list>, pg::one<')'>, func_body>> {
};
struct namespace_decl
    : normal_rule<Rule::namespace_decl, nseq<LIT("namespace"), compound_name, pg::one<'{'>,
                                             nstar<top_level_decl>, pg::one<'}'>>> {};
struct extern_decl : normal_rule<Rule::extern_decl,
                                 nseq<LIT("extern"), identifier, dollar_literal, pg::one<';'>>> {};
struct enum_decl
    : normal_rule<Rule::enum_decl, nseq<LIT("enum"), identifier, pg::one<'{'>, enum_member_list,
                                        pg::one<'}'>, pg::one<';'>>> {};
struct enum_member_list
    : normal_rule<Rule::enum_member_list,
                  nseq<identifier, nstar<nseq<pg::one<','>, identifier>>, pg::opt<pg::one<','>>>> {
};
struct subint_decl
    : normal_rule<Rule::subint_decl, nseq<LIT("subint"), identifier, pg::one<'{'>, integer_literal,
                                          LIT(".."), integer_literal, pg::one<'}'>, pg::one<';'>>> {
};
struct interface_decl
    : normal_rule<Rule::interface_decl,
                  nseq<LIT("interface"), identifier, pg::one<'{'>, interface_body, pg::one<'}'>>> {
};
struct interface_body : normal_rule<Rule::interface_body, nstar<interface_member>> {};
struct interface_member
    : normal_rule<Rule::interface_member,
                  pg::sor<extern_decl, enum_decl, subint_decl, event_decl, interface_behavior>> {};
struct event_decl
    : normal_rule<Rule::event_decl, nseq<event_direction, type_name, identifier, pg::one<'('>,
                                         pg::opt<param_list>, pg::one<')'>, pg::one<';'>>> {};
struct event_direction : normal_rule<Rule::event_direction, pg::sor<LIT("in"), LIT("out")>> {};
struct interface_behavior
    : normal_rule<Rule::interface_behavior, nseq<pg::sor<LIT("behavior"), LIT("behaviour")>,
                                                 behavior_lbrace, behavior_body, pg::one<'}'>>> {};
struct behavior_lbrace : normal_rule<Rule::behavior_lbrace, pg::one<'{'>> {};
struct behavior_body : normal_rule<Rule::behavior_body, nstar<behavior_member>> {};
struct behavior_member : normal_rule<Rule::behavior_member,
                                     pg::sor<enum_decl, subint_decl, invariant_decl, variable_decl,
                                             function_decl, on_stmt, guarded_block>> {};

// --- components, ports, systems, behaviours and functions ---

struct component_decl
    : normal_rule<Rule::component_decl,
                  nseq<LIT("component"), identifier, pg::one<'{'>, component_body, pg::one<'}'>>> {
};
struct component_body
    : normal_rule<Rule::component_body,
                  nseq<nstar<port_decl>, pg::opt<pg::sor<system_body, comp_behavior>>>> {};
struct port_decl
    : normal_rule<Rule::port_decl,
                  nseq<port_direction, port_qualifiers, type_name, identifier, pg::one<';'>>> {};
struct port_direction
    : normal_rule<Rule::port_direction, pg::sor<LIT("provides"), LIT("requires")>> {};
struct port_qualifiers
    : normal_rule<Rule::port_qualifiers,
                  nstar<pg::sor<LIT("blocking"), LIT("external"), LIT("injected")>>> {};
struct system_body
    : normal_rule<Rule::system_body,
                  nseq<LIT("system"), pg::one<'{'>, nstar<system_member>, pg::one<'}'>>> {};
struct system_member : normal_rule<Rule::system_member, pg::sor<instance_decl, binding_decl>> {};
struct instance_decl : normal_rule<Rule::instance_decl, nseq<type_name, identifier, pg::one<';'>>> {
};
struct binding_decl : normal_rule<Rule::binding_decl,
                                  nseq<binding_target, LIT("<=>"), binding_target, pg::one<';'>>> {
};
struct binding_target
    : normal_rule<Rule::binding_target, pg::sor<nseq<compound_name, pg::one<'.'>, pg::one<'*'>>,
                                                pg::one<'*'>, compound_name>> {};
struct comp_behavior
    : normal_rule<Rule::comp_behavior, nseq<pg::sor<LIT("behavior"), LIT("behaviour")>,
                                            behavior_lbrace, comp_behavior_body, pg::one<'}'>>> {};
struct comp_behavior_body : normal_rule<Rule::comp_behavior_body, nstar<comp_behavior_member>> {};
struct comp_behavior_member
    : normal_rule<Rule::comp_behavior_member,
                  pg::sor<enum_decl, subint_decl, invariant_decl, variable_decl, function_decl,
                          blocking_on_stmt, on_stmt, guarded_block, compound_stmt>> {};
struct variable_decl
    : normal_rule<
          Rule::variable_decl,
          nseq<type_name, identifier, pg::opt<nseq<pg::one<'='>, expression>>, pg::one<';'>>> {};
struct function_decl
    : normal_rule<Rule::function_decl, nseq<type_name, identifier, pg::one<'('>,
                                            pg::opt<param_list>, pg::one<')'>, func_body>> {};
struct func_body
    : normal_rule<Rule::func_body,
                  pg::sor<nseq<pg::one<'='>, expression, pg::one<';'>>,
                          nseq<pg::one<'{'>, nstar<statement>, pg::one<'}'>>, pg::one<';'>>> {};
struct param_list : normal_rule<Rule::param_list, nseq<param, nstar<nseq<pg::one<','>, param>>>> {};
struct param
    : normal_rule<Rule::param, nseq<pg::opt<param_direction>, type_name, pg::opt<identifier>>> {};
struct param_direction
    : atomic_rule<Rule::param_direction,
                  pg::seq<pg::sor<LIT("inout"), LIT("in"), LIT("out")>, word_end>> {};
struct invariant_decl
    : normal_rule<Rule::invariant_decl,
                  nseq<pg::opt<guard>, LIT("invariant"), expression, pg::one<';'>>> {};
struct blocking_on_stmt
    : normal_rule<Rule::blocking_on_stmt, nseq<pg::opt<guard>, LIT("blocking"),
                                               pg::sor<on_stmt, compound_stmt, statement>>> {};

// --- statements ---

struct statement
    : normal_rule<Rule::statement,
                  pg::sor<blocking_stmt, return_stmt, reply_stmt, invariant_decl, variable_decl,
                          if_stmt, on_stmt, guarded_block, illegal_stmt, empty_stmt, compound_stmt,
                          assignment_or_call_stmt, defer_stmt>> {};
struct compound_stmt
    : normal_rule<Rule::compound_stmt, nseq<pg::one<'{'>, nstar<statement>, pg::one<'}'>>> {};
struct blocking_stmt
    : normal_rule<Rule::blocking_stmt,
                  nseq<LIT("blocking"), pg::sor<on_stmt, compound_stmt, statement>>> {};
struct defer_stmt
    : normal_rule<
          Rule::defer_stmt,
          nseq<LIT("defer"), pg::opt<nseq<pg::one<'('>, pg::opt<defer_capture_list>, pg::one<')'>>>,
               pg::sor<compound_stmt, statement>>> {};
struct defer_capture_list : normal_rule<Rule::defer_capture_list,
                                        nseq<identifier, nstar<nseq<pg::one<','>, identifier>>>> {};
struct return_stmt
    : normal_rule<Rule::return_stmt, nseq<LIT("return"), pg::opt<expression>, pg::one<';'>>> {};
struct reply_stmt
    : normal_rule<Rule::reply_stmt,
                  nseq<LIT("reply"), pg::one<'('>, expression, pg::one<')'>, pg::one<';'>>> {};
// "else" if_stmt, read in place: an else-if chain is one node whatever its length (a generated
// decoder has thousands of arms), not one rule depth per arm. It accepts the same texts as
// ("else" statement)? alone: an else branch that is an if_stmt can only be read as one, and an
// arm that fails gives back its text to the plain else. The builder makes the nested
// statements the chain stands for.
using else_if_arm = nseq<LIT("else"), LIT("if"), pg::one<'('>, expression, pg::one<')'>, statement>;
struct if_stmt
    : normal_rule<Rule::if_stmt, nseq<LIT("if"), pg::one<'('>, expression, pg::one<')'>, statement,
                                      nstar<else_if_arm>, pg::opt<nseq<LIT("else"), statement>>>> {
};
struct on_stmt : normal_rule<Rule::on_stmt,
                             nseq<pg::opt<guard>, on_kw, trigger_list, pg::one<':'>, statement>> {};
struct on_kw : normal_rule<Rule::on_kw, LIT("on")> {};
struct trigger_list
    : normal_rule<Rule::trigger_list, nseq<trigger, nstar<nseq<pg::one<','>, trigger>>>> {};
struct trigger
    : normal_rule<
          Rule::trigger,
          nseq<trigger_name, pg::opt<nseq<pg::one<'('>, pg::opt<on_param_list>, pg::one<')'>>>>> {};
struct trigger_name
    : normal_rule<Rule::trigger_name, pg::sor<LIT("inevitable"), LIT("optional"), compound_name>> {
};
struct on_param_list
    : normal_rule<Rule::on_param_list, nseq<on_param, nstar<nseq<pg::one<','>, on_param>>>> {};
struct on_param
    : normal_rule<Rule::on_param, nseq<identifier, pg::opt<nseq<LIT("<-"), identifier>>>> {};
struct guarded_block : normal_rule<Rule::guarded_block, nseq<guard, statement>> {};
struct guard : normal_rule<Rule::guard, nseq<pg::one<'['>, expression, pg::one<']'>>> {};
struct illegal_stmt : normal_rule<Rule::illegal_stmt, nseq<LIT("illegal"), pg::one<';'>>> {};
struct empty_stmt : normal_rule<Rule::empty_stmt, pg::one<';'>> {};
struct assignment_or_call_stmt
    : normal_rule<
          Rule::assignment_or_call_stmt,
          pg::sor<nseq<compound_name, pg::one<'('>, pg::opt<arg_list>, pg::one<')'>, pg::one<';'>>,
                  nseq<compound_name,
                       pg::sor<nseq<pg::one<'='>, expression, pg::one<';'>>, pg::one<';'>>>>> {};

// --- expressions, names and types ---

struct expression
    : normal_rule<Rule::expression, nseq<unary_expr, nstar<nseq<binary_op, unary_expr>>>> {};
struct unary_expr
    : normal_rule<Rule::unary_expr, pg::sor<nseq<unary_op, unary_expr>, primary_expr>> {};
struct unary_op : normal_rule<Rule::unary_op, pg::sor<pg::one<'!'>, pg::one<'-'>>> {};
struct binary_op
    : atomic_rule<Rule::binary_op,
                  pg::sor<LIT("=>"), LIT("&&"), LIT("||"), LIT("=="), LIT("!="), LIT("<="),
                          LIT(">="), pg::seq<pg::one<'<'>, pg::not_at<pg::one<'-'>>>, pg::one<'>'>,
                          pg::one<'+'>, pg::one<'-'>>> {};
struct primary_expr
    : normal_rule<Rule::primary_expr,
                  pg::sor<bool_literal, LIT("otherwise"), dollar_literal, integer_literal,
                          nseq<pg::one<'('>, expression, pg::one<')'>>, call_or_name>> {};
struct bool_literal
    : atomic_rule<Rule::bool_literal, pg::seq<pg::sor<LIT("true"), LIT("false")>, word_end>> {};
struct call_or_name : normal_rule<Rule::call_or_name, nseq<compound_name, pg::opt<call_args>>> {};
struct call_args
    : normal_rule<Rule::call_args, nseq<pg::one<'('>, pg::opt<arg_list>, pg::one<')'>>> {};
struct arg_list
    : normal_rule<Rule::arg_list, nseq<expression, nstar<nseq<pg::one<','>, expression>>>> {};
struct compound_name
    : normal_rule<Rule::compound_name,
                  nseq<pg::opt<pg::one<'.'>>, name_part, nstar<nseq<pg::one<'.'>, name_part>>>> {};
struct reply_ident : atomic_rule<Rule::reply_ident, pg::seq<LIT("reply"), word_end>> {};
struct type_name : normal_rule<Rule::type_name, pg::sor<type_keyword, compound_name>> {};
struct type_keyword
    : atomic_rule<Rule::type_keyword, pg::seq<pg::sor<LIT("void"), LIT("bool")>, word_end>> {};

#undef LIT

// ---------------------------------------------------------------------------------------------
// The control class

template <class R>
concept Named = requires {
    R::rule_id;
};

template <class R> inline constexpr bool is_not_at = false;
template <class... Rs> inline constexpr bool is_not_at<pg::not_at<Rs...>> = true;
template <class R> inline constexpr bool is_at = false;
template <class... Rs> inline constexpr bool is_at<pg::at<Rs...>> = true;

// The characters a definition can begin with, known only when it begins with literals (no rule
// that is tracked or makes nodes is tried before its first literal).
struct FirstChars {
    std::array<bool, 256> allowed{};
    bool known = false;
};
template <class T> struct first_chars { static constexpr FirstChars value{}; };
template <char C, char... Cs> struct first_chars<lit<C, Cs...>> {
    static constexpr FirstChars value = [] {
        FirstChars f;
        f.known = true;
        f.allowed[static_cast<unsigned char>(C)] = true;
        return f;
    }();
};
template <char... Cs> struct first_chars<pg::one<Cs...>> {
    static constexpr FirstChars value = [] {
        FirstChars f;
        f.known = true;
        ((f.allowed[static_cast<unsigned char>(Cs)] = true), ...);
        return f;
    }();
};
template <class F, class... Rs> struct first_chars<gseq<F, Rs...>> : first_chars<F> {};
template <class F, class... Rs> struct first_chars<pg::seq<F, Rs...>> : first_chars<F> {};
template <char... Cs> struct first_chars<pg::ranges<Cs...>> {
    static constexpr FirstChars value = [] {
        constexpr char cs[] = {Cs...};
        FirstChars f;
        f.known = true;
        std::size_t i = 0;
        for (; i + 1 < sizeof...(Cs); i += 2)
            for (int c = static_cast<unsigned char>(cs[i]);
                 c <= static_cast<unsigned char>(cs[i + 1]); ++c)
                f.allowed[static_cast<std::size_t>(c)] = true;
        if (i < sizeof...(Cs))
            f.allowed[static_cast<unsigned char>(cs[i])] = true;
        return f;
    }();
};
template <>
struct first_chars<identifier_match> : first_chars<pg::ranges<'a', 'z', 'A', 'Z', '_'>> {};
template <class... Alts> struct first_chars<pg::sor<Alts...>> {
    static constexpr FirstChars value = [] {
        FirstChars f;
        f.known = (first_chars<Alts>::value.known && ...);
        for (std::size_t c = 0; c < 256; ++c)
            f.allowed[c] = (first_chars<Alts>::value.allowed[c] || ...);
        return f;
    }();
};

// The statement rules, whose alternatives begin alike (a guard, a block, "blocking", "defer")
// and would otherwise parse the same text again after a failed attempt, at a cost that doubles
// with every level of nesting: their attempts are remembered.
constexpr bool remembered(Rule r) {
    switch (r) {
    case Rule::statement:
    case Rule::compound_stmt:
    case Rule::blocking_stmt:
    case Rule::defer_stmt:
    case Rule::on_stmt:
    case Rule::guarded_block:
    case Rule::blocking_on_stmt:
    case Rule::guard:
        return true;
    default:
        return false;
    }
}

// Rules after whose success no remembered attempt inside them is asked for again: the table is
// emptied there, so it holds one member's attempts at a time.
constexpr bool forgets(Rule r) {
    return r == Rule::behavior_member || r == Rule::comp_behavior_member ||
           r == Rule::interface_member || r == Rule::top_level_decl;
}

template <class R> struct track_control : pg::normal<R> {
    static constexpr bool enable = Named<R> || is_not_at<R> || is_at<R>;

    template <pg::apply_mode A, pg::rewind_mode M, template <class...> class Action,
              template <class...> class Control, class Input>
    static bool remembered_match(Input& in, TrackState& s) {
        const auto pos = static_cast<std::uint32_t>(offset(in, s));
        // Whether an open rule started here decides whether the attempt's entries at the
        // furthest position are counted (and kept as they are) or only collected.
        const bool outer_here = s.depth > 0 && s.frames[s.depth - 1].pos == pos;
        const MemoTable::Key key{pos,
                                 s.attempt_pos >= pos ? static_cast<std::uint32_t>(s.attempt_pos)
                                                      : MemoTable::kBelow,
                                 R::rule_id, outer_here};
        if (const std::uint32_t* found = s.memo.index.find(key)) {
            const MemoEntry& e = s.memo.entries[*found];
            // Near the depth bound the attempt runs again, to stop where it would stop.
            if (s.depth + e.depth_span <= kMaxRuleDepth) {
                const std::uint32_t end = e.end;
                if (!s.replay(e))
                    return false;
                in.bump_in_this_line(end - pos);
                return true;
            }
        }
        const std::size_t outer_max = s.max_depth;
        const std::size_t depth = s.depth;
        s.max_depth = depth;
        const std::size_t furthest = s.attempt_pos;
        const std::size_t pos0 = s.pos_attempts.size();
        const std::size_t neg0 = s.neg_attempts.size();
        const auto nodes0 = static_cast<std::uint32_t>(s.nodes.size());
        const auto pool0 = static_cast<std::uint32_t>(s.pool.size());
        if (s.memo_open == 0) {
            s.skipped_pos.clear();
            s.skipped_neg.clear();
        }
        const std::size_t skipped_pos0 = s.skipped_pos.size();
        const std::size_t skipped_neg0 = s.skipped_neg.size();
        ++s.memo_open;
        const bool ok = pg::normal<R>::template match<A, M, Action, Control>(in, s);
        --s.memo_open;
        MemoEntry e;
        e.ok = ok;
        e.end = static_cast<std::uint32_t>(offset(in, s));
        e.depth_span = static_cast<std::uint32_t>(s.max_depth - depth);
        s.max_depth = std::max(outer_max, s.max_depth);
        e.moved = s.attempt_pos != furthest;
        e.attempt_pos = static_cast<std::uint32_t>(s.attempt_pos);
        e.rules_first = static_cast<std::uint32_t>(s.memo.rules.size());
        if (e.moved) {
            // The lists are the attempt's own: kept as they are.
            for (std::size_t i = 0; i < s.pos_attempts.size(); ++i)
                s.memo.rules.push_back(s.pos_attempts[i]);
            for (std::size_t i = 0; i < s.neg_attempts.size(); ++i)
                s.memo.rules.push_back(s.neg_attempts[i]);
            e.pos_rules = static_cast<std::uint32_t>(s.pos_attempts.size());
            e.neg_rules = static_cast<std::uint32_t>(s.neg_attempts.size());
        } else {
            // Added, or skipped as already there; only collected unless an open rule that
            // started at the furthest position counts them.
            const bool counted = outer_here && furthest == pos;
            e.pos_rules =
                s.memo.add_rules(s.pos_attempts, pos0, s.skipped_pos, skipped_pos0, !counted);
            e.neg_rules =
                s.memo.add_rules(s.neg_attempts, neg0, s.skipped_neg, skipped_neg0, !counted);
        }
        if (s.memo.entries.size() >= s.memo.collect_at)
            s.memo.collect_dead(s.attempt_pos);
        const auto index = static_cast<std::uint32_t>(s.memo.entries.size());
        if (ok) {
            e.nodes_first = nodes0;
            e.nodes_end = static_cast<std::uint32_t>(s.nodes.size());
            e.pool_first = pool0;
            e.pool_end = static_cast<std::uint32_t>(s.pool.size());
            s.memo.live.push_back(index);
        }
        s.memo.entries.push_back(e);
        s.memo.index.put(key, index);
        return ok;
    }

    // A rule whose definition begins with literals that cannot match here fails at once, with
    // no rule tried inside it: record exactly that without entering it.
    template <pg::apply_mode A, pg::rewind_mode M, template <class...> class Action,
              template <class...> class Control, class Input>
    static bool match(Input& in, TrackState& s) {
        if constexpr (Named<R>) {
            constexpr const FirstChars& first = first_chars<typename R::definition>::value;
            if constexpr (first.known) {
                if (in.current() == in.end() ||
                    !first.allowed[static_cast<unsigned char>(*in.current())]) {
                    if (s.atomic_depth == 0)
                        s.fail_at_start(R::rule_id, offset(in, s));
                    return false;
                }
            }
        }
        if constexpr (Named<R>) {
            if constexpr (remembered(R::rule_id)) {
                if (s.use_memo && s.atomic_depth == 0 && s.lookahead_depth == 0)
                    return remembered_match<A, M, Action, Control>(in, s);
            }
        }
        return pg::normal<R>::template match<A, M, Action, Control>(in, s);
    }

    template <class Input> static std::size_t offset(const Input& in, const TrackState& s) {
        return static_cast<std::size_t>(in.current() - s.base);
    }

    template <class Input> static void start(const Input& in, TrackState& s) {
        if constexpr (Named<R>) {
            if constexpr (R::is_atomic) {
                if (s.atomic_depth++ > 0)
                    return;
            } else if (s.atomic_depth > 0) {
                return;
            }
            s.begin(offset(in, s));
        } else {
            ++s.lookahead_depth;
            if constexpr (is_not_at<R>)
                ++s.negative_depth;
        }
    }

    template <class Input> static void success(const Input& in, TrackState& s) {
        if constexpr (Named<R>) {
            if constexpr (R::is_atomic) {
                if (--s.atomic_depth > 0)
                    return;
            } else if (s.atomic_depth > 0) {
                return;
            }
            s.succeed(R::rule_id, offset(in, s));
            if constexpr (forgets(R::rule_id)) {
                if (s.memo_open == 0 && s.lookahead_depth == 0 && !s.memo.entries.empty())
                    s.memo.clear();
            }
            if constexpr (R::rule_id == Rule::top_level_decl) {
                // Only the file's own: a namespace's declarations go with the namespace.
                if (s.sink && s.depth == 1 && s.memo_open == 0 && s.lookahead_depth == 0)
                    s.hand_over_top_level();
            }
        } else {
            end_lookahead(s);
        }
    }

    template <class Input> static void failure(const Input&, TrackState& s) {
        if constexpr (Named<R>) {
            if constexpr (R::is_atomic) {
                if (--s.atomic_depth > 0)
                    return;
            } else if (s.atomic_depth > 0) {
                return;
            }
            s.fail(R::rule_id);
        } else {
            end_lookahead(s);
        }
    }

    static void end_lookahead(TrackState& s) {
        --s.lookahead_depth;
        if constexpr (is_not_at<R>)
            --s.negative_depth;
    }
};

// The control of an untracked run: the nodes of `track_control`, nothing else.
template <class R> struct build_control : pg::normal<R> {
    static constexpr bool enable = Named<R> || is_not_at<R> || is_at<R>;

    template <pg::apply_mode A, pg::rewind_mode M, template <class...> class Action,
              template <class...> class Control, class Input>
    static bool match(Input& in, BuildState& s) {
        if constexpr (Named<R>) {
            constexpr const FirstChars& first = first_chars<typename R::definition>::value;
            if constexpr (first.known) {
                if (in.current() == in.end() ||
                    !first.allowed[static_cast<unsigned char>(*in.current())])
                    return false;
            }
        }
        if constexpr (Named<R>) {
            // A name is a frame and an identifier's below it: near the depth bound it is parsed
            // again, to stop where it would stop.
            if constexpr (R::rule_id == Rule::compound_name) {
                if (s.lookahead_depth == 0 && s.depth + 2 < kMaxRuleDepth)
                    return kept_match<A, M, Action, Control>(in, s, s.last_name, false);
            }
            if constexpr (R::rule_id == Rule::guard) {
                if (s.lookahead_depth == 0 && s.atomic_depth == 0)
                    return kept_match<A, M, Action, Control>(in, s, s.last_guard, true);
            }
        }
        return pg::normal<R>::template match<A, M, Action, Control>(in, s);
    }

    template <pg::apply_mode A, pg::rewind_mode M, template <class...> class Action,
              template <class...> class Control, class Input>
    static bool kept_match(Input& in, BuildState& s, BuildState::KeptMatch& kept, bool same_depth) {
        const auto pos = static_cast<std::uint32_t>(in.current() - s.base);
        if (kept.pos == pos && (!same_depth || kept.depth == s.depth)) {
            if (!kept.ok)
                return false;
            s.replay_match(kept);
            in.bump_in_this_line(kept.end - pos);
            return true;
        }
        const std::size_t nodes0 = s.nodes.size();
        const std::size_t pool0 = s.pool.size();
        const bool ok = pg::normal<R>::template match<A, M, Action, Control>(in, s);
        s.keep_match(kept, pos, ok, static_cast<std::uint32_t>(in.current() - s.base), nodes0,
                     pool0);
        return ok;
    }

    template <class Input> static void start(const Input& in, BuildState& s) {
        if constexpr (Named<R>) {
            if constexpr (R::is_atomic) {
                if (s.atomic_depth++ > 0)
                    return;
            } else if (s.atomic_depth > 0) {
                return;
            }
            s.begin(static_cast<std::size_t>(in.current() - s.base));
        } else {
            ++s.lookahead_depth;
        }
    }

    template <class Input> static void success(const Input& in, BuildState& s) {
        if constexpr (Named<R>) {
            if constexpr (R::is_atomic) {
                if (--s.atomic_depth > 0)
                    return;
            } else if (s.atomic_depth > 0) {
                return;
            }
            s.succeed(R::rule_id, static_cast<std::size_t>(in.current() - s.base));
            if constexpr (R::rule_id == Rule::top_level_decl) {
                if (s.sink && s.depth == 1 && s.lookahead_depth == 0)
                    s.hand_over_top_level();
            }
        } else {
            --s.lookahead_depth;
        }
    }

    template <class Input> static void failure(const Input&, BuildState& s) {
        if constexpr (Named<R>) {
            if constexpr (R::is_atomic) {
                if (--s.atomic_depth > 0)
                    return;
            } else if (s.atomic_depth > 0) {
                return;
            }
            s.fail();
        } else {
            --s.lookahead_depth;
        }
    }
};

void sort_rules(std::vector<Rule>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

constexpr std::array<std::string_view, kRuleCount> kRuleNames = {
    "EOI",
    "WHITESPACE",
    "COMMENT",
    "line_comment",
    "block_comment",
    "file",
    "preprocessor_line",
    "dollar_line",
    "import_stmt",
    "file_path",
    "top_level_decl",
    "global_function_decl",
    "namespace_decl",
    "extern_decl",
    "dollar_literal",
    "enum_decl",
    "enum_member_list",
    "subint_decl",
    "interface_decl",
    "interface_body",
    "interface_member",
    "event_decl",
    "event_direction",
    "interface_behavior",
    "behavior_lbrace",
    "behavior_body",
    "behavior_member",
    "component_decl",
    "component_body",
    "port_decl",
    "port_direction",
    "port_qualifiers",
    "system_body",
    "system_member",
    "instance_decl",
    "binding_decl",
    "binding_target",
    "comp_behavior",
    "comp_behavior_body",
    "comp_behavior_member",
    "variable_decl",
    "function_decl",
    "func_body",
    "param_list",
    "param",
    "param_direction",
    "invariant_decl",
    "blocking_on_stmt",
    "statement",
    "compound_stmt",
    "blocking_stmt",
    "defer_stmt",
    "defer_capture_list",
    "return_stmt",
    "reply_stmt",
    "if_stmt",
    "on_stmt",
    "on_kw",
    "trigger_list",
    "trigger",
    "trigger_name",
    "on_param_list",
    "on_param",
    "guarded_block",
    "guard",
    "illegal_stmt",
    "empty_stmt",
    "assignment_or_call_stmt",
    "expression",
    "unary_expr",
    "unary_op",
    "binary_op",
    "primary_expr",
    "bool_literal",
    "call_or_name",
    "call_args",
    "arg_list",
    "compound_name",
    "name_part",
    "reply_ident",
    "type_name",
    "type_keyword",
    "identifier",
    "keyword",
    "integer_literal",
};

} // namespace

bool is_reserved_word(std::string_view word) {
    return is_reserved(word.data(), word.size());
}

std::size_t skip_blank(std::string_view text, std::size_t pos) {
    const char* begin = text.data();
    return static_cast<std::size_t>(
        skip_ws_comments(begin + std::min(pos, text.size()), begin + text.size()) - begin);
}

std::string_view rule_name(Rule r) {
    return kRuleNames[static_cast<std::size_t>(r)];
}

namespace {

// Rule entries an untracked run may make per byte of text. Model texts take about one (failed
// alternatives included); a run past this many is parsing the same text again and again, which
// the tracked run's remembered attempts avoid.
constexpr std::uint64_t kEntriesPerByte = 16;

// About one node per two or three bytes of model text: reserved for one in two, so that the
// lists never grow by copying (pages that stay unused cost nothing). A streamed parse holds one
// declaration's nodes at a time.
std::size_t node_room(std::string_view text, const TopLevelSink* sink) {
    return sink ? std::min<std::size_t>(text.size(), 1u << 16) / 2 + 64 : text.size() / 2 + 64;
}

// The untracked run: the accepted text's outcome, or nothing.
std::optional<GrammarOutcome> run_untracked(std::string_view text, TopLevelSink* sink) {
    BuildState s;
    s.base = text.data();
    s.budget = kEntriesPerByte * text.size() + 4096;
    s.sink = sink;
    s.lent.text = text;
    s.nodes.reserve(node_room(text, sink));
    s.pool.reserve(node_room(text, sink));
    pg::memory_input<pg::tracking_mode::lazy, pg::eol::lf> in(text.data(), text.size(), "");
    try {
        if (!pg::parse<file, pg::nothing, build_control>(in, s))
            return std::nullopt;
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const GiveUp&) {
        return std::nullopt;
    }
    GrammarOutcome out;
    out.ok = true;
    out.tree.text = text;
    out.tree.root = s.pending.back();
    out.tree.nodes = s.nodes.take();
    out.tree.child_ids = s.pool.take();
    return out;
}

} // namespace

GrammarOutcome run_grammar(std::string_view text, GrammarRun run, TopLevelSink* sink) {
    if (run == GrammarRun::untracked_first || run == GrammarRun::untracked) {
        if (std::optional<GrammarOutcome> accepted = run_untracked(text, sink))
            return std::move(*accepted);
        if (run == GrammarRun::untracked)
            return {};
        if (sink)
            sink->restart();
    }
    GrammarOutcome out;
    TrackState s;
    s.base = text.data();
    s.use_memo = run != GrammarRun::tracked_unremembered;
    s.sink = sink;
    s.lent.text = text;
    s.nodes.reserve(node_room(text, sink));
    s.pool.reserve(node_room(text, sink));

    pg::memory_input<pg::tracking_mode::lazy, pg::eol::lf> in(text.data(), text.size(), "");
    bool ok = false;
    try {
        ok = pg::parse<file, pg::nothing, track_control>(in, s);
    } catch (const TooDeep& e) {
        out.too_deep = true;
        out.fail_pos = e.pos;
        return out;
    }
    if (ok) {
        out.ok = true;
        out.tree.text = text;
        out.tree.root = s.pending.back();
        out.tree.nodes = s.nodes.take();
        out.tree.child_ids = s.pool.take();
        return out;
    }
    out.fail_pos = s.attempt_pos;
    out.expected = s.pos_attempts.to_vector();
    out.unexpected = s.neg_attempts.to_vector();
    sort_rules(out.expected);
    sort_rules(out.unexpected);
    return out;
}

} // namespace corvane::frontend::syntax::detail

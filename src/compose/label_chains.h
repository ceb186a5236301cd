#pragma once
// Label chains: how the moves of one product state become transitions of the composed LTS.
//
// A move is a chain of labels ending in a product state (or, for a verdict, looping on the state
// its last label leaves; for a run that never completes, leading back to the state inside the
// chain where its last round began). Its target is interned before any state inside the chain takes an id;
// states inside a chain get ids and transitions but are never interned. The chains of one group
// share the states of their common label prefix, level by level, as long as no chain of the
// group holds a marker label and every chain being split runs past the shared prefix. A group
// whose moves branch and join again comes as a graph; a state inside its chains is then also
// shared with every other one that has the same chains left to run.
//
// Product states are rows of leaf-state indices in leaf order, so two are equal exactly when
// every leaf is in the same stable state; the index keeps only these stable states.
#include "lib/huge_vector.h"
#include "lts/transition.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::compose {

using ProductRow = std::span<const std::uint32_t>;

// A composed LTS numbers at most this many states; one more stops the run (`lib::stop_run`).
inline constexpr std::uint64_t max_product_states = 1'000'000'000;

// The next free state id, shared by stable and mid-chain states.
class StateCounter {
  public:
    explicit StateCounter(std::uint64_t next = 0, std::uint64_t limit = max_product_states)
        : next_(next), limit_(limit) {}
    std::uint64_t take() {
        if (next_ >= limit_) [[unlikely]]
            too_many_states();
        return next_++;
    }
    // The first of `count` ids taken at once.
    std::uint64_t take(std::uint64_t count) {
        if (count > limit_ - std::min(next_, limit_)) [[unlikely]]
            too_many_states();
        next_ += count;
        return next_ - count;
    }
    std::uint64_t value() const { return next_; }

  private:
    [[noreturn]] void too_many_states() const;
    std::uint64_t next_;
    std::uint64_t limit_;
};

// The stable states met so far: fixed-width rows in one array, numbered by insertion, each with
// its state id, under an open-addressing index. Rows inserted since a point are the queue of the
// next level.
class ProductIndex {
  public:
    explicit ProductIndex(std::size_t width) : width_(width) {}

    std::size_t width() const { return width_; }
    // Rows held.
    std::size_t size() const { return ids_.size(); }
    ProductRow row(std::size_t r) const { return {rows_.data() + r * width_, width_}; }
    std::uint64_t id(std::size_t r) const { return ids_[r]; }
    // The ids of all rows, in insertion order (ascending, as ids are taken in that order).
    std::span<const std::uint64_t> ids() const { return ids_; }

    // The id of `row`; a row met for the first time is appended with the id `take_id()` gives.
    template <typename TakeId>
    std::pair<std::uint64_t, bool> intern(ProductRow row, TakeId&& take_id) {
        const std::uint64_t h = hash(row);
        std::size_t slot = find_slot(row, h);
        if (slots_.size() != 0 && slots_[slot] != 0)
            return {ids_[(slots_[slot] & row_mask) - 1], false};
        if ((ids_.size() + 1) * 2 > slots_.size()) {
            grow(ids_.size() + 1);
            slot = find_slot(row, h);
        }
        const std::uint64_t id = take_id();
        slots_[slot] = (h & ~row_mask) | (ids_.size() + 1);
        make_room(1);
        rows_.insert(rows_.end(), row.begin(), row.end());
        ids_.push_back(id);
        return {id, true};
    }
    // The id of `row`, if held; `h` is its `hash`. Only reads, so threads may look up at once.
    std::optional<std::uint64_t> find(ProductRow row) const { return find(row, hash(row)); }
    std::optional<std::uint64_t> find(ProductRow row, std::uint64_t h) const;
    static std::uint64_t hash(ProductRow row);
    // Whether the rows of `width` words at `a` and `b` are equal. Rows are a few words wide, so
    // an inline loop beats a call into the library's memcmp, which every look-up that hits makes.
    static bool same_row(const std::uint32_t* a, const std::uint32_t* b, std::size_t width) {
        for (std::size_t k = 0; k < width; ++k)
            if (a[k] != b[k])
                return false;
        return true;
    }
    // Makes room for `count` rows known not to be held, from row `first` on; each is then
    // entered with `set_new_row`. When the table had to grow, `reenter` is set and the rows
    // held before, [0, first), must be entered again with `reenter_rows`. Threads may call
    // both at once for different rows.
    struct NewRows {
        std::size_t first = 0;
        bool reenter = false;
    };
    NewRows add_new_rows(std::size_t count);
    void set_new_row(std::size_t r, ProductRow row, std::uint64_t h, std::uint64_t id);
    void reenter_rows(std::size_t begin, std::size_t end);
    // Starts loading the slot where the search for `row` begins, so that the misses of several
    // rows interned one after another overlap.
    void prefetch(ProductRow row) const {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash(row) & (slots_.size() - 1)]);
    }

    // Bytes held by the rows, ids and index.
    std::size_t bytes() const {
        return rows_.capacity() * sizeof(std::uint32_t) + ids_.capacity() * sizeof(std::uint64_t) +
               slots_.capacity() * sizeof(std::uint64_t);
    }

  private:
    // A slot is 0 when empty, else the row number plus one in the low 32 bits and the top half of
    // the row's hash above, so that most probes that miss end without reading a row.
    static constexpr std::uint64_t row_mask = 0xffffffffu;

    // The slot holding `row`, or the empty slot where the search for it ended.
    std::size_t find_slot(ProductRow row, std::uint64_t h) const;
    // Room for `count` more rows and ids. Growing copies them on the calling thread, so it
    // grows as every huge list does: fourfold, so that it seldom does.
    void make_room(std::size_t count) {
        lib::reserve_huge(rows_, count * width_);
        lib::reserve_huge(ids_, count);
    }
    // Rehashes the rows held into a table with room for `rows` rows.
    void grow(std::size_t rows);
    // An empty table with room for `rows` rows.
    void clear_slots(std::size_t rows);

    std::size_t width_;
    // Unwritten: every new row and id is written where it is entered, and a fresh table comes
    // zeroed from the system, so that pages fault in where they are first used (on the pool,
    // when rows are entered there) and nothing is zeroed twice.
    lib::UnwrittenVector<std::uint32_t> rows_;
    lib::UnwrittenVector<std::uint64_t> ids_;
    lib::UnwrittenVector<std::uint64_t> slots_;
};

// One chain as the inserting operations read it. In a group given as a graph, an entry may go
// on into a node instead of ending: it then stands for its labels followed by each chain of the
// node, in the node's order.
struct ChainView {
    std::span<const lts::LabelId> labels;
    ProductRow target; // unused when `is_marker` or when going on into a node
    bool is_marker = false;
    static constexpr std::uint32_t no_node = 0xffffffffu;
    std::uint32_t node = no_node;
    // A marker chain of a run that never completes: its last label leads back to the state on
    // the way in that lies this many labels before the chain's end (counted over the whole
    // chain as spelt out, from the group's source); 0: it loops where it is.
    std::uint32_t loop = 0;
};

// A group of chains whose moves branch and join again: the group's own entries, then the entries
// of its nodes, node by node. It stands for every chain its entries spell out, in order; the
// states of the composed LTS are shared wherever two chains have the same chains left to run.
struct ChainGraph {
    std::span<const ChainView> entries;
    std::size_t roots = 0;                  // entries [0, roots) are the group's own
    std::span<const std::uint32_t> nodes;   // first entry of each node; one more at the end
};

// Where the id of a chain's target comes from when it is not the index's own `intern`.
class TargetIds {
  public:
    virtual std::uint64_t target_id(ProductRow target) = 0;

  protected:
    ~TargetIds() = default;
};

// Transitions between ids below 2^32, for lists kept only until their ids are mapped.
struct NarrowTransition {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    lts::LabelId label;
};
struct NarrowTransitions {
    std::vector<NarrowTransition> items;
    void push_back(const lts::Transition& t) {
        items.push_back(
            {static_cast<std::uint32_t>(t.source), static_cast<std::uint32_t>(t.target), t.label});
    }
};

// Inserts chains into the LTS being built: the search state it is lent (the index of stable
// states, whose new rows form the next level, or else a source of target ids; the transition
// list and the id counter) and scratch of its own for splitting groups.
template <typename Out> class BasicChainInserter {
  public:
    BasicChainInserter(ProductIndex& index, Out& transitions, StateCounter& counter)
        : index_(&index), transitions_(transitions), counter_(counter) {}
    BasicChainInserter(TargetIds& targets, Out& transitions, StateCounter& counter)
        : targets_(&targets), transitions_(transitions), counter_(counter) {}

    // One chain leaving `source`. A chain without labels adds nothing, its target included.
    void insert_label_chain(std::uint64_t source, const ChainView& chain);
    // One group of chains leaving `source`, sharing common prefixes where allowed.
    void insert_label_chains(std::uint64_t source, std::span<const ChainView> group) {
        path_.assign(1, source);
        insert_group(source, group, 0, 0);
    }
    // The same for a group given as a graph. The LTS is the one the chains it spells out give,
    // one by one, except that a state inside the chains whose chains left to run are those of
    // a state made before (the same positions of the graph) is that state: two ways through a
    // branching that joins again lead on through the same states, and the states grow with the
    // graph, not with its paths. Without nodes it is `insert_label_chains`.
    void insert_label_graph(std::uint64_t source, const ChainGraph& graph);
    // Chains that end in a verdict share their prefixes too: in the product of a group that a
    // folding strategy folds, so that the composite, where the group waits for a leaf outside
    // it, offers every answer the group takes there, whichever way the step then ends.
    void share_verdict_prefixes(bool on) { share_verdicts_ = on; }

  private:
    // The routes below keep `path_`: the states the chain being inserted passed, by how many
    // labels lie behind them (`base` labels behind `source`).
    void insert_chain_at(std::uint64_t source, const ChainView& chain, std::size_t base);
    void insert_group(std::uint64_t source, std::span<const ChainView> group, std::size_t depth,
                      std::size_t base);
    // The state a marker chain's last label leads to, `end` labels after the group's source
    // and `current` the state before that label.
    std::uint64_t marker_end(const ChainView& chain, std::uint64_t current, std::size_t end) const {
        if (chain.loop <= 1)
            return current;
        return path_.at(end - chain.loop);
    }

    // Positions in a graph: an entry and how many of its labels are behind.
    struct Cursor {
        std::uint32_t entry;
        std::uint32_t offset;
        bool operator==(const Cursor&) const = default;
    };
    using Cursors = std::vector<Cursor>;
    void graph_group(std::uint64_t source, const Cursors& group, std::size_t base);
    void graph_single(std::uint64_t source, const Cursors& group, std::size_t base);
    void graph_each(std::uint64_t source, const Cursors& group, std::size_t base);
    // Cursors at the end of an entry that goes on are replaced by the node's entries, repeated
    // positions dropped.
    void normalise(Cursors& cursors);
    std::uint32_t paths(std::uint32_t entry); // chains an entry spells out, at most 2
    bool at_end(const Cursor& c) const {
        return c.offset == graph_.entries[c.entry].labels.size();
    }
    lts::LabelId label_at(const Cursor& c) const {
        return graph_.entries[c.entry].labels[c.offset];
    }
    // The state made for the positions `key`, or nothing; `remember` records a new one.
    std::optional<std::uint64_t> made(const Cursors& key) const;
    void remember(const Cursors& key, std::uint64_t id);
    std::uint64_t target_of(const ChainView& end);

    ProductIndex* index_ = nullptr;
    TargetIds* targets_ = nullptr;
    Out& transitions_;
    StateCounter& counter_;
    // Per depth of the recursion, the chains of the subgroups being inserted (a deque keeps each
    // level in place while deeper ones are added); for the split in progress, the labels that
    // key the subgroups in order of first appearance, each chain's key and each key's start.
    std::deque<std::vector<ChainView>> subgroups_;
    std::vector<lts::LabelId> keys_;
    std::vector<std::uint32_t> key_of_;
    std::vector<std::uint32_t> key_start_;
    // The graph being inserted, its entries' chain counts (0: not yet counted; else 1 + count),
    // whether it holds a marker label, and the states made per set of positions.
    ChainGraph graph_;
    std::vector<std::uint8_t> paths_;
    bool graph_marked_ = false;
    struct CursorsHash {
        std::size_t operator()(const Cursors& c) const;
    };
    std::unordered_map<Cursors, std::uint64_t, CursorsHash> made_;
    std::vector<lts::LabelId> chain_labels_;
    std::vector<std::uint64_t> path_;
    bool share_verdicts_ = false;
};
extern template class BasicChainInserter<lts::Transitions>;
extern template class BasicChainInserter<NarrowTransitions>;
using ChainInserter = BasicChainInserter<lts::Transitions>;

// Whether two labels have the same text (ids of relabelled labels differ from the plain ones).
bool same_label_text(lts::LabelId a, lts::LabelId b);

} // namespace corvane::compose

#pragma once
// The flat product search: a breadth-first search over product states (one stable state per
// leaf) that proceeds level by level. The moves of every state of a level are computed in
// parallel on a worker pool of the search's own; then, in frontier order, their label chains are
// inserted (label_chains.h), which numbers the new stable states of the next level and the
// states inside the chains. Every id is the one a sequential merge in frontier order gives, so
// the LTS does not depend on the worker count or on timing.
//
// With more than one worker, a large chunk of rows is also merged on the pool. Each block
// inserts its own chains, while its moves are computed, with ids of its own for the states it
// makes (mid-chain states and targets the index does not hold). The targets new to the index are
// then told apart, partition by partition of their hashes, into first meetings in frontier order
// and repeats. From the blocks' counts, each block then maps its own ids to those of the
// sequential merge and enters its first meetings into the index; last, it writes its
// transitions at their place in the list. Only sums over the blocks stay on the calling thread.
// The next chunk, when the index holds its rows already, is computed alongside the first two
// passes of that merge and staged alongside the last, so that workers the merge would leave idle
// go on with it.
//
// What a product state can do is asked of a `ProductStep`, the product step of the composer;
// the search itself only reads rows and writes the LTS.
#include "compose/label_chains.h"
#include "lts/label_table.h"
#include "search/search.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvane::compose {

namespace detail {
struct ProductMerge;
}

// The moves of product states as a product step writes them: groups of label chains and the
// "tau" self-loop flag, per state. Flat arrays, reused from level to level.
class ProductMoves {
  public:
    explicit ProductMoves(std::size_t width = 0) : width_(width) {}

    // Starts a new group; chains added before the first call form a group of their own.
    void begin_group();
    // Appends to the current group a chain of `labels` that ends in the product state `target`.
    void add_chain(std::span<const lts::LabelId> labels, ProductRow target);
    // Appends a chain that ends in a verdict: its last label loops on the state it leaves. With
    // `loop`, a run that never completes: its last label leads back to the state `loop` labels
    // before the chain's end.
    void add_marker_chain(std::span<const lts::LabelId> labels, std::uint32_t loop = 0);
    // A group may also be a graph (label_chains.h): after its own entries, each `begin_node`
    // starts the entries of the group's next node (numbered from 0 within the group), and an
    // entry made by `add_link` goes on from its labels into node `node` of the same group.
    void add_link(std::span<const lts::LabelId> labels, std::uint32_t node);
    void begin_node();
    // The state gets a "tau" self-loop after the transitions of its chains.
    void set_tau_loop();

  private:
    friend struct detail::ProductMerge;
    static constexpr std::uint32_t no_target = 0xffffffffu;
    struct Chain {
        std::uint32_t label_begin = 0;
        std::uint32_t label_count = 0;
        std::uint32_t target_begin = no_target;
        std::uint32_t node = ChainView::no_node;
        std::uint32_t loop = 0;
    };
    struct Record {
        std::uint32_t group_begin = 0; // into group_begin_
        std::uint32_t group_end = 0;
        bool tau_loop = false;
    };

    void clear();
    void start_state();
    void end_state();

    std::size_t width_;
    std::vector<lts::LabelId> labels_;
    std::vector<std::uint32_t> targets_;
    std::vector<Chain> chains_;
    std::vector<std::uint32_t> group_begin_; // the first chain of each group; one more at the end
    // Per group, where its nodes begin in `node_begin_`, which holds each node's first entry
    // counted from its group's first chain.
    std::vector<std::uint32_t> group_nodes_;
    std::vector<std::uint32_t> node_begin_;
    std::vector<Record> records_;
    bool open_group_ = false;
};

// What a product state can do: the composer's product step. The search clones it once per worker
// and calls each clone on one thread at a time, so a step may keep scratch of its own.
class ProductStep {
  public:
    virtual ~ProductStep() = default;
    // Workers clone the step at the same time: cloning must only read it.
    virtual std::unique_ptr<ProductStep> clone() const = 0;
    // Writes the moves of `state` into `out`; false when the state cannot be composed, which
    // makes the whole search come back with nothing.
    virtual bool successors(ProductRow state, ProductMoves& out) = 0;
};

struct ProductSearchOptions {
    std::uint64_t workers = 1; // 0 counts as 1
    // Writes the "[compose]" line of the state counts to standard error at the end.
    bool debug = false;
    // More numbered states stop the run (`lib::stop_run`).
    std::uint64_t max_states = max_product_states;
    // With more than one worker, chunks of at least this many rows are also merged on the pool;
    // smaller ones on the calling thread, where a pool pass would cost more than it saves.
    std::size_t pooled_merge_rows = 256;
    // Told, on the calling thread, the first state in numbering order that could not be
    // composed, when the search comes back with nothing.
    std::function<void(std::uint64_t id, ProductRow state)> on_failure;
    // Chains that end in a verdict share their prefixes too
    // (`BasicChainInserter::share_verdict_prefixes`).
    bool share_verdict_prefixes = false;
};

struct ProductLts {
    search::SearchLts lts;
    // The ids of the stable states, ascending.
    std::vector<std::uint64_t> stable_ids;
};

// A call a leaf's provided interface forbids is an illegal action of the system: the leaves'
// "<explicit-illegal>" and "<declarative-illegal>" read "<illegal>", each keeping its own kind
// and class. Every road of the composer writes them so.
class SystemVerdicts {
  public:
    SystemVerdicts();
    lts::LabelId operator()(lts::LabelId label) const {
        if (label == lts::known_label::declarative_illegal)
            return declarative_;
        return label == lts::known_label::explicit_illegal ? explicit_ : label;
    }
    // Every transition of `lts` so.
    void apply(lts::Lts& lts) const;

  private:
    lts::LabelId declarative_;
    lts::LabelId explicit_;
};

// The composed LTS from the product state `initial`, or nothing when some reachable state cannot
// be composed. State 0 is the initial state; its verdicts as `SystemVerdicts` writes them.
std::optional<ProductLts> flat_product_bfs(const ProductStep& step, ProductRow initial,
                                           const ProductSearchOptions& options);

} // namespace corvane::compose

#include "compose/product_search.h"

#include "lib/failure.h"
#include "lib/huge_vector.h"
#include "lib/stderr_sink.h"
#include "lts/label_lists.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace corvane::compose {

void ProductMoves::clear() {
    labels_.clear();
    targets_.clear();
    chains_.clear();
    group_begin_.clear();
    group_nodes_.clear();
    node_begin_.clear();
    records_.clear();
    open_group_ = false;
}

void ProductMoves::start_state() {
    records_.push_back({static_cast<std::uint32_t>(group_begin_.size()), 0, false});
    open_group_ = false;
}

void ProductMoves::end_state() {
    records_.back().group_end = static_cast<std::uint32_t>(group_begin_.size());
}

void ProductMoves::begin_group() {
    group_begin_.push_back(static_cast<std::uint32_t>(chains_.size()));
    group_nodes_.push_back(static_cast<std::uint32_t>(node_begin_.size()));
    open_group_ = true;
}

void ProductMoves::add_link(std::span<const lts::LabelId> labels, std::uint32_t node) {
    if (!open_group_)
        begin_group();
    chains_.push_back({static_cast<std::uint32_t>(labels_.size()),
                       static_cast<std::uint32_t>(labels.size()), no_target, node});
    labels_.insert(labels_.end(), labels.begin(), labels.end());
}

void ProductMoves::begin_node() {
    if (!open_group_)
        begin_group();
    node_begin_.push_back(static_cast<std::uint32_t>(chains_.size()) - group_begin_.back());
}

void ProductMoves::add_chain(std::span<const lts::LabelId> labels, ProductRow target) {
    CRV_ASSERT(target.size() == width_, "a product state of {} leaves where {} were expected",
               target.size(), width_);
    if (!open_group_)
        begin_group();
    chains_.push_back({static_cast<std::uint32_t>(labels_.size()),
                       static_cast<std::uint32_t>(labels.size()),
                       static_cast<std::uint32_t>(targets_.size())});
    labels_.insert(labels_.end(), labels.begin(), labels.end());
    targets_.insert(targets_.end(), target.begin(), target.end());
}

void ProductMoves::add_marker_chain(std::span<const lts::LabelId> labels, std::uint32_t loop) {
    if (!open_group_)
        begin_group();
    chains_.push_back({static_cast<std::uint32_t>(labels_.size()),
                       static_cast<std::uint32_t>(labels.size()), no_target, ChainView::no_node,
                       loop});
    labels_.insert(labels_.end(), labels.begin(), labels.end());
}

void ProductMoves::set_tau_loop() {
    records_.back().tau_loop = true;
}

namespace detail {

namespace {

// Faults the pages of [p, p + bytes) in, on whichever workers of the pool running the caller
// are free.
void fault_in_on_pool(void* p, std::size_t bytes) {
    lib::prefault(p, bytes, [](std::size_t pages, auto&& body) {
        constexpr std::size_t run_pages = 512;
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, pages, run_pages),
            [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
    });
}

} // namespace

// Neighbouring blocks and worker slots are written by different workers at once: each on cache
// lines of its own, so that one worker's appends do not stall another's.
template <typename T> struct alignas(64) OwnLines {
    template <typename... Args>
    explicit OwnLines(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
};

// A block of rows merged on the pool: its chains inserted with ids of its own (`local_id` set),
// in the order the sequential merge would insert them. Targets that the index holds get their
// ids at once; the others are candidates, told apart later into first meetings and repeats.
// Candidates keep copies of their rows, so that the moves they came from can be reused at once
// and later passes read rows packed together rather than spread among the moves.
struct alignas(64) StagedBlock final : TargetIds {
    // Own ids and the ids of the sequential merge are below 2^31 (the merge is staged only when
    // they fit), which leaves the top bit of a 32-bit id to tell own ids apart.
    static constexpr std::uint64_t local_id = std::uint64_t{1} << 31;
    // Marks, among the ids of the sequential merge, those of repeats not yet looked up: the
    // rest is the candidate's index.
    static constexpr std::uint32_t repeat_id = std::uint32_t{1} << 31;
    struct Candidate {
        std::uint64_t hash = 0;
        std::uint32_t take = 0; // its own id, less `local_id`
        // The first meeting of the same row in frontier order: a block and its own id there;
        // the candidate itself when it is the first.
        std::uint32_t first_block = 0;
        std::uint32_t first_take = 0;
    };

    StagedBlock() : inserter(*this, transitions, counter) {}
    StagedBlock(const StagedBlock&) = delete;
    StagedBlock& operator=(const StagedBlock&) = delete;

    void reset(const ProductIndex& held, std::size_t parts) {
        index = &held;
        transitions.items.clear();
        candidates.clear();
        rows.clear();
        counter = StateCounter(local_id, 2 * local_id);
        part_begin.assign(parts + 1, 0);
        repeats.assign(parts, 0);
    }
    std::uint64_t target_id(ProductRow target) override {
        const std::uint64_t h = ProductIndex::hash(target);
        if (const std::optional<std::uint64_t> id = index->find(target, h))
            return *id;
        const std::uint64_t own = counter.take();
        const auto take = static_cast<std::uint32_t>(own - local_id);
        candidates.push_back({h, take, 0, 0});
        rows.insert(rows.end(), target.begin(), target.end());
        ++part_begin[part_of(h, repeats.size()) + 1];
        return own;
    }
    // Sorts the candidates by partition, keeping their order within each: their hashes, own ids
    // and rows are copied in that order too, so that the merge reads each partition's as one
    // stream (the block has just written them, and they are still in this worker's cache).
    void sort_by_part() {
        for (std::size_t p = 1; p < part_begin.size(); ++p)
            part_begin[p] += part_begin[p - 1];
        by_part.resize(candidates.size());
        sorted.resize(candidates.size());
        const std::size_t width = index->width();
        part_rows.resize(rows.size());
        std::vector<std::uint32_t>& next = scratch;
        next.assign(part_begin.begin(), part_begin.end() - 1);
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            const std::uint32_t k = next[part_of(candidates[c].hash, repeats.size())]++;
            by_part[k] = static_cast<std::uint32_t>(c);
            sorted[k] = {candidates[c].hash, candidates[c].take};
            std::copy_n(row(c), width, part_rows.begin() + static_cast<std::ptrdiff_t>(k * width));
        }
    }
    // The row of the candidate `k` in partition order.
    const std::uint32_t* part_row(std::size_t k) const {
        return part_rows.data() + k * index->width();
    }
    std::uint64_t takes() const { return counter.value() - local_id; }
    // The row of candidate `c`.
    const std::uint32_t* row(std::size_t c) const { return rows.data() + c * index->width(); }
    static std::size_t part_of(std::uint64_t h, std::size_t parts) { return (h >> 24) % parts; }

    const ProductIndex* index = nullptr;
    // The candidates' rows, in their order.
    std::vector<std::uint32_t> rows;
    NarrowTransitions transitions;
    StateCounter counter{local_id, 2 * local_id};
    BasicChainInserter<NarrowTransitions> inserter;
    std::vector<Candidate> candidates;
    // The candidates by partition of their hashes: `by_part[part_begin[p]...]`, with their
    // hashes and own ids and their rows in the same order.
    struct Sorted {
        std::uint64_t hash = 0;
        std::uint32_t take = 0;
    };
    std::vector<std::uint32_t> part_begin;
    std::vector<std::uint32_t> by_part;
    std::vector<Sorted> sorted;
    std::vector<std::uint32_t> part_rows;
    std::vector<std::uint32_t> scratch;
    // Repeats found per partition.
    std::vector<std::uint32_t> repeats;
    // Per own id, the id of the sequential merge.
    std::vector<std::uint32_t> ids;
    // The block's first id and first new row, and where its transitions go in the list.
    std::uint64_t first_id = 0;
    std::size_t first_row = 0;
    std::size_t out_begin = 0;
};

// One run of the search.
struct ProductMerge {
    ProductMerge(const ProductStep& base, std::size_t width, const ProductSearchOptions& options)
        : base_(base), width_(width),
          workers_(std::clamp<std::uint64_t>(options.workers, 1, max_workers)),
          debug_(options.debug),
          pooled_merge_rows_(std::max<std::size_t>(options.pooled_merge_rows, 1)),
          max_states_(options.max_states), on_failure_(options.on_failure), index_(width),
          counter_(0, options.max_states), inserter_(index_, transitions_, counter_),
          share_verdicts_(options.share_verdict_prefixes) {
        inserter_.share_verdict_prefixes(share_verdicts_);
    }

    std::optional<ProductLts> run(ProductRow initial);

  private:
    static constexpr std::uint64_t max_workers = 1024;
    // States whose moves are computed before they are merged: enough to share among the
    // workers, few enough that the moves held at once stay small (one worker gains nothing
    // from more, and would hold twice the memory).
    std::size_t chunk_size() const {
        return std::max<std::size_t>(4096, static_cast<std::size_t>(workers_) * 512);
    }

    // The rows of one chunk, cut into blocks, and whether it is merged on the pool (staged).
    struct Chunk {
        std::size_t first = 0;
        std::size_t count = 0;
        std::size_t block_rows = 1;
        std::size_t blocks = 0;
        bool staged = false;
    };
    // The chunk of rows [first, first + count), its buffers made ready.
    Chunk plan(std::size_t first, std::size_t count);
    // Computes the moves of `chunk` into `blocks_`, or stages them; false when some state
    // cannot be composed.
    bool compute(const Chunk& chunk);
    // Computes the moves of one block of rows with the step of slot `slot`, and stages them
    // when the chunk is staged.
    void compute_block(const Chunk& chunk, std::size_t block, std::size_t slot);
    // The moves of one block into `moves` with the step of slot `slot`; false (the row noted)
    // when a state cannot be composed.
    bool step_block(const Chunk& chunk, std::size_t block, std::size_t slot, ProductMoves& moves);
    // Inserts the moves of one block of a staged chunk into its staged block.
    void stage_block(const Chunk& chunk, std::size_t block, std::size_t slot,
                     const ProductMoves& moves, StagedBlock& staged);
    // Makes the pool when it is first needed.
    void ensure_pool();
    // Whether every block of the chunk last computed was composed.
    bool all_composed() const {
        return std::all_of(composed_.begin(), composed_.end(), [](char c) { return c != 0; });
    }
    // Inserts the moves of the computed rows, in row order.
    void merge(const Chunk& chunk);
    // Inserts the moves of `moves`, whose first row is `first`, in row order.
    template <typename Out>
    static void insert_moves(const ProductMoves& moves, std::size_t first,
                             const ProductIndex& index, BasicChainInserter<Out>& inserter,
                             Out& transitions, std::vector<ChainView>& group);
    // The same on the pool, for blocks staged while their moves were computed. With `ahead`,
    // a staged chunk whose rows the index holds already, the passes of the merge also compute
    // its moves (into `blocks_`, beside the first two passes, which write none of its rows) and
    // stage them (beside the last, once the index holds every row of the merged chunk), so that
    // the workers that the merge's passes leave idle go on with the next chunk.
    void pooled_merge(const Chunk& chunk, const Chunk* ahead);
    // Gives the transition list the length `n`, growing it if need be; run on the pool, so
    // that the growth copy and the faults of fresh pages do not stop the calling thread.
    void set_list_length(std::size_t n);
    // Runs `body(k, slot)` for k in [0, n) on the pool, `slot` the worker's slot, each worker
    // taking the next k when done with one, so that tasks given first (the larger ones) start
    // first.
    template <typename Body> void on_pool(std::size_t n, Body&& body);
    ProductStep& step(std::size_t slot) {
        if (!steps_[slot])
            steps_[slot] = base_.clone();
        return *steps_[slot];
    }
    ProductLts finish();
    lts::LabelId system_label(lts::LabelId label) const { return verdicts_(label); }

    const ProductStep& base_;
    std::size_t width_;
    std::uint64_t workers_;
    bool debug_;
    std::size_t pooled_merge_rows_;
    std::uint64_t max_states_;
    std::function<void(std::uint64_t, ProductRow)> on_failure_;
    std::unique_ptr<tbb::task_arena> pool_;

    SystemVerdicts verdicts_;
    ProductIndex index_;
    StateCounter counter_;
    lts::Transitions transitions_;
    ChainInserter inserter_;
    bool share_verdicts_;

    // One clone per worker slot of the pool, and one for the calling thread (the last).
    std::vector<std::unique_ptr<ProductStep>> steps_;
    std::vector<OwnLines<ProductMoves>> blocks_;
    // Per worker slot, the moves of the block being staged: staging reads them at once, so one
    // buffer per worker, kept in its own cache, serves all its blocks.
    std::vector<OwnLines<ProductMoves>> slot_moves_;
    std::vector<char> composed_;
    // Per block that could not be composed, the row that failed.
    std::vector<std::size_t> failed_row_;
    std::vector<ChainView> group_;
    // The length of the transition list before the staged chunk, whose room the list is
    // given, from an estimate, while its moves are computed.
    std::size_t listed_ = 0;
    // The staged blocks of the chunk being merged, and of the one computed ahead.
    std::vector<std::unique_ptr<StagedBlock>> staged_;
    std::vector<std::unique_ptr<StagedBlock>> ahead_staged_;
    // Per worker slot, the chain scratch of staging.
    std::vector<OwnLines<std::vector<ChainView>>> groups_;
    // Per partition of the candidates' hashes, a table of first meetings: each one's hash, so
    // that probes past other rows read the table alone, its block and its place in the block's
    // partition order plus one (0: an empty entry).
    struct FirstMeeting {
        std::uint64_t hash = 0;
        std::uint32_t block = 0;
        std::uint32_t candidate = 0;
    };
    std::vector<std::vector<FirstMeeting>> parts_;
};

bool ProductMerge::step_block(const Chunk& chunk, std::size_t block, std::size_t slot,
                              ProductMoves& moves) {
    moves.clear();
    ProductStep& s = step(slot);
    const std::size_t begin = chunk.first + block * chunk.block_rows;
    const std::size_t end = std::min(chunk.first + chunk.count, begin + chunk.block_rows);
    for (std::size_t r = begin; r < end; ++r) {
        moves.start_state();
        const bool ok = s.successors(index_.row(r), moves);
        moves.end_state();
        if (!ok) {
            composed_[block] = 0;
            failed_row_[block] = r;
            return false;
        }
    }
    composed_[block] = 1;
    return true;
}

void ProductMerge::stage_block(const Chunk& chunk, std::size_t block, std::size_t slot,
                               const ProductMoves& moves, StagedBlock& staged) {
    staged.reset(index_, parts_.size());
    staged.inserter.share_verdict_prefixes(share_verdicts_);
    insert_moves(moves, chunk.first + block * chunk.block_rows, index_, staged.inserter,
                 staged.transitions, groups_[slot].value);
    staged.sort_by_part();
}

void ProductMerge::ensure_pool() {
    if (!pool_) {
        // Memory or a thread that runs out here is the user's news (lib/out_of_memory.h).
        pool_ = std::make_unique<tbb::task_arena>(static_cast<int>(workers_));
        pool_->initialize();
    }
}

void ProductMerge::compute_block(const Chunk& chunk, std::size_t block, std::size_t slot) {
    // A staged block's moves are staged at once, from the worker's own buffer.
    ProductMoves& moves = chunk.staged ? slot_moves_[slot].value : blocks_[block].value;
    if (step_block(chunk, block, slot, moves) && chunk.staged)
        stage_block(chunk, block, slot, moves, *staged_[block]);
}

ProductMerge::Chunk ProductMerge::plan(std::size_t first, std::size_t count) {
    Chunk chunk;
    chunk.first = first;
    chunk.count = count;
    // About four blocks per worker, so that uneven states still share out.
    chunk.block_rows = std::clamp<std::size_t>(count / (workers_ * 4), 1, 64);
    chunk.blocks = (count + chunk.block_rows - 1) / chunk.block_rows;
    // Own ids and staged transitions hold the ids of the sequential merge below their top bits.
    chunk.staged = workers_ > 1 && chunk.blocks > 1 && count >= pooled_merge_rows_ &&
                   max_states_ < StagedBlock::local_id;
    if (chunk.staged) {
        for (auto* set : {&staged_, &ahead_staged_})
            while (set->size() < chunk.blocks)
                set->push_back(std::make_unique<StagedBlock>());
        while (slot_moves_.size() < workers_ + 1)
            slot_moves_.emplace_back(width_);
        groups_.resize(workers_ + 1);
        parts_.resize(std::min<std::size_t>(64, workers_ * 2));
    }
    while (blocks_.size() < chunk.blocks)
        blocks_.emplace_back(width_);
    return chunk;
}

bool ProductMerge::compute(const Chunk& chunk) {
    const std::size_t blocks = chunk.blocks;
    composed_.assign(blocks, 0);
    failed_row_.assign(blocks, 0);
    if (workers_ == 1 || blocks == 1) {
        for (std::size_t b = 0; b < blocks; ++b) {
            compute_block(chunk, b, workers_);
            if (!composed_[b])
                return false;
        }
        return true;
    }
    ensure_pool();
    // A staged chunk's transitions will need about as many per row as the rows before had:
    // the list takes that length alongside the moves (the first task, so that it starts early),
    // where the chunk's merge would otherwise fault its fresh pages in on one thread. Pages
    // faulted in for room the chunk does not use stay resident, so the room is at most the
    // list's length and `max_room` (a few states with many moves must not make a huge guess).
    constexpr std::size_t max_room = std::size_t{1} << 20;
    const std::size_t first = chunk.first, count = chunk.count;
    listed_ = transitions_.size();
    const std::size_t room = chunk.staged && first > 0 ? 1 : 0;
    const std::size_t estimate =
        room ? listed_ + std::min({(listed_ * count + first - 1) / first, listed_, max_room}) : 0;
    on_pool(room + blocks, [&](std::size_t k, std::size_t slot) {
        if (k < room)
            set_list_length(estimate);
        else
            compute_block(chunk, k - room, slot);
    });
    return all_composed();
}

template <typename Out>
void ProductMerge::insert_moves(const ProductMoves& moves, std::size_t first,
                                const ProductIndex& index, BasicChainInserter<Out>& inserter,
                                Out& transitions, std::vector<ChainView>& group) {
    const std::size_t width = index.width();
    std::vector<std::uint32_t> nodes;
    for (const ProductMoves::Chain& chain : moves.chains_)
        if (chain.target_begin != ProductMoves::no_target)
            index.prefetch(std::span(moves.targets_).subspan(chain.target_begin, width));
    std::size_t r = first;
    for (const ProductMoves::Record& record : moves.records_) {
        const std::uint64_t source = index.id(r++);
        for (std::uint32_t g = record.group_begin; g < record.group_end; ++g) {
            const std::uint32_t chain_end = g + 1 < moves.group_begin_.size()
                                                ? moves.group_begin_[g + 1]
                                                : static_cast<std::uint32_t>(moves.chains_.size());
            group.clear();
            for (std::uint32_t c = moves.group_begin_[g]; c < chain_end; ++c) {
                const ProductMoves::Chain& chain = moves.chains_[c];
                const bool ends = chain.node == ChainView::no_node;
                const bool marker = ends && chain.target_begin == ProductMoves::no_target;
                group.push_back(
                    {std::span(moves.labels_).subspan(chain.label_begin, chain.label_count),
                     marker || !ends ? ProductRow()
                                     : std::span(moves.targets_).subspan(chain.target_begin, width),
                     marker, chain.node, chain.loop});
            }
            const std::uint32_t nodes_begin = moves.group_nodes_[g];
            const std::uint32_t nodes_end = g + 1 < moves.group_nodes_.size()
                                                ? moves.group_nodes_[g + 1]
                                                : static_cast<std::uint32_t>(moves.node_begin_.size());
            if (nodes_begin == nodes_end) {
                if (group.size() == 1)
                    inserter.insert_label_chain(source, group[0]);
                else
                    inserter.insert_label_chains(source, group);
                continue;
            }
            nodes.assign(moves.node_begin_.begin() + nodes_begin,
                         moves.node_begin_.begin() + nodes_end);
            nodes.push_back(static_cast<std::uint32_t>(group.size()));
            inserter.insert_label_graph(source, ChainGraph{group, nodes.front(), nodes});
        }
        if (record.tau_loop)
            transitions.push_back({source, source, lts::known_label::tau});
    }
}

template <typename Body> void ProductMerge::on_pool(std::size_t n, Body&& body) {
    std::atomic<std::size_t> next{0};
    // A caller that already runs on a pool hands the work to this one and waits.
    pool_->execute([&] {
        tbb::parallel_for(std::size_t{0}, std::min<std::size_t>(n, workers_), [&](std::size_t) {
            const int slot = tbb::this_task_arena::current_thread_index();
            CRV_ASSERT(slot >= 0 && static_cast<std::uint64_t>(slot) < workers_,
                       "worker slot {} of {}", slot, workers_);
            for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;)
                body(k, static_cast<std::size_t>(slot));
        });
    });
}

void ProductMerge::pooled_merge(const Chunk& chunk, const Chunk* ahead) {
    const std::size_t blocks = chunk.blocks;
    const std::size_t ahead_blocks = ahead ? ahead->blocks : 0;
    if (ahead) {
        composed_.assign(ahead_blocks, 0);
        failed_row_.assign(ahead_blocks, 0);
    }
    const std::size_t parts = parts_.size();
    const std::size_t first_out = listed_;
    std::size_t new_transitions = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        staged_[b]->out_begin = new_transitions;
        new_transitions += staged_[b]->transitions.items.size();
    }
    // The moves of the chunk ahead are computed beside the first two passes, which write no row
    // it reads; about half beside each, the rest of each pass's tasks going first.
    const std::size_t early_steps = (ahead_blocks + 1) / 2;
    // First meetings of each row new to the index, in frontier order, partition by partition;
    // alongside, the list takes its exact length.
    on_pool(1 + parts + early_steps, [&](std::size_t task, std::size_t slot) {
        if (task == 0) {
            set_list_length(first_out + new_transitions);
            return;
        }
        if (task > parts) {
            const std::size_t b = task - 1 - parts;
            step_block(*ahead, b, slot, blocks_[b].value);
            return;
        }
        const std::size_t p = task - 1;
        std::size_t count = 0;
        for (std::size_t b = 0; b < blocks; ++b)
            count += staged_[b]->part_begin[p + 1] - staged_[b]->part_begin[p];
        std::vector<FirstMeeting>& table = parts_[p];
        std::size_t size = 16;
        while (size < count * 2)
            size *= 2;
        table.assign(size, FirstMeeting{});
        const std::size_t mask = size - 1;
        for (std::size_t b = 0; b < blocks; ++b) {
            StagedBlock& block = *staged_[b];
            if (b + 1 < blocks) {
                // The next block's stream, while this one's is read.
                const StagedBlock& after = *staged_[b + 1];
                const std::uint32_t k = after.part_begin[p];
                if (k < after.part_begin[p + 1]) {
                    __builtin_prefetch(&after.sorted[k]);
                    __builtin_prefetch(after.part_row(k));
                }
            }
            for (std::uint32_t k = block.part_begin[p]; k < block.part_begin[p + 1]; ++k) {
                const StagedBlock::Sorted& cand = block.sorted[k];
                const std::uint32_t* row = block.part_row(k);
                StagedBlock::Candidate& out = block.candidates[block.by_part[k]];
                for (std::size_t i = cand.hash & mask;; i = (i + 1) & mask) {
                    FirstMeeting& e = table[i];
                    if (e.candidate == 0) {
                        e = {cand.hash, static_cast<std::uint32_t>(b), k + 1};
                        out.first_block = static_cast<std::uint32_t>(b);
                        out.first_take = cand.take;
                        break;
                    }
                    if (e.hash != cand.hash)
                        continue;
                    const StagedBlock& other = *staged_[e.block];
                    const std::uint32_t f = e.candidate - 1;
                    if (ProductIndex::same_row(other.part_row(f), row, width_)) {
                        out.first_block = e.block;
                        out.first_take = other.sorted[f].take;
                        ++block.repeats[p];
                        break;
                    }
                }
            }
        }
    });
    // Every own id but a repeat's is a new id of the sequential merge, and every first meeting a
    // new row: each block's first id and first row follow from the counts of the blocks before.
    std::uint64_t new_ids = 0;
    std::size_t new_rows = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        StagedBlock& block = *staged_[b];
        std::uint64_t repeats = 0;
        for (const std::uint32_t r : block.repeats)
            repeats += r;
        block.first_id = new_ids;
        block.first_row = new_rows;
        new_ids += block.takes() - repeats;
        new_rows += block.candidates.size() - repeats;
    }
    const std::uint64_t first_id = counter_.take(new_ids);
    const ProductIndex::NewRows added = index_.add_new_rows(new_rows);
    const std::size_t first_row = added.first;
    // The ids of the sequential merge, in its order: first meetings and mid-chain states take
    // the next id, repeats that of their first meeting (met before them). Rows held before
    // re-enter a grown index alongside, in runs of `reentry_rows`.
    constexpr std::size_t reentry_rows = 4096;
    const std::size_t reentries = added.reenter ? (first_row + reentry_rows - 1) / reentry_rows : 0;
    on_pool(reentries + blocks + ahead_blocks - early_steps, [&](std::size_t b, std::size_t slot) {
        if (b < reentries) {
            const std::size_t begin = b * reentry_rows;
            index_.reenter_rows(begin, std::min(first_row, begin + reentry_rows));
            return;
        }
        b -= reentries;
        if (b >= blocks) {
            const std::size_t a = early_steps + b - blocks;
            step_block(*ahead, a, slot, blocks_[a].value);
            return;
        }
        StagedBlock& block = *staged_[b];
        block.ids.resize(block.takes());
        auto id = static_cast<std::uint32_t>(first_id + block.first_id);
        std::size_t row = first_row + block.first_row;
        std::size_t c = 0;
        for (std::uint32_t k = 0; k < block.ids.size(); ++k) {
            if (c < block.candidates.size() && block.candidates[c].take == k) {
                const StagedBlock::Candidate& cand = block.candidates[c++];
                if (cand.first_block != b || cand.first_take != k) {
                    block.ids[k] = StagedBlock::repeat_id | static_cast<std::uint32_t>(c - 1);
                    continue;
                }
                index_.set_new_row(row++, ProductRow(block.row(c - 1), width_), cand.hash, id);
            }
            block.ids[k] = id++;
        }
    });
    // Each block's transitions at their place, in the ids of the sequential merge; the leaves'
    // verdicts as the system's. Alongside, the index whole again, the chunk ahead
    // is staged, unless a state of it cannot be composed.
    const std::size_t stage_blocks = ahead && all_composed() ? ahead_blocks : 0;
    on_pool(blocks + stage_blocks, [&](std::size_t b, std::size_t slot) {
        if (b >= blocks) {
            const std::size_t a = b - blocks;
            stage_block(*ahead, a, slot, blocks_[a].value, *ahead_staged_[a]);
            return;
        }
        StagedBlock& block = *staged_[b];
        for (const StagedBlock::Candidate& cand : block.candidates)
            if (block.ids[cand.take] & StagedBlock::repeat_id)
                block.ids[cand.take] = staged_[cand.first_block]->ids[cand.first_take];
        auto id = [&](std::uint32_t v) -> std::uint64_t {
            return (v & StagedBlock::local_id) ? block.ids[v - StagedBlock::local_id] : v;
        };
        lts::Transition* out = transitions_.data() + first_out + block.out_begin;
        for (const NarrowTransition& t : block.transitions.items)
            *out++ = {id(t.source), id(t.target), system_label(t.label)};
    });
    if (ahead) {
        staged_.swap(ahead_staged_);
        listed_ = transitions_.size();
    }
}

void ProductMerge::set_list_length(std::size_t n) {
    const std::size_t size = transitions_.size();
    if (n <= size) {
        transitions_.resize(n);
        return;
    }
    const std::size_t capacity = transitions_.capacity();
    lib::reserve_huge(transitions_, n - size, fault_in_on_pool);
    // Growing faulted the room in with the copy.
    if (transitions_.capacity() == capacity)
        fault_in_on_pool(transitions_.data() + size, (n - size) * sizeof(lts::Transition));
    transitions_.resize(n);
}

void ProductMerge::merge(const Chunk& chunk) {
    const std::size_t first_out = transitions_.size();
    std::size_t r = chunk.first;
    for (std::size_t b = 0; r < chunk.first + chunk.count; ++b) {
        // At most a transition per label and a "tau" loop per state: room for them first, so
        // that the list grows as `reserve_huge` grows it and not by doubling.
        lib::reserve_huge(transitions_,
                          blocks_[b].value.labels_.size() + blocks_[b].value.records_.size());
        insert_moves(blocks_[b].value, r, index_, inserter_, transitions_, group_);
        r += blocks_[b].value.records_.size();
    }
    for (std::size_t t = first_out; t < transitions_.size(); ++t)
        transitions_[t].label = system_label(transitions_[t].label);
}

std::optional<ProductLts> ProductMerge::run(ProductRow initial) {
    CRV_ASSERT(initial.size() == width_, "an initial product state of {} leaves", initial.size());
    index_.intern(initial, [this] { return counter_.take(); });
    steps_.resize(workers_ + 1);
    auto failed = [&] {
        if (on_failure_) {
            // Blocks before the first failed one were composed whole.
            const auto first = static_cast<std::size_t>(
                std::find(composed_.begin(), composed_.end(), 0) - composed_.begin());
            const std::size_t r = failed_row_[first];
            on_failure_(index_.id(r), index_.row(r));
        }
        return std::nullopt;
    };
    // States are expanded in the order they were numbered, which is breadth first: the moves of
    // a state depend on its row alone, so computing a level in chunks gives the same LTS as
    // computing it whole, whichever rows the index held when a chunk was cut.
    Chunk chunk = plan(0, std::min(chunk_size(), index_.size()));
    bool computed = false; // the chunk's moves computed and staged ahead
    while (chunk.count > 0) {
        if (!computed && !compute(chunk))
            return failed();
        const std::size_t after = chunk.first + chunk.count;
        computed = false;
        if (chunk.staged) {
            // The rows the index holds past this chunk go ahead, up to a chunk's worth, unless
            // they are few: a short chunk costs as many passes as a whole one, so cutting the
            // next one after the merge, when the level has grown, then costs fewer per row.
            const std::size_t held = index_.size() - after;
            const Chunk ahead =
                held >= chunk_size() / 4 ? plan(after, std::min(held, chunk_size())) : Chunk{};
            pooled_merge(chunk, ahead.staged ? &ahead : nullptr);
            if (ahead.staged) {
                if (!all_composed())
                    return failed();
                chunk = ahead;
                computed = true;
                continue;
            }
        } else {
            merge(chunk);
        }
        chunk = plan(after, std::min(chunk_size(), index_.size() - after));
    }
    return finish();
}

ProductLts ProductMerge::finish() {
    ProductLts out;
    out.stable_ids.assign(index_.ids().begin(), index_.ids().end());
    out.lts.transitions = std::move(transitions_);
    out.lts.initial = 0;
    out.lts.num_states = counter_.value();
    out.lts.stopped_early = false;
    if (debug_)
        lib::print_stderr("[compose] stable(BFS-frontier)={} total(incl mid-chain)={} "
                          "transitions={}\n",
                          out.stable_ids.size(), out.lts.num_states, out.lts.transitions.size());
    return out;
}

} // namespace detail

SystemVerdicts::SystemVerdicts()
    : declarative_(lts::relabel(lts::known_label::declarative_illegal, lts::text::illegal)),
      explicit_(lts::relabel(lts::known_label::explicit_illegal, lts::text::illegal)) {}

void SystemVerdicts::apply(lts::Lts& lts) const {
    for (lts::Transition& t : lts.transitions)
        t.label = (*this)(t.label);
}

std::optional<ProductLts> flat_product_bfs(const ProductStep& step, ProductRow initial,
                                           const ProductSearchOptions& options) {
    detail::ProductMerge run(step, initial.size(), options);
    return run.run(initial);
}

} // namespace corvane::compose

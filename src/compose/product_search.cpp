#include "compose/product_search.h"

#include "lib/failure.h"
#include "lts/label_lists.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdio>

namespace corvane::compose {

void ProductMoves::clear() {
    labels_.clear();
    targets_.clear();
    chains_.clear();
    group_begin_.clear();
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
    open_group_ = true;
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

void ProductMoves::add_marker_chain(std::span<const lts::LabelId> labels) {
    if (!open_group_)
        begin_group();
    chains_.push_back({static_cast<std::uint32_t>(labels_.size()),
                       static_cast<std::uint32_t>(labels.size()), no_target});
    labels_.insert(labels_.end(), labels.begin(), labels.end());
}

void ProductMoves::set_tau_loop() {
    records_.back().tau_loop = true;
}

namespace detail {

// One run of the search.
struct ProductMerge {
    ProductMerge(const ProductStep& base, std::size_t width, const ProductSearchOptions& options)
        : base_(base), width_(width),
          workers_(std::clamp<std::uint64_t>(options.workers, 1, max_workers)), debug_(options.debug),
          on_failure_(options.on_failure), index_(width), counter_(0, options.max_states),
          inserter_(index_, transitions_, counter_) {
    }

    std::optional<ProductLts> run(ProductRow initial);

  private:
    static constexpr std::uint64_t max_workers = 1024;
    // States whose moves are computed before they are merged: enough to share among the
    // workers, few enough that the moves held at once stay small.
    std::size_t chunk_size() const {
        return std::max<std::size_t>(8192, static_cast<std::size_t>(workers_) * 512);
    }

    // Computes the moves of rows [first, first + count) into `blocks_`; false when some state
    // cannot be composed.
    bool compute(std::size_t first, std::size_t count);
    // Computes the moves of one block of rows with the step of slot `slot`.
    void compute_block(std::size_t block, std::size_t slot);
    // Inserts the moves of the computed rows, in row order.
    void merge(std::size_t first, std::size_t count);
    ProductStep& step(std::size_t slot) {
        if (!steps_[slot])
            steps_[slot] = base_.clone();
        return *steps_[slot];
    }
    ProductLts finish();

    const ProductStep& base_;
    std::size_t width_;
    std::uint64_t workers_;
    bool debug_;
    std::function<void(std::uint64_t, ProductRow)> on_failure_;
    std::unique_ptr<tbb::task_arena> pool_;

    ProductIndex index_;
    StateCounter counter_;
    lts::Transitions transitions_;
    ChainInserter inserter_;

    // One clone per worker slot of the pool, and one for the calling thread (the last).
    std::vector<std::unique_ptr<ProductStep>> steps_;
    // The rows of the chunk being computed, block by block.
    std::size_t first_row_ = 0;
    std::size_t row_count_ = 0;
    std::size_t block_rows_ = 1;
    std::vector<ProductMoves> blocks_;
    std::vector<char> composed_;
    // Per block that could not be composed, the row that failed.
    std::vector<std::size_t> failed_row_;
    std::vector<ChainView> group_;
};

void ProductMerge::compute_block(std::size_t block, std::size_t slot) {
    ProductMoves& moves = blocks_[block];
    moves.clear();
    ProductStep& s = step(slot);
    const std::size_t begin = first_row_ + block * block_rows_;
    const std::size_t end = std::min(first_row_ + row_count_, begin + block_rows_);
    for (std::size_t r = begin; r < end; ++r) {
        moves.start_state();
        const bool ok = s.successors(index_.row(r), moves);
        moves.end_state();
        if (!ok) {
            composed_[block] = 0;
            failed_row_[block] = r;
            return;
        }
    }
    composed_[block] = 1;
}

bool ProductMerge::compute(std::size_t first, std::size_t count) {
    first_row_ = first;
    row_count_ = count;
    // About four blocks per worker, so that uneven states still share out.
    block_rows_ = std::clamp<std::size_t>(count / (workers_ * 4), 1, 64);
    const std::size_t blocks = (count + block_rows_ - 1) / block_rows_;
    while (blocks_.size() < blocks)
        blocks_.emplace_back(width_);
    composed_.assign(blocks, 0);
    failed_row_.assign(blocks, 0);
    if (workers_ == 1 || blocks == 1) {
        for (std::size_t b = 0; b < blocks; ++b) {
            compute_block(b, workers_);
            if (!composed_[b])
                return false;
        }
        return true;
    }
    if (!pool_) {
        pool_ = std::make_unique<tbb::task_arena>(static_cast<int>(workers_));
        try {
            pool_->initialize();
        } catch (const std::exception& e) {
            lib::internal_error("Failed to create thread pool: {}", e.what());
        }
    }
    // A caller that already runs on a pool hands the work to this one and waits.
    pool_->execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              const int slot = tbb::this_task_arena::current_thread_index();
                              CRV_ASSERT(slot >= 0 && static_cast<std::uint64_t>(slot) < workers_,
                                         "worker slot {} of {}", slot, workers_);
                              for (std::size_t b = r.begin(); b != r.end(); ++b)
                                  compute_block(b, static_cast<std::size_t>(slot));
                          });
    });
    return std::all_of(composed_.begin(), composed_.end(), [](char c) { return c != 0; });
}

void ProductMerge::merge(std::size_t first, std::size_t count) {
    std::size_t r = first;
    for (std::size_t b = 0; r < first + count; ++b) {
        const ProductMoves& moves = blocks_[b];
        for (const ProductMoves::Chain& chain : moves.chains_)
            if (chain.target_begin != ProductMoves::no_target)
                index_.prefetch(std::span(moves.targets_).subspan(chain.target_begin, width_));
        for (const ProductMoves::Record& record : moves.records_) {
            const std::uint64_t source = index_.id(r++);
            for (std::uint32_t g = record.group_begin; g < record.group_end; ++g) {
                const std::uint32_t chain_end = g + 1 < moves.group_begin_.size()
                                                    ? moves.group_begin_[g + 1]
                                                    : static_cast<std::uint32_t>(moves.chains_.size());
                group_.clear();
                for (std::uint32_t c = moves.group_begin_[g]; c < chain_end; ++c) {
                    const ProductMoves::Chain& chain = moves.chains_[c];
                    const bool marker = chain.target_begin == ProductMoves::no_target;
                    group_.push_back(
                        {std::span(moves.labels_).subspan(chain.label_begin, chain.label_count),
                         marker ? ProductRow()
                                : std::span(moves.targets_).subspan(chain.target_begin, width_),
                         marker});
                }
                if (group_.size() == 1)
                    inserter_.insert_label_chain(source, group_[0]);
                else
                    inserter_.insert_label_chains(source, group_);
            }
            if (record.tau_loop)
                transitions_.push_back({source, source, lts::known_label::tau});
        }
    }
}

std::optional<ProductLts> ProductMerge::run(ProductRow initial) {
    CRV_ASSERT(initial.size() == width_, "an initial product state of {} leaves", initial.size());
    index_.intern(initial, [this] { return counter_.take(); });
    steps_.resize(workers_ + 1);
    // States are expanded in the order they were numbered, which is breadth first: the moves of
    // a state depend on its row alone, so computing a level in chunks gives the same LTS as
    // computing it whole.
    for (std::size_t next = 0; next < index_.size();) {
        const std::size_t count = std::min(chunk_size(), index_.size() - next);
        if (!compute(next, count)) {
            if (on_failure_) {
                // Blocks before the first failed one were composed whole.
                const auto first = static_cast<std::size_t>(
                    std::find(composed_.begin(), composed_.end(), 0) - composed_.begin());
                const std::size_t r = failed_row_[first];
                on_failure_(index_.id(r), index_.row(r));
            }
            return std::nullopt;
        }
        merge(next, count);
        next += count;
    }
    return finish();
}

ProductLts ProductMerge::finish() {
    // The leaves' "<declarative-illegal>" is an illegal action of the system, read as before.
    const lts::LabelId illegal =
        lts::relabel(lts::known_label::declarative_illegal, lts::text::illegal);
    for (lts::Transition& t : transitions_)
        if (t.label == lts::known_label::declarative_illegal)
            t.label = illegal;
    ProductLts out;
    out.stable_ids = index_.ids();
    out.lts.transitions = std::move(transitions_);
    out.lts.initial = 0;
    out.lts.num_states = counter_.value();
    out.lts.stopped_early = false;
    if (debug_)
        std::fputs(fmt::format("[compose] stable(BFS-frontier)={} total(incl mid-chain)={} "
                               "transitions={}\n",
                               out.stable_ids.size(), out.lts.num_states,
                               out.lts.transitions.size())
                       .c_str(),
                   stderr);
    return out;
}

} // namespace detail

std::optional<ProductLts> flat_product_bfs(const ProductStep& step, ProductRow initial,
                                           const ProductSearchOptions& options) {
    detail::ProductMerge run(step, initial.size(), options);
    return run.run(initial);
}

} // namespace corvane::compose

/*
 * Computes strong or branching bisimulation blocks by repeated splitting: states stay together
 * only while their signatures, sets of (label, target block) pairs, are equal. refine_partition
 * makes the start blocks dense, collapses inert tau cycles in branching mode, runs a Refiner and
 * renumbers its blocks. A Refiner round signs the dirty states, gives equal signatures a common
 * class, splits the blocks that hold dirty states and derives the next dirty set from the states
 * that changed block. These steps must run in that order, since each reads what the one before
 * left in shared members.
 */
#include "ltskit/refine.h"

#include "lib/failure.h"
#include "ltskit/detail/collapse.h"
#include "ltskit/detail/graph_builder.h"
#include "ltskit/detail/hash.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

namespace corvane::ltskit {

// The last lambda accepts a transition only when both ends are below num_states; with 3 states, 2
// -> 3 is refused. Callers can therefore pass an unfiltered list.
CompactGraph build_compact_graph(std::span<const IdTransition> transitions,
                                 std::uint64_t num_states) {
    return detail::build_rows(
        num_states, transitions.size(), [&](std::size_t i) { return transitions[i].source; },
        [&](std::size_t i) { return transitions[i].label; },
        [&](std::size_t i) { return transitions[i].target; },
        [&](std::size_t i) {
            return transitions[i].source < num_states && transitions[i].target < num_states;
        });
}

namespace {

// Marks a free table slot, an unset pool, a missing class and the clean part of a split, so no
// real id may reach this value.
constexpr std::uint32_t none = UINT32_MAX;
// States per signature task; rounds with fewer dirty states per level run inline.
constexpr std::size_t chunk_states = 4096;

// A signature pair: label id in the high half, target block in the low half, so that sorting
// the words sorts by label, then block.
inline std::uint64_t pair_word(std::uint32_t label, std::uint32_t block) {
    // Label 2 into block 5 gives 0x0000000200000005.
    return (std::uint64_t{label} << 32) | block;
}

// Where a signature's sorted, duplicate-free pair words live: a task's pool of this round, or
// the pool of per-block signatures (`block_pool`).
struct SigLoc {
    std::uint32_t offset = 0;
    std::uint32_t pool = none;
    std::uint32_t length = 0;

    bool same_place(const SigLoc& o) const {
        return pool == o.pool && offset == o.offset && length == o.length;
    }
};
constexpr std::uint32_t block_pool = none - 1;

std::uint64_t hash_words(const std::uint64_t* words, std::uint32_t length) {
    std::uint64_t h = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        h = detail::hash_word(h, words[i]);
    return detail::hash_word(h, length);
}

// Signature refinement that only revisits what may have changed.
//
// Invariant at the start of a round: every state that is not dirty has, under the current
// partition, exactly the signature stored for its block; so a block splits into the clean states
// (with the dirty ones whose new signature equals the stored one) and one part per other new
// signature. The largest part keeps the block's id, the others are "moved". A state's signature
// can only change when a state it depends on moved: its successors, and in branching mode the
// states it reaches by inert tau steps and itself (its inert steps may have become visible).
// Signatures of dirty states are built bottom-up: a state's signature is its own non-inert pairs
// joined with the signatures of its inert tau successors (their stored block signature when
// clean), which are lower in `level`.
class Refiner {
  public:
    // A given tau switches branching mode on. The graph and the data behind `level` are only
    // referred to, so both must outlive run(). Start block ids must be below num_start_blocks, as
    // they index the counters directly. `level` needs one entry per state in branching mode and is
    // not read otherwise.
    Refiner(const CompactGraph& graph, std::span<const std::uint32_t> start_block,
            std::uint32_t num_start_blocks, std::optional<std::uint32_t> tau,
            std::span<const std::uint32_t> level)
        : g_(graph), n_(graph.num_states()), branching_(tau.has_value()), tau_(tau.value_or(0)),
          level_(level) {
        build_predecessors();
        init_partition(start_block, num_start_blocks);
    }

    // Round 1 treats every state as dirty, as no block has a stored signature yet. The loop ends
    // after a round that moves no state, since nothing then becomes dirty. The result is moved out
    // of blk_, so run() works once per object.
    detail::BigVector<std::uint32_t> run() {
        stamp_.assign(n_, 0);
        round_ = 1;
        dirty_.resize(n_);
        for (std::uint32_t s = 0; s < n_; ++s) {
            dirty_[s] = s;
            stamp_[s] = round_;
        }
        sort_dirty();
        nsig_.assign(n_, SigLoc{});
        cls_.assign(n_, none);
        while (!dirty_.empty()) {
            compute_signatures();
            intern_signatures();
            split_blocks();
            next_dirty();
        }
        return std::move(blk_);
    }

  private:
    struct Task {
        detail::BigVector<std::uint64_t> pool;
        detail::BigVector<std::uint64_t> scratch;
        detail::BigVector<SigLoc> sources;
    };

    // Builds the reverse edges in two passes: count the steps into each target one slot up, sum
    // the counts into row starts, then fill through a cursor per row. Counts of 3, 0, 2 give
    // starts 0, 3, 3 and the end 5. Tau steps between different states also get rows of their own,
    // for next_dirty.
    void build_predecessors() {
        pred_off_.assign(std::size_t{n_} + 1, 0);
        if (branching_)
            tau_pred_off_.assign(std::size_t{n_} + 1, 0);
        for (std::uint32_t s = 0; s < n_; ++s)
            for (const Step& step : g_.steps_of(s)) {
                ++pred_off_[step.target + 1];
                if (branching_ && step.label == tau_ && step.target != s)
                    ++tau_pred_off_[step.target + 1];
            }
        for (std::uint32_t s = 0; s < n_; ++s) {
            pred_off_[s + 1] += pred_off_[s];
            if (branching_)
                tau_pred_off_[s + 1] += tau_pred_off_[s];
        }
        preds_.resize(pred_off_[n_]);
        detail::BigVector<std::uint32_t> fill(pred_off_.begin(), pred_off_.end() - 1);
        detail::BigVector<std::uint32_t> tau_fill;
        if (branching_) {
            tau_preds_.resize(tau_pred_off_[n_]);
            tau_fill.assign(tau_pred_off_.begin(), tau_pred_off_.end() - 1);
        }
        for (std::uint32_t s = 0; s < n_; ++s)
            for (const Step& step : g_.steps_of(s)) {
                // A state with many steps into one target needs to be marked only once.
                const std::uint32_t t = step.target;
                // Steps are visited source by source, so a repeat from `s` can only be the row's
                // last entry. The first test keeps an empty row from looking at its neighbour's
                // slot.
                if (fill[t] == pred_off_[t] || preds_[fill[t] - 1] != s)
                    preds_[fill[t]++] = s;
                // Repeats may stay here, as next_dirty marks a state once however often it is
                // listed.
                if (branching_ && step.label == tau_ && t != s)
                    tau_preds_[tau_fill[t]++] = s;
            }
        // Rows may have shrunk by the duplicates: compact them.
        std::uint32_t out = 0;
        // `out` never passes `begin`, so copying forward in place overwrites nothing still to be
        // read. If rows start at 0 and 3 and the first kept one entry, the second moves to start
        // at 1.
        for (std::uint32_t t = 0; t < n_; ++t) {
            const std::uint32_t begin = pred_off_[t];
            pred_off_[t] = out;
            for (std::uint32_t i = begin; i < fill[t]; ++i)
                preds_[out++] = preds_[i];
        }
        pred_off_[n_] = out;
        preds_.resize(out);
    }

    // Counting sort of the states by block. bend_ begins as a copy of the block starts and serves
    // as the fill cursor, so it ends up holding the block ends. Blocks 1, 0, 1 for states 0, 1, 2
    // give elems_ 1, 0, 2 with ranges 0 to 1 and 1 to 3, ends excluded.
    void init_partition(std::span<const std::uint32_t> start_block, std::uint32_t blocks) {
        blk_.assign(start_block.begin(), start_block.end());
        bfirst_.assign(blocks + 1, 0);
        for (std::uint32_t s = 0; s < n_; ++s)
            ++bfirst_[blk_[s] + 1];
        for (std::uint32_t b = 0; b < blocks; ++b)
            bfirst_[b + 1] += bfirst_[b];
        bend_.assign(bfirst_.begin(), bfirst_.end() - 1);
        bfirst_.pop_back();
        elems_.resize(n_);
        pos_.resize(n_);
        for (std::uint32_t s = 0; s < n_; ++s) {
            pos_[s] = bend_[blk_[s]]++;
            elems_[pos_[s]] = s;
        }
        bmarked_.assign(blocks, 0);
        bsig_.assign(blocks, SigLoc{});
    }

    // The per-block vectors grow together so that one id indexes them all. Appending can move
    // bsig_, so no reference into it may be held across this call.
    std::uint32_t new_block(std::uint32_t first, std::uint32_t end, SigLoc sig) {
        const auto id = static_cast<std::uint32_t>(bfirst_.size());
        CRV_ASSERT(id < none - 1, "too many blocks");
        bfirst_.push_back(first);
        bend_.push_back(end);
        bmarked_.push_back(0);
        bsig_.push_back(sig);
        return id;
    }

    const std::uint64_t* words(const SigLoc& loc) const {
        return (loc.pool == block_pool ? bpool_.data() : tasks_[loc.pool].pool.data()) + loc.offset;
    }

    bool is_dirty(std::uint32_t s) const { return stamp_[s] == round_; }

    // Branching mode sorts by level, then by state: state 9 at level 0 comes before state 7 at
    // level 1. compute_signatures relies on levels being ascending and equal ones adjacent. The
    // low half of each key gives the state back.
    void sort_dirty() {
        if (!branching_) {
            std::sort(dirty_.begin(), dirty_.end());
            return;
        }
        keys_.resize(dirty_.size());
        for (std::size_t i = 0; i < dirty_.size(); ++i)
            keys_[i] = (std::uint64_t{level_[dirty_[i]]} << 32) | dirty_[i];
        std::sort(keys_.begin(), keys_.end());
        for (std::size_t i = 0; i < dirty_.size(); ++i)
            dirty_[i] = static_cast<std::uint32_t>(keys_[i]);
    }

    // ---- signatures of the dirty states, into slots indexed by state

    void compute_signatures() {
        for (Task& t : tasks_)
            t.pool.clear();
        std::size_t used_tasks = 1; // task 0 takes every level too small to share out
        std::size_t begin = 0;
        while (begin < dirty_.size()) {
            std::size_t end = dirty_.size();
            // A level is finished before the next one starts, because states above it read its
            // signatures. Strong mode has no inert steps, so all dirty states form one batch.
            if (branching_) {
                const std::uint32_t level = level_[dirty_[begin]];
                end = begin + 1;
                while (end < dirty_.size() && level_[dirty_[end]] == level)
                    ++end;
            }
            const std::size_t count = end - begin;
            // Work is shared out from two full chunks on: 8191 states run inline, while 10000 make
            // two chunks of 5000.
            const std::size_t chunks = count / chunk_states;
            if (chunks < 2) {
                ensure_tasks(1);
                for (std::size_t i = begin; i < end; ++i)
                    nsig_[dirty_[i]] = signature_of(dirty_[i], 0);
            } else {
                const std::size_t first_task = used_tasks;
                used_tasks += chunks;
                // Growing tasks_ can move the pools, so it must happen before the parallel loop.
                // Each chunk gets a task number not yet used in this round, so it appends to a
                // pool that no other thread touches; pools of lower levels are only read.
                ensure_tasks(used_tasks);
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                                  [&](const tbb::blocked_range<std::size_t>& r) {
                                      for (std::size_t c = r.begin(); c != r.end(); ++c) {
                                          const std::size_t lo = begin + c * count / chunks;
                                          const std::size_t hi = begin + (c + 1) * count / chunks;
                                          const auto task =
                                              static_cast<std::uint32_t>(first_task + c);
                                          for (std::size_t i = lo; i < hi; ++i)
                                              nsig_[dirty_[i]] = signature_of(dirty_[i], task);
                                      }
                                  });
            }
            begin = end;
        }
    }

    void ensure_tasks(std::size_t count) {
        if (tasks_.size() < count)
            tasks_.resize(count);
    }

    // Returns where the signature of `s` lies, which may be a place shared with another state.
    // Dirty inert successors must have their entry in nsig_ already, which the order by level
    // ensures.
    SigLoc signature_of(std::uint32_t s, std::uint32_t task_id) {
        Task& task = tasks_[task_id];
        detail::BigVector<std::uint64_t>& scratch = task.scratch;
        detail::BigVector<SigLoc>& sources = task.sources;
        scratch.clear();
        sources.clear();
        const std::uint32_t own = blk_[s];
        bool inherits_block_signature = false;
        auto add_source = [&](const SigLoc& loc) {
            for (const SigLoc& seen : sources)
                if (seen.same_place(loc))
                    return;
            sources.push_back(loc);
        };
        for (const Step& step : g_.steps_of(s)) {
            const std::uint32_t target_block = blk_[step.target];
            if (branching_ && step.label == tau_ && target_block == own) {
                // A tau step to itself adds nothing to the signature, and nsig_[s] is not computed
                // yet.
                if (step.target == s)
                    continue;
                if (is_dirty(step.target))
                    add_source(nsig_[step.target]);
                else
                    inherits_block_signature = true;
            } else {
                scratch.push_back(pair_word(step.label, target_block));
            }
        }
        // Clean inert successors share the stored signature of the block, so adding it once covers
        // them. In round 1 no state is clean, so an unset bsig_ is never read here.
        if (inherits_block_signature)
            add_source(bsig_[own]);
        // Only inert steps into one signature: share it (long tau chains stay linear).
        if (scratch.empty() && sources.size() == 1)
            return sources.front();
        for (const SigLoc& src : sources) {
            const std::uint64_t* w = words(src);
            scratch.insert(scratch.end(), w, w + src.length);
        }
        // Sorted words without duplicates make equal sets equal byte for byte, which the memcmp in
        // `equal` depends on.
        std::sort(scratch.begin(), scratch.end());
        scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
        CRV_ASSERT(scratch.size() < none, "signature too long");
        CRV_ASSERT(task.pool.size() + scratch.size() < none, "signature pool too large");
        SigLoc loc;
        loc.pool = task_id;
        loc.offset = static_cast<std::uint32_t>(task.pool.size());
        loc.length = static_cast<std::uint32_t>(scratch.size());
        task.pool.insert(task.pool.end(), scratch.begin(), scratch.end());
        return loc;
    }

    // ---- classes of equal signatures (hashed into a flat table, reset every round)

    bool equal(const SigLoc& a, const SigLoc& b) const {
        return a.length == b.length &&
               (a.same_place(b) ||
                std::memcmp(words(a), words(b), sizeof(std::uint64_t) * a.length) == 0);
    }

    // Probes linearly from the hash's slot to a match or a free slot. It ends because
    // intern_signatures makes the table at least twice as large as the number of dirty states, and
    // each of them adds at most one class. With `insert` false an unknown signature gives `none`.
    std::uint32_t find_class(const SigLoc& loc, bool insert) {
        const std::uint64_t hash = hash_words(words(loc), loc.length);
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = detail::slot_of(hash, table_bits_);; i = (i + 1) & mask) {
            const std::uint32_t c = table_[i];
            if (c == none) {
                if (!insert)
                    return none;
                table_[i] = static_cast<std::uint32_t>(classes_.size());
                classes_.push_back(loc);
                class_hash_.push_back(hash);
                return table_[i];
            }
            if (class_hash_[c] == hash && equal(classes_[c], loc))
                return c;
        }
    }

    // Numbers the classes from 0 in the order of dirty_, so equal signatures get the same number.
    // 100 dirty states ask for 108 entries and get 256 slots.
    void intern_signatures() {
        table_bits_ = detail::table_bits_for(dirty_.size() + 8);
        table_.assign(std::size_t{1} << table_bits_, none);
        classes_.clear();
        class_hash_.clear();
        for (std::uint32_t s : dirty_)
            cls_[s] = find_class(nsig_[s], true);
    }

    // ---- splitting

    void move_to_marked(std::uint32_t s) {
        // Swaps `s` with the first unmarked state of its block, so the marked states form a
        // prefix. A second call in the same round would count `s` twice.
        const std::uint32_t b = blk_[s];
        const std::uint32_t target = bfirst_[b] + bmarked_[b]++;
        const std::uint32_t other = elems_[target];
        elems_[pos_[s]] = other;
        pos_[other] = pos_[s];
        elems_[target] = s;
        pos_[s] = target;
    }

    SigLoc store(const SigLoc& loc) {
        // These words count as live once per block that refers to them, even when they already lie
        // in bpool_ and are shared.
        bpool_live_ += loc.length;
        if (loc.pool == block_pool)
            return loc;
        CRV_ASSERT(bpool_.size() + loc.length < none, "signature pool too large");
        SigLoc out = loc;
        out.pool = block_pool;
        out.offset = static_cast<std::uint32_t>(bpool_.size());
        const std::uint64_t* w = words(loc);
        bpool_.insert(bpool_.end(), w, w + loc.length);
        return out;
    }

    void set_block_signature(std::uint32_t b, const SigLoc& loc) {
        bpool_live_ -= bsig_[b].length;
        bsig_[b] = store(loc);
    }

    void split_blocks() {
        touched_.clear();
        // All dirty states are marked before the first split, because split_block needs the full
        // count and changes blk_. A count of zero means the block is met for the first time, so it
        // enters touched_ once.
        for (std::uint32_t s : dirty_) {
            if (bmarked_[blk_[s]] == 0)
                touched_.push_back(blk_[s]);
            move_to_marked(s);
        }
        for (std::uint32_t b : touched_)
            split_block(b);
        // Compaction waits until all blocks are split, since nsig_ and classes_ may hold offsets
        // into bpool_ that it would invalidate. With 1000 live words and 10 blocks it starts above
        // 6106 words.
        if (bpool_.size() > 2 * bpool_live_ + bsig_.size() + 4096)
            compact_block_pool();
    }

    // Groups the marked states of `b` by class and treats the unmarked ones as one clean part.
    // When a single part covers the block nothing moves, and at most the stored signature is
    // replaced.
    void split_block(std::uint32_t b) {
        const std::uint32_t first = bfirst_[b];
        const std::uint32_t marked_end = first + bmarked_[b];
        const std::uint32_t end = bend_[b];
        bmarked_[b] = 0;
        const std::uint32_t clean_class =
            bsig_[b].pool == none ? none : find_class(bsig_[b], false);

        // Marked states by class, those equal to the stored signature last so that they join
        // the clean states at the end of the block.
        keys_.clear();
        for (std::uint32_t i = first; i < marked_end; ++i) {
            const std::uint32_t s = elems_[i];
            const std::uint32_t key = cls_[s] == clean_class ? none : cls_[s];
            keys_.push_back((std::uint64_t{key} << 32) | s);
        }
        // Sorting puts states of one class side by side, with the key `none` last as the largest
        // value, so each part becomes a contiguous range of elems_.
        std::sort(keys_.begin(), keys_.end());
        parts_.clear();
        std::uint32_t clean_begin = end;
        for (std::uint32_t i = 0; i < keys_.size(); ++i) {
            const auto s = static_cast<std::uint32_t>(keys_[i]);
            const auto key = static_cast<std::uint32_t>(keys_[i] >> 32);
            elems_[first + i] = s;
            pos_[s] = first + i;
            if (key == none) {
                clean_begin = std::min(clean_begin, first + i);
            } else if (parts_.empty() || parts_.back().cls != key) {
                parts_.push_back({first + i, first + i + 1, key});
            } else {
                parts_.back().end = first + i + 1;
            }
        }
        // No marked state matched the stored signature, so the clean part is just the unmarked
        // rest. In a block from 10 to 20 with three marked states it starts at 13, or at 12 had
        // one of them matched.
        if (clean_begin == end)
            clean_begin = marked_end;
        const bool has_clean = clean_begin < end;
        if (parts_.size() + (has_clean ? 1 : 0) == 1) {
            if (!has_clean) // every state re-signed alike: the block keeps its states
                set_block_signature(b, classes_[parts_.front().cls]);
            return;
        }
        // A copy is needed: new_block can move bsig_, and the largest part may overwrite bsig_[b]
        // before the clean part is stored under another id.
        const SigLoc clean_sig = bsig_[b];
        if (has_clean)
            parts_.push_back({clean_begin, end, none});
        std::size_t largest = 0;
        // On equal sizes the earlier part wins. Any other part holds at most half of the block, so
        // a state changes block at most log2(n) times.
        for (std::size_t p = 1; p < parts_.size(); ++p)
            if (parts_[p].end - parts_[p].begin > parts_[largest].end - parts_[largest].begin)
                largest = p;
        for (std::size_t p = 0; p < parts_.size(); ++p) {
            const Part part = parts_[p];
            const SigLoc& sig = part.cls == none ? clean_sig : classes_[part.cls];
            if (p == largest) {
                bfirst_[b] = part.begin;
                bend_[b] = part.end;
                if (part.cls != none)
                    set_block_signature(b, sig);
                continue;
            }
            const std::uint32_t id = new_block(part.begin, part.end, SigLoc{});
            bsig_[id] = store(sig);
            // Only these states are recorded as moved: pairs that point to the part keeping the id
            // `b` stay right as they are.
            for (std::uint32_t i = part.begin; i < part.end; ++i) {
                blk_[elems_[i]] = id;
                moved_.push_back(elems_[i]);
            }
        }
    }

    // Places shared by several blocks are copied once per block, just as bpool_live_ counted them,
    // so the reserved size fits exactly.
    void compact_block_pool() {
        detail::BigVector<std::uint64_t> pool;
        pool.reserve(bpool_live_);
        for (SigLoc& loc : bsig_) {
            if (loc.pool != block_pool)
                continue;
            const std::uint64_t* w = bpool_.data() + loc.offset;
            loc.offset = static_cast<std::uint32_t>(pool.size());
            pool.insert(pool.end(), w, w + loc.length);
        }
        bpool_ = std::move(pool);
        bpool_live_ = bpool_.size();
    }

    // ---- what the moves make dirty for the next round

    void next_dirty() {
        // Raising the round makes all older stamps stale, so every state starts clean without a
        // pass over stamp_.
        ++round_;
        dirty_.clear();
        auto mark = [&](std::uint32_t s) {
            if (stamp_[s] != round_) {
                stamp_[s] = round_;
                dirty_.push_back(s);
            }
        };
        for (std::uint32_t t : moved_) {
            if (branching_)
                mark(t);
            for (std::uint32_t i = pred_off_[t]; i < pred_off_[t + 1]; ++i)
                mark(preds_[i]);
        }
        moved_.clear();
        if (branching_) {
            // Everything that reaches a dirty state by inert tau steps inherits its change.
            for (std::size_t i = 0; i < dirty_.size(); ++i) {
                // dirty_ grows while it is walked, so the loop goes by index and also visits
                // states marked here. blk_ already holds the new blocks, so only steps that are
                // still inert pass the change on.
                const std::uint32_t x = dirty_[i];
                for (std::uint32_t j = tau_pred_off_[x]; j < tau_pred_off_[x + 1]; ++j)
                    if (blk_[tau_preds_[j]] == blk_[x])
                        mark(tau_preds_[j]);
            }
        }
        sort_dirty();
    }

    // A range of elems_, end excluded, whose states share one signature; `cls` is `none` for the
    // part that has the stored one.
    struct Part {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t cls;
    };

    const CompactGraph& g_;
    const std::uint32_t n_;
    const bool branching_;
    const std::uint32_t tau_;
    const std::span<const std::uint32_t> level_;

    detail::BigVector<std::uint32_t> pred_off_, preds_, tau_pred_off_, tau_preds_;

    // Partition: blocks are ranges of `elems_`.
    detail::BigVector<std::uint32_t> blk_, elems_, pos_;
    // Block `b` holds elems_ from bfirst_[b] up to but not including bend_[b], and the first
    // bmarked_[b] of them are marked. pos_ is the inverse of elems_, so both must change together.
    detail::BigVector<std::uint32_t> bfirst_, bend_, bmarked_;
    detail::BigVector<SigLoc> bsig_;
    detail::BigVector<std::uint64_t> bpool_;
    std::uint64_t bpool_live_ = 0;

    // Rounds.
    std::uint32_t round_ = 0;
    // stamp_ holds the last round in which a state was dirty; entries of cls_ and nsig_ are
    // current only for states dirty in this round.
    detail::BigVector<std::uint32_t> stamp_, dirty_, cls_, touched_, moved_;
    detail::BigVector<SigLoc> nsig_;
    detail::BigVector<Task> tasks_;
    detail::BigVector<SigLoc> classes_;
    detail::BigVector<std::uint64_t> class_hash_;
    detail::BigVector<std::uint32_t> table_;
    unsigned table_bits_ = 0;
    detail::BigVector<std::uint64_t> keys_;
    detail::BigVector<Part> parts_;
};

// Dense start blocks in order of first appearance.
std::uint32_t dense_start_blocks(std::span<const std::uint64_t> start, std::uint32_t n,
                                 detail::BigVector<std::uint32_t>& out) {
    out.assign(n, 0);
    // An empty span means no start partition, so all states share block 0.
    if (start.empty())
        return n == 0 ? 0 : 1;
    detail::U64IndexMap ids(64);
    std::uint32_t count = 0;
    for (std::uint32_t s = 0; s < n; ++s) {
        // The next free number is offered, and a known value returns its old one: 7, 3, 7 becomes
        // 0, 1, 0 with a count of 2.
        const auto [id, inserted] = ids.try_emplace(start[s], count);
        count += inserted ? 1 : 0;
        out[s] = id;
    }
    return count;
}

} // namespace

Refinement refine_partition(const CompactGraph& graph, std::span<const std::uint64_t> start,
                            Equivalence equivalence, std::optional<std::uint32_t> tau) {
    const std::uint32_t n = graph.num_states();
    CRV_ASSERT(start.empty() || start.size() == n, "start partition has {} entries for {} states",
               start.size(), n);
    Refinement out;
    if (n == 0)
        return out;
    detail::BigVector<std::uint32_t> start_block;
    const std::uint32_t start_blocks = dense_start_blocks(start, n, start_block);

    detail::BigVector<std::uint32_t> node_block;
    detail::BigVector<std::uint32_t> node_of;
    // Without a tau label no step can be inert, so branching falls back to strong refinement of
    // the graph as given.
    if (equivalence == Equivalence::branching && tau) {
        // The Refiner needs inert tau steps without cycles, or no order by level could exist. Its
        // blocks then belong to collapsed nodes, and node_of leads from a state to its node.
        detail::CollapsedGraph collapsed =
            detail::collapse_inert_tau_cycles(graph, start_block, *tau);
        node_block =
            Refiner(collapsed.graph, collapsed.start_block, start_blocks, tau, collapsed.level)
                .run();
        node_of = std::move(collapsed.node_of);
    } else {
        node_block = Refiner(graph, start_block, start_blocks, std::nullopt, {}).run();
    }

    // Canonical numbering: blocks in order of their smallest state.
    detail::BigVector<std::uint32_t> canonical(node_block.size() + start_blocks, none);
    out.block_of.resize(n);
    for (std::uint32_t s = 0; s < n; ++s) {
        const std::uint32_t b = node_block[node_of.empty() ? s : node_of[s]];
        if (b >= canonical.size())
            canonical.resize(std::size_t{b} + 1, none);
        // The first state met in a block is its smallest, so numbers given out here follow the
        // canonical order: blocks 2, 0, 2, 1 become 0, 1, 0, 2.
        if (canonical[b] == none)
            canonical[b] = out.num_blocks++;
        out.block_of[s] = canonical[b];
    }
    return out;
}

} // namespace corvane::ltskit

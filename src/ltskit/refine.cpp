#include "ltskit/refine.h"

#include "lib/failure.h"
#include "ltskit/detail/collapse.h"
#include "ltskit/detail/hash.h"
#include "ltskit/detail/release.h"
#include "ltskit/detail/sort_keys.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace corvane::ltskit {

namespace {

constexpr std::uint32_t none = UINT32_MAX;
// States per signature task; rounds with fewer dirty states run inline.
constexpr std::size_t chunk_states = 4096;

// A signature pair as one word, label * stride + block with a stride above every block id, so
// that sorting the words sorts by label, then block. Words of 32 bits when every label and block
// fit (half the memory of the signatures, which in branching mode can outgrow all else), else of
// 64 with a stride of 2^32.
template <class Word> Word pair_word(std::uint32_t label, std::uint32_t block, std::uint64_t stride) {
    return static_cast<Word>(label * stride + block);
}

// Pool numbers of a signature place: none yet, or the pool of per-block signatures.
constexpr std::uint32_t no_pool = (std::uint32_t{1} << 31) - 1;
constexpr std::uint32_t block_pool = no_pool - 1;

// Where a signature's sorted pair words (duplicate-free unless counting) live as bytes (encoded
// in branching mode), with a hash of its words: a task's pool of the round of parity
// `generation`, or the pool of per-block signatures (`block_pool`). Sixteen bytes, as there is one
// per state: the hash is 32 bits, and the rare runs of equal hashes with different words are told
// apart by the bytes.
struct SigLoc {
    std::uint32_t hash = 0;
    std::uint32_t length = 0; // in bytes
    std::uint32_t offset = 0;
    std::uint32_t pool : 31 = no_pool;
    std::uint32_t generation : 1 = 0;

    bool same_place(const SigLoc& o) const {
        return pool == o.pool && generation == o.generation && offset == o.offset &&
               length == o.length;
    }
};
static_assert(sizeof(SigLoc) == 16);

template <class Word> std::uint32_t hash_words(const Word* words, std::uint32_t length) {
    std::uint64_t h = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        h = detail::hash_word(h, words[i]);
    // The multiply mixes best into the high half.
    return static_cast<std::uint32_t>(detail::hash_word(h, length) >> 32);
}

// A signature as stored in branching mode: its sorted words as the gaps between neighbours (the
// first word from zero), seven bits a byte, low bits first, the high bit set on every byte but a
// gap's last. Pairs of one label differ in their blocks only, so most gaps take a byte or two
// where a word takes four or eight: in branching mode, whose inherited signatures are long while
// blocks are few, the signatures of a round are the largest thing the refinement holds. The
// encoding is canonical, so equal signatures have equal bytes.
template <class Word>
void encode_words(const Word* words, std::size_t length, lib::PooledVector<std::uint8_t>& out) {
    out.resize(length * (sizeof(Word) == 8 ? 10 : 5));
    std::uint8_t* p = out.data();
    Word previous = 0;
    for (std::size_t i = 0; i < length; ++i) {
        Word gap = words[i] - previous;
        previous = words[i];
        while (gap >= 0x80) {
            *p++ = static_cast<std::uint8_t>(gap | 0x80);
            gap >>= 7;
        }
        *p++ = static_cast<std::uint8_t>(gap);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

// The gap that begins at `bytes`, which is moved past it.
template <class Word> Word read_gap(const std::uint8_t*& bytes) {
    Word gap = 0;
    unsigned shift = 0;
    std::uint8_t b;
    do {
        b = *bytes++;
        gap |= static_cast<Word>(b & 0x7f) << shift;
        shift += 7;
    } while (b & 0x80);
    return gap;
}

template <class Word>
void decode_words(const std::uint8_t* bytes, std::uint32_t length, lib::PooledVector<Word>& out) {
    out.resize(length); // at least one byte a word
    const std::uint8_t* end = bytes + length;
    Word* w = out.data();
    Word previous = 0;
    while (bytes != end) {
        previous += read_gap<Word>(bytes);
        *w++ = previous;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
}

// Whether every word of the sorted `small` occurs in the encoded `bytes`, decoding only as far as
// the last of them: the common inherited signature holds the few own pairs of its heir early.
template <class Word>
bool encoded_includes(const std::uint8_t* bytes, std::uint32_t length, const Word* small,
                      std::size_t small_length) {
    const std::uint8_t* end = bytes + length;
    Word word = 0;
    bool started = false;
    for (std::size_t i = 0; i < small_length; ++i) {
        while (!started || word < small[i]) {
            if (bytes == end)
                return false;
            word += read_gap<Word>(bytes);
            started = true;
        }
        if (word != small[i])
            return false;
    }
    return true;
}

// The encoded signatures of one task in one round, in chunks that are never moved: a round's
// signatures can outgrow everything else the refinement holds, and a single growing list would
// hold them twice while it doubles. A place is a chunk number and an offset inside it; chunks
// double up to a huge page, and a signature longer than that gets a chunk of its own.
class SignaturePool {
  public:
    static constexpr unsigned offset_bits = 21; // a huge page of bytes
    static constexpr std::uint32_t chunk_bytes = std::uint32_t{1} << offset_bits;

    const std::uint8_t* at(std::uint32_t place) const {
        return chunks_[place >> offset_bits].data() + (place & (chunk_bytes - 1));
    }

    // The place of a copy of `bytes`. An offset stays below `chunk_bytes`, even that of an empty
    // signature after a full chunk.
    std::uint32_t append(const std::uint8_t* bytes, std::uint32_t length) {
        if (chunks_.empty() || chunks_.back().size() + length > chunks_.back().capacity() ||
            chunks_.back().size() >= chunk_bytes) {
            const std::size_t last = chunks_.empty() ? 0 : chunks_.back().capacity();
            const std::size_t room = std::max<std::size_t>(
                std::min<std::size_t>(std::max<std::size_t>(2 * last, 16384), chunk_bytes), length);
            CRV_ASSERT(chunks_.size() < (std::size_t{1} << (32 - offset_bits)),
                       "signature pool too large");
            chunks_.emplace_back().reserve(room);
        }
        lib::PooledVector<std::uint8_t>& chunk = chunks_.back();
        const auto place =
            static_cast<std::uint32_t>(((chunks_.size() - 1) << offset_bits) | chunk.size());
        chunk.insert(chunk.end(), bytes, bytes + length);
        return place;
    }

    // The bytes its chunks hold.
    std::size_t bytes_held() const {
        std::size_t bytes = 0;
        for (const lib::PooledVector<std::uint8_t>& chunk : chunks_)
            bytes += chunk.capacity();
        return bytes;
    }

    // Empties the pool; the first chunk stays for the next round.
    void clear() {
        if (chunks_.size() > 1)
            chunks_.resize(1);
        if (!chunks_.empty())
            chunks_.front().clear();
    }

  private:
    std::vector<lib::PooledVector<std::uint8_t>> chunks_;
};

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
// clean), which have lower node ids and lower levels. When the joined signature is one of the
// inherited ones, it is shared instead of copied, which keeps long inert paths linear.
// `Word` holds one pair: `stride` is above every block id, and every label * stride + block
// fits.
template <class Word> class Refiner {
  public:
    // Branching with a tau id, else strong; `counting` keeps repeated pairs in signatures.
    Refiner(const CompactGraph& graph, std::span<const std::uint32_t> start_block,
            std::uint32_t num_start_blocks, std::optional<std::uint32_t> tau,
            std::span<const std::uint32_t> level, std::uint64_t stride, bool counting = false)
        : g_(graph), n_(graph.num_states()), branching_(tau.has_value()), tau_(tau.value_or(0)),
          counting_(counting), level_(level), stride_(stride),
          parallel_(tbb::this_task_arena::max_concurrency() > 1) {
        build_predecessors();
        init_partition(start_block, num_start_blocks);
    }

    lib::PooledVector<std::uint32_t> run() {
        stamp_.assign(n_, 0);
        round_ = 1;
        dirty_.resize(n_);
        for (std::uint32_t s = 0; s < n_; ++s) {
            dirty_[s] = s;
            stamp_[s] = round_;
        }
        nsig_.assign(n_, SigLoc{});
        nkey_.assign(n_, 0);
        // Upper bounds, reserved once: growth would copy and touch fresh memory every round.
        bfirst_.reserve(n_);
        bend_.reserve(n_);
        bmarked_.reserve(n_);
        bsig_.reserve(n_);
        keys_.reserve(n_);
        moved_.reserve(n_);
        touched_.reserve(n_);
        while (!dirty_.empty()) {
            compute_signatures();
            split_blocks();
            next_dirty();
        }
        return std::move(blk_);
    }

  private:
    struct Task {
        SignaturePool pool;
        lib::PooledVector<Word> scratch;
        lib::PooledVector<Word> merged;
        lib::PooledVector<Word> big;   // the largest inherited signature, decoded
        lib::PooledVector<Word> other; // another one
        lib::PooledVector<std::uint8_t> encoded;
        lib::PooledVector<SigLoc> sources;
    };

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
        lib::PooledVector<std::uint32_t> fill(pred_off_.begin(), pred_off_.end() - 1);
        lib::PooledVector<std::uint32_t> tau_fill;
        if (branching_) {
            tau_preds_.resize(tau_pred_off_[n_]);
            tau_fill.assign(tau_pred_off_.begin(), tau_pred_off_.end() - 1);
        }
        for (std::uint32_t s = 0; s < n_; ++s)
            for (const Step& step : g_.steps_of(s)) {
                // A state with many steps into one target needs to be marked only once.
                const std::uint32_t t = step.target;
                if (fill[t] == pred_off_[t] || preds_[fill[t] - 1] != s)
                    preds_[fill[t]++] = s;
                if (branching_ && step.label == tau_ && t != s)
                    tau_preds_[tau_fill[t]++] = s;
            }
        // Rows may have shrunk by the duplicates: compact them.
        std::uint32_t out = 0;
        for (std::uint32_t t = 0; t < n_; ++t) {
            const std::uint32_t begin = pred_off_[t];
            pred_off_[t] = out;
            for (std::uint32_t i = begin; i < fill[t]; ++i)
                preds_[out++] = preds_[i];
        }
        pred_off_[n_] = out;
        preds_.resize(out);
    }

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

    std::uint32_t new_block(std::uint32_t first, std::uint32_t end) {
        const auto id = static_cast<std::uint32_t>(bfirst_.size());
        CRV_ASSERT(id < none - 1, "too many blocks");
        bfirst_.push_back(first);
        bend_.push_back(end);
        bmarked_.push_back(0);
        bsig_.push_back(SigLoc{});
        return id;
    }

    const std::uint8_t* bytes(const SigLoc& loc) const {
        return loc.pool == block_pool ? bpool_.data() + loc.offset
                                      : tasks_[loc.generation][loc.pool].pool.at(loc.offset);
    }

    bool same_signature(const SigLoc& a, const SigLoc& b) const {
        return a.hash == b.hash && a.length == b.length &&
               (a.length == 0 || a.same_place(b) || std::memcmp(bytes(a), bytes(b), a.length) == 0);
    }

    bool is_dirty(std::uint32_t s) const { return stamp_[s] == round_; }

    // ---- signatures of the dirty states, into slots indexed by state

    // The pools of this round (emptied when the previous round retired them).
    std::vector<Task>& round_tasks() { return tasks_[round_ & 1]; }

    void compute_signatures() {
        for (Task& t : round_tasks())
            t.pool.clear();
        if (round_tasks().empty())
            round_tasks().resize(1);
        if (!parallel_ || dirty_.size() < 2 * chunk_states) {
            // Ascending node ids: inert successors come first.
            order_dirty_by_id();
            for (const std::uint32_t s : dirty_)
                set_signature(s, signature_of(s, 0));
            return;
        }
        if (branching_)
            order_dirty_by_level();
        std::size_t used_tasks = 1; // task 0 takes every level too small to share out
        for (std::size_t begin = 0; begin < dirty_.size();) {
            std::size_t end = dirty_.size();
            if (branching_) {
                const std::uint32_t level = level_[dirty_[begin]];
                end = begin + 1;
                while (end < dirty_.size() && level_[dirty_[end]] == level)
                    ++end;
            }
            const std::size_t count = end - begin;
            const std::size_t chunks = count / chunk_states;
            if (chunks < 2) {
                for (std::size_t i = begin; i < end; ++i)
                    set_signature(dirty_[i], signature_of(dirty_[i], 0));
            } else {
                const std::size_t first_task = used_tasks;
                used_tasks += chunks;
                CRV_ASSERT(used_tasks < block_pool, "too many signature tasks");
                if (round_tasks().size() < used_tasks)
                    round_tasks().resize(used_tasks);
                tbb::parallel_for(
                    tbb::blocked_range<std::size_t>(0, chunks, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t c = r.begin(); c != r.end(); ++c) {
                            const std::size_t lo = begin + c * count / chunks;
                            const std::size_t hi = begin + (c + 1) * count / chunks;
                            const auto task = static_cast<std::uint32_t>(first_task + c);
                            for (std::size_t i = lo; i < hi; ++i)
                                set_signature(dirty_[i], signature_of(dirty_[i], task));
                        }
                    });
            }
            begin = end;
        }
    }

    // The signature of dirty state `s`, and its grouping key: `clean_key` when it equals the
    // signature stored for its block, else its hash (kept below `clean_key`).
    void set_signature(std::uint32_t s, const SigLoc& sig) {
        nsig_[s] = sig;
        const SigLoc& stored = bsig_[blk_[s]];
        nkey_[s] = stored.pool != no_pool && same_signature(sig, stored)
                       ? clean_key
                       : std::min(sig.hash, clean_key - 1);
    }

    void order_dirty_by_id() {
        if (dirty_.size() * 16 < n_) {
            std::sort(dirty_.begin(), dirty_.end());
            return;
        }
        // Most states are dirty: one pass over the marks is cheaper than sorting.
        dirty_.clear();
        for (std::uint32_t s = 0; s < n_; ++s)
            if (stamp_[s] == round_)
                dirty_.push_back(s);
    }

    void order_dirty_by_level() {
        level_keys_.resize(dirty_.size());
        for (std::size_t i = 0; i < dirty_.size(); ++i)
            level_keys_[i] = (std::uint64_t{level_[dirty_[i]]} << 32) | dirty_[i];
        detail::sort_keys(level_keys_, 0, level_keys_.size());
        for (std::size_t i = 0; i < dirty_.size(); ++i)
            dirty_[i] = static_cast<std::uint32_t>(level_keys_[i]);
    }

    SigLoc signature_of(std::uint32_t s, std::uint32_t task_id) {
        Task& task = round_tasks()[task_id];
        lib::PooledVector<Word>& scratch = task.scratch;
        lib::PooledVector<SigLoc>& sources = task.sources;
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
                if (is_dirty(step.target))
                    add_source(nsig_[step.target]);
                else
                    inherits_block_signature = true;
            } else {
                scratch.push_back(pair_word<Word>(step.label, target_block, stride_));
            }
        }
        if (inherits_block_signature)
            add_source(bsig_[own]);
        if (scratch.size() > 1) {
            std::sort(scratch.begin(), scratch.end());
            if (!counting_)
                scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
        }
        if (!sources.empty()) {
            // Share the largest inherited signature when it holds everything else.
            const SigLoc* largest = &sources.front();
            for (const SigLoc& src : sources)
                if (src.length > largest->length)
                    largest = &src;
            lib::PooledVector<Word>& big = task.big;
            lib::PooledVector<Word>& other = task.other;
            const std::uint8_t* big_bytes = bytes(*largest);
            bool covered =
                encoded_includes(big_bytes, largest->length, scratch.data(), scratch.size());
            for (const SigLoc& src : sources) {
                if (!covered)
                    break;
                if (&src == largest)
                    continue;
                decode_words(bytes(src), src.length, other);
                covered = encoded_includes(big_bytes, largest->length, other.data(), other.size());
            }
            if (covered)
                return *largest;
            decode_words(big_bytes, largest->length, big);
            // Every list is sorted and duplicate-free: merging is linear where sorting the
            // concatenation would not be, and inherited lists can be long.
            auto merge = [&](const lib::PooledVector<Word>& w) {
                task.merged.clear();
                std::set_union(scratch.begin(), scratch.end(), w.begin(), w.end(),
                               std::back_inserter(task.merged));
                scratch.swap(task.merged);
            };
            merge(big);
            for (const SigLoc& src : sources)
                if (&src != largest) {
                    decode_words(bytes(src), src.length, other);
                    merge(other);
                }
        }
        SigLoc loc;
        loc.pool = task_id & no_pool; // below `block_pool`: asserted where tasks are made
        loc.generation = round_ & 1;
        loc.hash = hash_words(scratch.data(), static_cast<std::uint32_t>(scratch.size()));
        if (branching_) {
            encode_words(scratch.data(), scratch.size(), task.encoded);
            loc.length = static_cast<std::uint32_t>(task.encoded.size());
            loc.offset = task.pool.append(task.encoded.data(), loc.length);
        } else {
            // Nothing inherits, so a signature is as long as its state's steps: kept as words.
            loc.length = static_cast<std::uint32_t>(scratch.size() * sizeof(Word));
            loc.offset =
                task.pool.append(reinterpret_cast<const std::uint8_t*>(scratch.data()), loc.length);
        }
        return loc;
    }

    // ---- splitting

    void move_to_marked(std::uint32_t s) {
        const std::uint32_t b = blk_[s];
        const std::uint32_t target = bfirst_[b] + bmarked_[b]++;
        const std::uint32_t other = elems_[target];
        elems_[pos_[s]] = other;
        pos_[other] = pos_[s];
        elems_[target] = s;
        pos_[s] = target;
    }

    // A block's signature stays where it was computed until the round ends; `retire_generation`
    // then copies the ones still in use out of the round's pools.
    void set_block_signature(std::uint32_t b, const SigLoc& loc) {
        if (bsig_[b].pool == block_pool)
            bpool_live_ -= bsig_[b].length;
        bsig_[b] = loc;
        if (loc.pool == block_pool)
            bpool_live_ += loc.length;
        else
            fresh_[loc.generation].push_back(b);
    }

    // Once the next round's dirty states are known: the block signatures that live in the pools
    // of `generation` (the round just done) move to the block pool, and those pools are emptied,
    // so that the words of one round at a time are held (a round's words can be most of the
    // refinement's memory). A block whose states are all dirty keeps no signature: nothing is
    // compared with it and nothing inherits it.
    void retire_generation(std::uint8_t generation) {
        for (const std::uint32_t s : dirty_)
            ++bmarked_[blk_[s]];
        for (const std::uint32_t b : fresh_[generation]) {
            SigLoc& loc = bsig_[b];
            if (loc.pool == block_pool || loc.pool == no_pool || loc.generation != generation)
                continue;
            if (bmarked_[b] == bend_[b] - bfirst_[b]) {
                loc = SigLoc{};
                continue;
            }
            CRV_ASSERT(bpool_.size() + loc.length < none, "signature pool too large");
            const std::uint8_t* w = bytes(loc);
            const auto offset = static_cast<std::uint32_t>(bpool_.size());
            bpool_.insert(bpool_.end(), w, w + loc.length);
            loc.pool = block_pool;
            loc.offset = offset;
            bpool_live_ += loc.length;
        }
        fresh_[generation].clear();
        for (const std::uint32_t s : dirty_)
            bmarked_[blk_[s]] = 0;
        std::size_t freed = 0;
        for (Task& t : tasks_[generation]) {
            freed += t.pool.bytes_held();
            t.pool.clear();
        }
        // A round's words can be the largest thing the refinement ever holds (in branching mode
        // the second round, whose inherited signatures are long while blocks are few); the pool
        // would keep them resident under the block tables that later rounds fill.
        if (freed >= detail::large_release_bytes)
            detail::release_pooled_memory();
    }

    void split_blocks() {
        touched_.clear();
        for (std::uint32_t s : dirty_) {
            if (bmarked_[blk_[s]] == 0)
                touched_.push_back(blk_[s]);
            move_to_marked(s);
        }
        for (std::uint32_t b : touched_)
            split_block(b);
        if (bpool_.size() > 2 * bpool_live_ + bsig_.size() + 4096)
            compact_block_pool();
    }

    static constexpr std::uint32_t clean_key = UINT32_MAX;

    // A marked state under its grouping key: the key in the high half, the state in the low.
    static std::uint32_t key_hash(std::uint64_t keyed) {
        return static_cast<std::uint32_t>(keyed >> 32);
    }
    static std::uint32_t key_state(std::uint64_t keyed) {
        return static_cast<std::uint32_t>(keyed);
    }
    // Sorts one run of equal hashes by signature when the hash hides different signatures.
    void separate_collisions(std::size_t from, std::size_t to) {
        const SigLoc& first = nsig_[key_state(keys_[from])];
        bool all_equal = true;
        for (std::size_t i = from + 1; i < to && all_equal; ++i)
            all_equal = same_signature(first, nsig_[key_state(keys_[i])]);
        if (all_equal)
            return;
        std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(from),
                  keys_.begin() + static_cast<std::ptrdiff_t>(to),
                  [&](std::uint64_t a, std::uint64_t b) {
                      const SigLoc& x = nsig_[key_state(a)];
                      const SigLoc& y = nsig_[key_state(b)];
                      const auto c = std::lexicographical_compare_three_way(
                          bytes(x), bytes(x) + x.length, bytes(y), bytes(y) + y.length);
                      return c != 0 ? c < 0 : key_state(a) < key_state(b);
                  });
    }

    void split_block(std::uint32_t b) {
        const std::uint32_t first = bfirst_[b];
        const std::uint32_t marked_end = first + bmarked_[b];
        const std::uint32_t end = bend_[b];
        bmarked_[b] = 0;
        const SigLoc clean_sig = bsig_[b];

        // Marked states by signature hash; those equal to the stored signature last, so that
        // they join the clean states at the end of the block.
        keys_.clear();
        for (std::uint32_t i = first; i < marked_end; ++i)
            keys_.push_back((std::uint64_t{nkey_[elems_[i]]} << 32) | elems_[i]);
        detail::sort_keys(keys_, 0, keys_.size());
        parts_.clear();
        std::uint32_t clean_begin = marked_end;
        for (std::size_t i = 0; i < keys_.size();) {
            if (key_hash(keys_[i]) == clean_key) {
                clean_begin = first + static_cast<std::uint32_t>(i);
                break;
            }
            std::size_t j = i + 1;
            while (j < keys_.size() && key_hash(keys_[j]) == key_hash(keys_[i]))
                ++j;
            if (j - i > 1)
                separate_collisions(i, j);
            for (std::size_t k = i; k < j; ++k) {
                const auto pos = first + static_cast<std::uint32_t>(k);
                if (k == i ||
                    !same_signature(nsig_[key_state(keys_[k])], nsig_[key_state(keys_[k - 1])]))
                    parts_.push_back({pos, pos + 1, nsig_[key_state(keys_[k])]});
                else
                    parts_.back().end = pos + 1;
            }
            i = j;
        }
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            elems_[first + i] = key_state(keys_[i]);
            pos_[key_state(keys_[i])] = first + static_cast<std::uint32_t>(i);
        }
        const bool has_clean = clean_begin < end;
        if (parts_.size() + (has_clean ? 1 : 0) == 1) {
            if (!has_clean) // every state re-signed alike: the block keeps its states
                set_block_signature(b, parts_.front().sig);
            return;
        }
        if (has_clean)
            parts_.push_back({clean_begin, end, clean_sig});
        std::size_t largest = 0;
        for (std::size_t p = 1; p < parts_.size(); ++p)
            if (parts_[p].end - parts_[p].begin > parts_[largest].end - parts_[largest].begin)
                largest = p;
        for (std::size_t p = 0; p < parts_.size(); ++p) {
            const Part part = parts_[p];
            if (p == largest) {
                bfirst_[b] = part.begin;
                bend_[b] = part.end;
                if (!(has_clean && p + 1 == parts_.size()))
                    set_block_signature(b, part.sig);
                continue;
            }
            const std::uint32_t id = new_block(part.begin, part.end);
            set_block_signature(id, part.sig);
            for (std::uint32_t i = part.begin; i < part.end; ++i) {
                blk_[elems_[i]] = id;
                moved_.push_back(elems_[i]);
            }
        }
    }

    void compact_block_pool() {
        lib::PooledVector<std::uint8_t> pool;
        pool.reserve(bpool_live_);
        for (SigLoc& loc : bsig_) {
            if (loc.pool != block_pool)
                continue;
            const std::uint8_t* w = bpool_.data() + loc.offset;
            loc.offset = static_cast<std::uint32_t>(pool.size());
            pool.insert(pool.end(), w, w + loc.length);
        }
        bpool_ = std::move(pool);
        bpool_live_ = bpool_.size();
    }

    // ---- what the moves make dirty for the next round

    void next_dirty() {
        const auto done = static_cast<std::uint8_t>(round_ & 1);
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
                const std::uint32_t x = dirty_[i];
                for (std::uint32_t j = tau_pred_off_[x]; j < tau_pred_off_[x + 1]; ++j)
                    if (blk_[tau_preds_[j]] == blk_[x])
                        mark(tau_preds_[j]);
            }
        }
        retire_generation(done);
    }

    struct Part {
        std::uint32_t begin;
        std::uint32_t end;
        SigLoc sig;
    };

    const CompactGraph& g_;
    const std::uint32_t n_;
    const bool branching_;
    const std::uint32_t tau_;
    const bool counting_;
    const std::span<const std::uint32_t> level_;
    const std::uint64_t stride_;
    const bool parallel_;

    lib::PooledVector<std::uint32_t> pred_off_, preds_, tau_pred_off_, tau_preds_;

    // Partition: blocks are ranges of `elems_`.
    lib::PooledVector<std::uint32_t> blk_, elems_, pos_;
    lib::PooledVector<std::uint32_t> bfirst_, bend_, bmarked_;
    lib::PooledVector<SigLoc> bsig_;
    lib::PooledVector<std::uint8_t> bpool_;
    std::uint64_t bpool_live_ = 0;

    // Rounds.
    std::uint32_t round_ = 0;
    lib::PooledVector<std::uint32_t> stamp_, dirty_, touched_, moved_;
    lib::PooledVector<SigLoc> nsig_;
    lib::PooledVector<std::uint32_t> nkey_;
    std::vector<Task> tasks_[2];
    lib::PooledVector<std::uint32_t> fresh_[2]; // blocks whose signature went to a round's pools
    lib::PooledVector<std::uint64_t> level_keys_;
    lib::PooledVector<std::uint64_t> keys_;
    lib::PooledVector<Part> parts_;
};

// Dense start blocks in order of first appearance.
std::uint32_t dense_start_blocks(std::span<const std::uint64_t> start, std::uint32_t n,
                                 lib::PooledVector<std::uint32_t>& out) {
    out.assign(n, 0);
    if (start.empty())
        return n == 0 ? 0 : 1;
    detail::U64IndexMap ids(64);
    std::uint32_t count = 0;
    for (std::uint32_t s = 0; s < n; ++s) {
        const auto [id, inserted] = ids.try_emplace(start[s], count);
        count += inserted ? 1 : 0;
        out[s] = id;
    }
    return count;
}

// The refined blocks of `graph`, its pairs in 32-bit words when every label and block fits in
// one, else in 64-bit ones.
lib::PooledVector<std::uint32_t> refine_with_words(const CompactGraph& graph,
                                                   std::span<const std::uint32_t> start_block,
                                                   std::uint32_t num_start_blocks,
                                                   std::optional<std::uint32_t> tau,
                                                   std::span<const std::uint32_t> level,
                                                   bool counting) {
    std::uint64_t labels = 0;
    for (const Step& step : graph.steps)
        labels = std::max<std::uint64_t>(labels, std::uint64_t{step.label} + 1);
    // Block ids stay below the state count.
    const std::uint64_t stride = graph.num_states();
    if (labels * stride <= UINT32_MAX)
        return Refiner<std::uint32_t>(graph, start_block, num_start_blocks, tau, level, stride,
                                      counting)
            .run();
    return Refiner<std::uint64_t>(graph, start_block, num_start_blocks, tau, level,
                                  std::uint64_t{1} << 32, counting)
        .run();
}

// The graph `collapsed` was made from, rebuilt from it: each state's kept steps, targets the
// smallest state of their node.
void rebuild_from_collapsed(const detail::CollapsedGraph& collapsed, CompactGraph& graph) {
    const auto n = static_cast<std::uint32_t>(collapsed.node_of.size());
    lib::PooledVector<std::uint32_t> smallest(collapsed.graph.num_states(), none);
    for (std::uint32_t s = n; s-- > 0;)
        smallest[collapsed.node_of[s]] = s;
    graph.offsets.assign(std::size_t{n} + 1, 0);
    for (std::uint32_t s = 0; s < n; ++s)
        graph.offsets[s + 1] =
            graph.offsets[s] + (collapsed.state_end[s] - collapsed.state_first[s]);
    graph.steps.resize(graph.offsets[n]);
    std::size_t out = 0;
    for (std::uint32_t s = 0; s < n; ++s)
        for (std::uint32_t i = collapsed.state_first[s]; i < collapsed.state_end[s]; ++i) {
            const Step& step = collapsed.graph.steps[i];
            graph.steps[out++] = {step.label, smallest[step.target]};
        }
}

// `refine_partition`, freeing and rebuilding `*taken` when given: then `graph` is that graph,
// not read once freed.
Refinement refine(const CompactGraph& graph, CompactGraph* taken,
                  std::span<const std::uint64_t> start, Equivalence equivalence,
                  std::optional<std::uint32_t> tau) {
    const std::uint32_t n = graph.num_states();
    CRV_ASSERT(start.empty() || start.size() == n, "start partition has {} entries for {} states",
               start.size(), n);
    Refinement out;
    if (n == 0)
        return out;
    lib::PooledVector<std::uint32_t> start_block;
    const std::uint32_t start_blocks = dense_start_blocks(start, n, start_block);

    lib::PooledVector<std::uint32_t> node_block;
    lib::PooledVector<std::uint32_t> node_of;
    if (equivalence == Equivalence::branching && tau) {
        detail::CollapsedGraph collapsed =
            detail::collapse_inert_tau_cycles(graph, start_block, *tau, taken != nullptr);
        if (taken)
            *taken = CompactGraph{};
        node_block = refine_with_words(collapsed.graph, collapsed.start_block, start_blocks, tau,
                                       collapsed.level, false);
        if (taken)
            rebuild_from_collapsed(collapsed, *taken);
        node_of = std::move(collapsed.node_of);
    } else {
        node_block = refine_with_words(graph, start_block, start_blocks, std::nullopt, {},
                                       equivalence == Equivalence::counting);
    }

    // Canonical numbering: blocks in order of their smallest state.
    lib::PooledVector<std::uint32_t> canonical(node_block.size() + start_blocks, none);
    out.block_of.resize(n);
    for (std::uint32_t s = 0; s < n; ++s) {
        const std::uint32_t b = node_block[node_of.empty() ? s : node_of[s]];
        if (b >= canonical.size())
            canonical.resize(std::size_t{b} + 1, none);
        if (canonical[b] == none)
            canonical[b] = out.num_blocks++;
        out.block_of[s] = canonical[b];
    }
    return out;
}

} // namespace

Refinement refine_partition(const CompactGraph& graph, std::span<const std::uint64_t> start,
                            Equivalence equivalence, std::optional<std::uint32_t> tau) {
    return refine(graph, nullptr, start, equivalence, tau);
}

Refinement refine_partition_taking(CompactGraph& graph, std::span<const std::uint64_t> start,
                                   Equivalence equivalence, std::optional<std::uint32_t> tau) {
    return refine(graph, &graph, start, equivalence, tau);
}

} // namespace corvane::ltskit

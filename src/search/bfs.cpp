#include "search/detail/expansion.h"
#include "search/detail/sharded.h"
#include "search/detail/state_store.h"
#include "search/detail/progress.h"
#include "search/search.h"

#include "lib/failure.h"
#include "lib/huge_vector.h"
#include "lib/out_of_memory.h"
#include "lib/result.h"
#include "lts/forward_marks.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

namespace corvane::search {

namespace {

using detail::Expansion;
using detail::ExpansionSpan;
using detail::StateStore;
using Clock = std::chrono::steady_clock;

// The caller bounds the count (the command line does, once); 0 counts as 1.
std::uint64_t worker_count(std::uint64_t requested) {
    return std::max<std::uint64_t>(requested, 1);
}

// A worker's clone of the expander (made on its first use) and its result buffers.
struct WorkerSlot {
    std::unique_ptr<StateExpander> expander;
    Expansion buffers;
};

class BfsRun {
  public:
    BfsRun(StateExpander& base, const SearchOptions& options)
        : base_(base), options_(options), workers_(worker_count(options.workers)),
          progress_(options.model_name, Clock::now()) {}

    SearchLts run();
    std::uint64_t numbered() const { return next_id_; }

  private:
    std::uint64_t take_id();
    // The first of `n` ids in a row.
    std::uint64_t take_ids(std::uint64_t n);
    void start();
    std::size_t batch_size(std::size_t frontier) const;
    // Whether a batch of `count` states is worth the pool, by the expansion time measured so far.
    bool worth_the_pool(std::size_t count) const;
    // Expands the batch, on the pool or (`pooled` false) on this thread alone.
    void expand_batch(std::uint32_t first, std::size_t count, bool pooled);
    // Runs `body(begin, end)` over [0, n) on the pool, in pieces of about `grain`.
    template <typename Body> void parallel_ranges(std::size_t n, std::size_t grain, Body&& body);
    // The results of the batch up to and including the first that stops the run (`stop` then
    // set), else all `count`.
    std::size_t results_to_merge(std::size_t count, bool& stop) const;
    // Numbers the states of one result, in batch order.
    void merge(ExpansionSpan& span);
    // Numbers the states of the first `merged` results as `merge` would, one result after
    // another, but finds the states new to the batch on the pool; `whole_batch` when they are
    // all of the batch's.
    void merge_shared(std::size_t merged, bool whole_batch);
    // The new state a reference in the batch table stands for, and the buffers holding it.
    struct Met {
        const Expansion* buffers;
        const detail::NewState* state;
    };
    Met met(std::uint64_t ref) const;
    // Merge bookkeeping of one result once its map holds final ids: statements and notes.
    void collect(const ExpansionSpan& span);
    // Sets the ids, entries, record run and transition place of the results of group `g` up to
    // `end`, from the group's own.
    void lay_out_group(std::size_t g, std::size_t end);
    // Makes room for the transitions of the first `merged` results of the batch (up to
    // `offsets_[merged]`, for the caller to fill up to) and sets where each result's go.
    void place_transitions(std::size_t merged);
    // Hands result `k`'s transitions, with final ids, to `put` in order.
    template <typename Put> void final_transitions(std::size_t k, Put&& put) const;
    // Writes result `k`'s transitions into its place, with final ids.
    void rewrite_transitions(std::size_t k);
    // Runs `body` on the pool, its time counted as the merge's parallel share.
    template <typename Body> void pooled(Body&& body);
    // Faults the pages of [p, p + bytes) in, on the pool.
    void touch(void* p, std::size_t bytes);
    // Makes room in the transition list for `upto` elements; returns the first element from
    // which on, up to `upto`, the pages are still to be faulted in.
    std::size_t transition_room(std::size_t upto);
    // `transition_room`, with the pages still to fault in faulted in on the pool.
    void transition_room_for(std::size_t upto);
    // Runs the reachability pass over the transitions added since its last run.
    void mark_reached();
    void adapt(std::size_t batch, double parallel_ms, double merge_ms);
    SearchLts finish();

    StateExpander& base_;
    const SearchOptions& options_;
    std::uint64_t workers_;
    detail::BfsProgress progress_;
    // The run's own arena: its workers come from the process's thread pool, whose size the
    // program sets once (a lower limit there applies to the arena too).
    std::unique_ptr<tbb::task_arena> pool_;

    StateStore store_;
    std::uint64_t next_id_ = 0;
    std::uint32_t cursor_ = 0; // the frontier: store entries [cursor_, size)
    lts::Transitions transitions_;
    std::size_t faulted_ = 0; // transitions_'s elements whose pages are faulted in
    // The pass that shows, as the list grows, that pruning would keep every state, and how many
    // transitions it has seen.
    lts::ForwardMarks marks_{0};
    std::size_t marked_ = 0;
    lts::IdSet reached_;
    detail::ReachedFlags reached_flags_; // `reached_`, as the workers ask it
    std::vector<lts::StateNote> notes_;
    lts::IdSet unexplored_;
    bool stopped_early_ = false;
    std::optional<std::uint64_t> adaptive_batch_;
    // The time one state's expansion takes on one thread, as measured so far (0: not yet).
    double expansion_ns_ = 0;

    std::vector<WorkerSlot> slots_;
    lib::UnwrittenVector<ExpansionSpan> spans_; // the batch's results, in batch order
    std::size_t spans_capacity_ = 0;
    std::atomic<std::size_t> first_stop_{0}; // the batch's first result with a stopping label
    // The batch's first expansion that stopped the run, and its error.
    static constexpr std::size_t no_stop = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> stopped_at_{no_stop};
    std::mutex stopped_lock_;
    lib::Error stopped_error_;
    void stop_at(std::size_t k, lib::Error error);
    void stop_if_stopped();
    std::vector<std::size_t> offsets_;       // where each result's transitions go
    // A group of `merge_grain` results of a batch merged on the pool: what it takes, and where
    // its ids, entries, record run (`no_run` when none or laid out one by one) and transitions
    // start; `laid_out` when its results were laid out on this thread.
    struct ResultGroup {
        std::uint64_t ids = 0, firsts = 0;
        std::size_t words = 0, transitions = 0;
        std::uint64_t id_base = 0;
        std::uint32_t entry_base = 0;
        std::size_t offset = 0;
        std::uint64_t run = 0;
        bool laid_out = false;
    };
    std::vector<ResultGroup> groups_;
    double pooled_ms_ = 0;                   // time of the pass's merge on the pool
    // The batch's states new to it, by first meeting: open addressing over `met` references
    // (0 is empty), reused from batch to batch.
    lib::UnwrittenVector<std::uint64_t> batch_table_;
    std::size_t batch_capacity_ = 0;
    std::size_t batch_used_ = 0; // its slots to clear before the next use
};

// The transitions the list has room for from the start (in addresses only, 1.5 GiB).
constexpr std::size_t reserved_transitions = std::size_t{1} << 26;

// The most states an unfixed batch takes: its results are all held at once, and past this many a
// larger batch shares no more work among the workers, only more memory.
constexpr std::uint64_t largest_batch = std::uint64_t{1} << 14;

// The results of a batch the merge on the pool takes at a time.
constexpr std::size_t merge_grain = 64;

// References to a new state in the batch table: its result's batch position above its place
// among that result's new states, plus one. Earlier meetings have smaller references.
std::uint64_t batch_ref(std::size_t result, std::size_t index) {
    return (std::uint64_t{result} << 32 | index) + 1;
}

std::uint64_t BfsRun::take_id() {
    return take_ids(1);
}

std::uint64_t BfsRun::take_ids(std::uint64_t n) {
    if (n > provisional_id_base - next_id_) [[unlikely]]
        lib::stop_run(
            fmt::format("the state space has more than {} states, more than one search can number",
                        provisional_id_base));
    next_id_ += n;
    return next_id_ - n;
}

void BfsRun::start() {
    // Memory or a thread that runs out here is the user's news, as anywhere in the run: it goes
    // on to the run's out-of-memory error or to the thread-start line (lib/out_of_memory.h).
    pool_ = std::make_unique<tbb::task_arena>(static_cast<int>(workers_));
    pool_->initialize();
    base_.start_run();
    std::vector<StateWord> initial;
    base_.initial_state(initial);
    store_.insert(initial, detail::hash_words(initial), take_id());
    switch (base_.check_initial()) {
    case InitialCheck::Explore:
        break;
    case InitialCheck::RangeError:
        transitions_.push_back(lts::Transition{0, take_id(), lts::known_label::range_error});
        cursor_ = 1;
        break;
    case InitialCheck::InvariantBroken:
        transitions_.push_back(lts::Transition{0, take_id(), lts::known_label::invariant});
        break;
    }
    if (options_.early_stop &&
        std::any_of(transitions_.begin(), transitions_.end(),
                    [](const lts::Transition& t) { return bfs_label_check(t.label); })) {
        for (std::uint32_t e = cursor_; e < store_.size(); ++e)
            unexplored_.insert(store_.id(e));
        cursor_ = store_.size();
        stopped_early_ = true;
    }
    // The list takes a large span of addresses at once: capacity never written costs no
    // memory, and every growth would copy the list into fresh pages, whose faults cost more
    // than the copy. Where the system will not map that much, the list grows as it must.
    try {
        transitions_.reserve(lib::huge_capacity(reserved_transitions, sizeof(lts::Transition)));
    } catch (const std::bad_alloc&) {
    }
    slots_.resize(workers_);
    for (std::uint64_t w = 0; w < workers_; ++w)
        slots_[w].buffers.provisional_base = provisional_id_base + w * provisional_id_stride;
}

std::size_t BfsRun::batch_size(std::size_t frontier) const {
    std::optional<std::uint64_t> cap = options_.fixed_batch;
    if (!cap)
        cap = std::min<std::uint64_t>(adaptive_batch_.value_or(largest_batch), largest_batch);
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(*cap, frontier)));
}

bool BfsRun::worth_the_pool(std::size_t count) const {
    // Waking the workers and merging on them costs a few microseconds a pass, under load more:
    // a narrow search (a chain, a few states a level) that paid it every pass would run slower
    // on more threads than on one. Which thread expands a state never changes the numbering.
    return workers_ > 1 && count > 1 &&
           static_cast<double>(count) * expansion_ns_ >= options_.least_pooled_work_ns;
}

void BfsRun::expand_batch(std::uint32_t first, std::size_t count, bool pooled) {
    for (WorkerSlot& slot : slots_) {
        slot.buffers.clear();
        slot.buffers.frozen = &store_;
        slot.buffers.frozen_reached = &reached_flags_;
    }
    // Each expansion writes its result, so the table is never cleared, and a larger one is made
    // afresh: its pages fault in where the workers write, not on this thread.
    if (spans_capacity_ < count) {
        spans_capacity_ = std::max(count, spans_capacity_ * 2);
        spans_ = lib::zeroed_vector<ExpansionSpan>(spans_capacity_);
    }
    first_stop_.store(count, std::memory_order_relaxed);
    const std::uint64_t jitter = options_.jitter_us;
    auto body = [&](const tbb::blocked_range<std::size_t>& range) {
        int index = tbb::this_task_arena::current_thread_index();
        const auto w = static_cast<std::uint32_t>(index < 0 ? 0 : index);
        CRV_ASSERT(w < slots_.size(), "worker index {} of {}", w, slots_.size());
        WorkerSlot& slot = slots_[w];
        if (!slot.expander)
            slot.expander = base_.clone();
        const std::size_t new_first = slot.buffers.new_states.size();
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            const auto entry = static_cast<std::uint32_t>(first + k);
            const std::uint64_t id = store_.id(entry);
            if (jitter != 0) {
                if (std::uint64_t d = detail::jitter_delay(jitter, w, id); d > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(d));
            }
            // A state past one whose expansion stopped the run is not needed.
            if (k > stopped_at_.load(std::memory_order_relaxed))
                continue;
            ExpansionSpan span = slot.buffers.begin(id, store_.words(entry), w);
            ExpansionSink sink(slot.buffers);
            try {
                slot.expander->expand(sink);
            } catch (lib::RunStopped& stopped) {
                slot.buffers.finish(span);
                stop_at(k, std::move(stopped.error));
                continue;
            }
            slot.buffers.finish(span);
            spans_[k] = span;
            if (span.has_stop_label) {
                std::size_t held = first_stop_.load(std::memory_order_relaxed);
                while (k < held && !first_stop_.compare_exchange_weak(held, k)) {
                }
            }
        }
        slot.buffers.resolve_frozen(new_first);
    };
    stopped_at_.store(no_stop, std::memory_order_relaxed);
    if (!pooled) {
        // Entering the arena wakes no worker; the calling thread takes slot 0.
        pool_->execute([&] { body(tbb::blocked_range<std::size_t>(0, count)); });
        stop_if_stopped();
        return;
    }
    // The pages of the transitions the batch is likely to add are faulted in next to the
    // expansions; after them, on the calling thread, they would be time no worker shares.
    // The guess never more than doubles the list: a few wide states early on say little about
    // the rest.
    const std::size_t per_state = first == 0 ? 4 : transitions_.size() / first + 1;
    const std::size_t most = std::max(transitions_.size(), std::size_t{1} << 16);
    const std::size_t upto =
        transitions_.size() +
        (per_state > most / count ? most : std::min(most, count * per_state * 5 / 4));
    // So is the growth of the list (a copy into fresh pages), which the expansions do not read,
    // and the reachability pass over the last batch's transitions, which must see them before.
    auto ahead = [&] {
        mark_reached();
        const std::size_t from = transition_room(upto);
        if (from < upto)
            touch(transitions_.data() + from, (upto - from) * sizeof(lts::Transition));
    };
    // The last merge's table of states new to its batch is cleared next to the expansions too.
    auto clear_table = [&] {
        std::fill_n(batch_table_.data(), batch_used_, std::uint64_t{0});
        batch_used_ = 0;
    };
    // Small grains keep the workers busy on uneven expansions; the order of results is fixed
    // by their batch positions, never by who ran them.
    const std::size_t grain = std::max<std::size_t>(1, count / (workers_ * 16));
    pool_->execute([&] {
        tbb::parallel_invoke(ahead, clear_table, [&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain), body,
                              tbb::auto_partitioner());
        });
    });
    stop_if_stopped();
}

// Of the batch's expansions that stopped the run (`lib::stop_run`: a fault of the model met in a
// handler, a bound of the engine), the first in batch order is the one the run stops with, as a
// search one state at a time would: the same at every thread count, whichever worker met one
// first. One after a state that ends an early-stopping search is never reached.
void BfsRun::stop_at(std::size_t k, lib::Error error) {
    std::lock_guard guard(stopped_lock_);
    if (k >= stopped_at_.load(std::memory_order_relaxed))
        return;
    stopped_at_.store(k, std::memory_order_relaxed);
    stopped_error_ = std::move(error);
}

void BfsRun::stop_if_stopped() {
    const std::size_t k = stopped_at_.load(std::memory_order_relaxed);
    if (k == no_stop)
        return;
    if (options_.early_stop && first_stop_.load(std::memory_order_relaxed) < k)
        return;
    lib::stop_run(std::move(stopped_error_));
}

template <typename Body>
void BfsRun::parallel_ranges(std::size_t n, std::size_t grain, Body&& body) {
    if (workers_ == 1 || n <= grain) {
        body(std::size_t{0}, n);
        return;
    }
    pooled([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, n, grain),
            [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
    });
}

template <typename Body> void BfsRun::pooled(Body&& body) {
    const auto t0 = Clock::now();
    pool_->execute(body);
    pooled_ms_ += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::size_t BfsRun::results_to_merge(std::size_t count, bool& stop) const {
    const std::size_t k = first_stop_.load(std::memory_order_relaxed);
    stop = options_.early_stop && k < count;
    return stop ? k + 1 : count;
}

void BfsRun::merge(ExpansionSpan& span) {
    Expansion& b = slots_[span.worker].buffers;
    std::uint64_t* map = b.maps.data() + span.map_begin;
    // New states in ascending provisional id (`finish` put them in that order). The workers
    // looked them up in the index as it stood before the batch and mapped those found, so only
    // states new to the batch are looked up here.
    for (std::size_t k = span.new_begin; k < span.new_end; ++k) {
        if (k + 4 < span.new_end)
            store_.prefetch(b.new_states[k + 4].hash);
        const detail::NewState& s = b.new_states[k];
        std::uint64_t& m = map[s.provisional - span.provisional_begin];
        if (m == detail::new_state_mark)
            m = store_.find_or_insert(b.new_state_words(s), s.hash, [&] { return take_id(); });
    }
    // Ids without a record follow, in the order the worker listed them (transition order,
    // source before target); the transitions are rewritten later, in parallel.
    span.recordless_base = take_ids(span.recordless);
    collect(span);
}

void BfsRun::collect(const ExpansionSpan& span) {
    const Expansion& b = slots_[span.worker].buffers;
    for (std::size_t k = span.reached_begin; k < span.reached_end; ++k)
        if (reached_.insert(b.reached[k]).second)
            reached_flags_.insert(b.reached[k]);
    for (std::size_t k = span.notes_begin; k < span.notes_end; ++k) {
        lts::StateNote note = b.notes[k];
        note.state_id = detail::final_id(span, b.maps.data(), note.state_id);
        notes_.push_back(note);
    }
}

BfsRun::Met BfsRun::met(std::uint64_t ref) const {
    const std::uint64_t r = ref - 1;
    const ExpansionSpan& span = spans_[r >> 32];
    const Expansion& b = slots_[span.worker].buffers;
    return {&b, &b.new_states[span.new_begin + (r & 0xffffffffu)]};
}

void BfsRun::merge_shared(std::size_t merged, bool whole_batch) {
    using detail::NewState;
    // The table holds every state the workers did not find in the index, at a load of at most
    // one half.
    std::size_t met_count = 0;
    if (whole_batch) {
        for (const WorkerSlot& slot : slots_)
            met_count += slot.buffers.new_states.size();
    } else {
        for (std::size_t k = 0; k < merged; ++k)
            met_count += spans_[k].new_end - spans_[k].new_begin;
    }
    std::size_t capacity = 1024;
    while (capacity < met_count * 2)
        capacity *= 2;
    if (capacity > batch_capacity_) {
        batch_table_ = lib::zeroed_vector<std::uint64_t>(capacity);
        batch_capacity_ = capacity;
    } else if (batch_used_ != 0) {
        std::fill_n(batch_table_.data(), batch_used_, std::uint64_t{0});
    }
    batch_used_ = capacity;
    std::uint64_t* table = batch_table_.data();
    const std::size_t mask = capacity - 1;
    constexpr std::size_t grain = merge_grain;
    // The list takes its new length (zeroing it) next to the claims, which do not read it: the
    // batch's transitions are counted already.
    const std::size_t list_begin = transitions_.size();
    std::size_t list_end = list_begin;
    if (whole_batch) {
        for (const WorkerSlot& slot : slots_)
            list_end += slot.buffers.transitions.size();
    } else {
        for (std::size_t k = 0; k < merged; ++k)
            list_end += spans_[k].transitions_end - spans_[k].transitions_begin;
    }
    transition_room_for(list_end);
    auto each_result = [&](auto&& visit) {
        pooled([&] {
            tbb::parallel_invoke([&] { transitions_.resize(list_end); },
                                 [&] {
                                     tbb::parallel_for(
                                         tbb::blocked_range<std::size_t>(0, merged, grain),
                                         [&](const tbb::blocked_range<std::size_t>& r) {
                                             for (std::size_t k = r.begin(); k < r.end(); ++k) {
                                                 ExpansionSpan& span = spans_[k];
                                                 visit(k, span, slots_[span.worker].buffers);
                                             }
                                         });
                                 });
        });
    };
    // Every new state claims its slot; of equal states the earliest meeting keeps it.
    each_result([&](std::size_t k, const ExpansionSpan& span, Expansion& b) {
        // The slots a result's states land in are scattered: their cache misses overlap.
        for (std::size_t n = span.new_begin; n < span.new_end; ++n)
            __builtin_prefetch(&table[b.new_states[n].hash & mask], 1);
        for (std::size_t n = span.new_begin; n < span.new_end; ++n) {
            NewState& s = b.new_states[n];
            s.first = false;
            s.batch_slot = detail::no_batch_slot;
            if (b.maps[s.map_slot] != detail::new_state_mark)
                continue;
            const std::uint64_t ref = batch_ref(k, n - span.new_begin);
            const detail::Words words = b.new_state_words(s);
            for (std::size_t i = s.hash & mask;; i = (i + 1) & mask) {
                std::atomic_ref<std::uint64_t> slot(table[i]);
                std::uint64_t held = slot.load(std::memory_order_relaxed);
                if (held == 0 &&
                    slot.compare_exchange_strong(held, ref, std::memory_order_relaxed)) {
                    s.batch_slot = i;
                    break;
                }
                const Met other = met(held);
                if (other.state->hash == s.hash &&
                    std::ranges::equal(other.buffers->new_state_words(*other.state), words)) {
                    s.batch_slot = i;
                    while (ref < held &&
                           !slot.compare_exchange_weak(held, ref, std::memory_order_relaxed)) {
                    }
                    break;
                }
            }
        }
    });
    // The ids, records and transitions the batch takes are counted in the same pass, in groups of
    // `grain` results: only a pass over the groups runs on this thread alone, and each group
    // lays its own results out when it numbers them.
    const std::size_t group_count = (merged + grain - 1) / grain;
    groups_.resize(group_count);
    std::atomic<std::uint64_t> total = 0, firsts = 0;
    parallel_ranges(group_count, 1, [&](std::size_t begin, std::size_t end) {
        std::uint64_t range_total = 0, range_firsts = 0;
        for (std::size_t g = begin; g < end; ++g) {
            ResultGroup& group = groups_[g];
            group = ResultGroup{};
            for (std::size_t k = g * grain; k < std::min(merged, (g + 1) * grain); ++k) {
                ExpansionSpan& span = spans_[k];
                Expansion& b = slots_[span.worker].buffers;
                span.firsts = 0;
                span.first_words = 0;
                for (std::size_t n = span.new_begin; n < span.new_end; ++n) {
                    NewState& s = b.new_states[n];
                    if (s.batch_slot != detail::no_batch_slot &&
                        table[s.batch_slot] == batch_ref(k, n - span.new_begin)) {
                        s.first = true;
                        ++span.firsts;
                        span.first_words += s.size + 2;
                    }
                }
                group.ids += span.firsts + span.recordless;
                group.firsts += span.firsts;
                group.words += span.first_words;
                group.transitions += span.transitions_end - span.transitions_begin;
            }
            range_total += group.ids;
            range_firsts += group.firsts;
        }
        total.fetch_add(range_total, std::memory_order_relaxed);
        firsts.fetch_add(range_firsts, std::memory_order_relaxed);
    });
    // Ids in result order: each result's first meetings, then its states without a record.
    std::uint64_t next = take_ids(total.load());
    // Records go in id order, as the frontier is read in it: each group's in a run of the arena,
    // filled on the pool (a group too large for one run has its results laid out here, and a
    // result too large for one run its records written here).
    std::uint32_t entry = store_.add_entries(firsts.load());
    const std::uint32_t from = entry;
    offsets_.resize(merged + 1);
    std::size_t offset = list_begin;
    for (std::size_t g = 0; g < group_count; ++g) {
        ResultGroup& group = groups_[g];
        group.id_base = next;
        group.entry_base = entry;
        group.offset = offset;
        next += group.ids;
        entry += static_cast<std::uint32_t>(group.firsts);
        offset += group.transitions;
        group.run = detail::no_run;
        if (group.words == 0 || group.words <= StateStore::longest_run()) {
            if (group.words != 0)
                group.run = store_.reserve_run(group.words);
            continue;
        }
        group.laid_out = true;
        lay_out_group(g, std::min(merged, (g + 1) * grain));
        for (std::size_t k = g * grain; k < std::min(merged, (g + 1) * grain); ++k) {
            ExpansionSpan& span = spans_[k];
            span.run = detail::no_run;
            if (span.firsts == 0)
                continue;
            if (span.first_words <= StateStore::longest_run()) {
                span.run = store_.reserve_run(span.first_words);
                continue;
            }
            const Expansion& b = slots_[span.worker].buffers;
            std::uint32_t e = span.entry_base;
            for (std::size_t n = span.new_begin; n < span.new_end; ++n)
                if (const NewState& s = b.new_states[n]; s.first) {
                    store_.put_record(e, store_.reserve_run(s.size + 2), b.new_state_words(s),
                                      span.id_base + (e - span.entry_base));
                    ++e;
                }
        }
    }
    offsets_[merged] = offset;
    CRV_ASSERT(offset == list_end, "the batch's transitions end at {}, not {}", offset, list_end);
    auto number_firsts = [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g) {
            const std::size_t group_end = std::min(merged, (g + 1) * grain);
            if (!groups_[g].laid_out)
                lay_out_group(g, group_end);
            for (std::size_t k = g * grain; k < group_end; ++k) {
                const ExpansionSpan& span = spans_[k];
                Expansion& b = slots_[span.worker].buffers;
                std::uint64_t id = span.id_base;
                std::uint32_t e = span.entry_base;
                std::uint64_t loc = span.run;
                for (std::size_t n = span.new_begin; n < span.new_end; ++n)
                    if (const NewState& s = b.new_states[n]; s.first) {
                        b.maps[s.map_slot] = id;
                        if (span.run != detail::no_run) {
                            store_.put_record(e, loc, b.new_state_words(s), id);
                            loc += s.size + 2;
                        }
                        store_.index_entry(e, s.hash);
                        ++id;
                        ++e;
                    }
            }
        }
    };
    // The numbering indexes the batch's records as it writes them, and the entries from before
    // the batch are indexed again next to it when the index grew.
    const std::uint32_t reindexed = store_.index_room(from);
    pooled([&] {
        tbb::parallel_invoke(
            [&] {
                tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, from - reindexed, 1024),
                                  [&](const tbb::blocked_range<std::uint32_t>& r) {
                                      store_.index_entries(r.begin(), r.end());
                                  });
            },
            [&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, group_count),
                                  [&](const tbb::blocked_range<std::size_t>& r) {
                                      number_firsts(r.begin(), r.end());
                                  });
            });
    });
    // One pass resolves each result's repeats from the first meetings, all numbered now, and
    // rewrites its transitions.
    pooled([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, merged, grain),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t k = range.begin(); k != range.end(); ++k) {
                                  ExpansionSpan& span = spans_[k];
                                  Expansion& b = slots_[span.worker].buffers;
                                  for (std::size_t n = span.new_begin; n < span.new_end; ++n) {
                                      const NewState& s = b.new_states[n];
                                      if (s.batch_slot != detail::no_batch_slot && !s.first) {
                                          const Met other = met(table[s.batch_slot]);
                                          b.maps[s.map_slot] =
                                              other.buffers->maps[other.state->map_slot];
                                      }
                                  }
                                  rewrite_transitions(k);
                              }
                          });
    });
    if (std::any_of(slots_.begin(), slots_.end(), [](const WorkerSlot& slot) {
            return !slot.buffers.reached.empty() || !slot.buffers.notes.empty();
        }))
        for (std::size_t k = 0; k < merged; ++k)
            if (spans_[k].reached_end > spans_[k].reached_begin ||
                spans_[k].notes_end > spans_[k].notes_begin)
                collect(spans_[k]);
}

void BfsRun::lay_out_group(std::size_t g, std::size_t end) {
    const ResultGroup& group = groups_[g];
    std::uint64_t id = group.id_base;
    std::uint32_t entry = group.entry_base;
    std::size_t offset = group.offset;
    std::uint64_t loc = group.run;
    for (std::size_t k = g * merge_grain; k < end; ++k) {
        ExpansionSpan& span = spans_[k];
        offsets_[k] = offset;
        offset += span.transitions_end - span.transitions_begin;
        span.id_base = id;
        span.recordless_base = id + span.firsts;
        id = span.recordless_base + span.recordless;
        span.entry_base = entry;
        entry += static_cast<std::uint32_t>(span.firsts);
        if (group.run == detail::no_run)
            continue;
        span.run = span.firsts == 0 ? detail::no_run : loc;
        loc += span.first_words;
    }
}

void BfsRun::place_transitions(std::size_t merged) {
    // Each merged result's place in the transition list: the order is fixed by the places, not
    // by who writes.
    offsets_.resize(merged + 1);
    offsets_[0] = transitions_.size();
    for (std::size_t k = 0; k < merged; ++k)
        offsets_[k + 1] = offsets_[k] + (spans_[k].transitions_end - spans_[k].transitions_begin);
    transition_room_for(offsets_[merged]);
}

void BfsRun::transition_room_for(std::size_t upto) {
    if (const std::size_t from = transition_room(upto); from < upto)
        touch(transitions_.data() + from, (upto - from) * sizeof(lts::Transition));
}

template <typename Put> void BfsRun::final_transitions(std::size_t k, Put&& put) const {
    const ExpansionSpan& span = spans_[k];
    const Expansion& b = slots_[span.worker].buffers;
    for (std::size_t i = span.transitions_begin; i < span.transitions_end; ++i) {
        const lts::Transition& t = b.transitions[i];
        put(lts::Transition{detail::final_id(span, b.maps.data(), t.source),
                            detail::final_id(span, b.maps.data(), t.target), t.label});
    }
}

void BfsRun::rewrite_transitions(std::size_t k) {
    lts::Transition* out = transitions_.data() + offsets_[k];
    final_transitions(k, [&out](const lts::Transition& t) { *out++ = t; });
}

void BfsRun::touch(void* p, std::size_t bytes) {
    // Fresh pages are costly to fault in (the system zeroes them): the pool faults them, in
    // parallel, before the list grows into them.
    lib::prefault(p, bytes, [&](std::size_t n, auto&& body) { parallel_ranges(n, 512, body); });
}

std::size_t BfsRun::transition_room(std::size_t upto) {
    const std::size_t capacity = transitions_.capacity();
    lib::reserve_huge(transitions_, upto - transitions_.size(),
                      [&](void* p, std::size_t bytes) { touch(p, bytes); });
    if (transitions_.capacity() != capacity)
        faulted_ = upto; // growing faulted the copy and the room asked for in
    const std::size_t from = std::max(faulted_, transitions_.size());
    faulted_ = std::max(faulted_, upto);
    return std::min(from, upto);
}

void BfsRun::mark_reached() {
    marks_.scan(std::span(transitions_).subspan(marked_), next_id_);
    marked_ = transitions_.size();
}

void BfsRun::adapt(std::size_t batch, double parallel_ms, double merge_ms) {
    if (options_.fixed_batch || parallel_ms <= 5.0)
        return;
    const double r = merge_ms / parallel_ms;
    if (r > 0.3) {
        const std::uint64_t smaller = std::max<std::uint64_t>(batch / 2, workers_);
        adaptive_batch_ = adaptive_batch_ ? std::min(*adaptive_batch_, smaller) : smaller;
    } else if (r < 0.1 && adaptive_batch_) {
        constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
        if (*adaptive_batch_ >= limit)
            adaptive_batch_.reset();
        else
            *adaptive_batch_ *= 2;
    }
}

SearchLts BfsRun::run() {
    start();
    while (cursor_ < store_.size()) {
        if (options_.progress)
            detail::print_bfs_progress(progress_, next_id_, store_.size() - cursor_,
                                       options_.json_progress);
        const std::uint32_t first = cursor_;
        const std::size_t b = batch_size(store_.size() - cursor_);
        cursor_ += static_cast<std::uint32_t>(b);

        const bool pooled = worth_the_pool(b);
        const auto t0 = Clock::now();
        expand_batch(first, b, pooled);
        const auto t1 = Clock::now();
        // On the pool each worker took its share of the batch.
        const double spent_ns =
            std::chrono::duration<double, std::nano>(t1 - t0).count() *
            static_cast<double>(pooled ? std::min<std::uint64_t>(workers_, b) : 1);
        const double per_state = spent_ns / static_cast<double>(b);
        expansion_ns_ = expansion_ns_ == 0 ? per_state : 0.75 * expansion_ns_ + 0.25 * per_state;
        bool stop = false;
        const std::size_t merged = results_to_merge(b, stop);
        pooled_ms_ = 0;
        if (!pooled) {
            for (std::size_t k = 0; k < merged; ++k)
                merge(spans_[k]);
            // Appended into the room made, the list is written once, not zeroed first.
            place_transitions(merged);
            for (std::size_t k = 0; k < merged; ++k)
                final_transitions(k,
                                  [this](const lts::Transition& t) { transitions_.push_back(t); });
        } else {
            merge_shared(merged, merged == b);
        }
        if (stop) {
            // Everything numbered after the stopping state stays unexpanded: the rest of the
            // batch and of the frontier, the states just queued included.
            for (std::uint32_t e = first + static_cast<std::uint32_t>(merged); e < store_.size();
                 ++e)
                unexplored_.insert(store_.id(e));
            cursor_ = store_.size();
            stopped_early_ = true;
        }
        const auto t2 = Clock::now();
        if (stopped_early_)
            break;
        // The merge's share on the pool scales with the workers as the expansions do: only its
        // share on this thread alone counts against the batch.
        adapt(b, std::chrono::duration<double, std::milli>(t1 - t0).count() + pooled_ms_,
              std::chrono::duration<double, std::milli>(t2 - t1).count() - pooled_ms_);
    }
    return finish();
}

SearchLts BfsRun::finish() {
    if (options_.progress)
        detail::print_bfs_done(progress_, next_id_, options_.json_progress);
    base_.end_run(reached_, notes_);
    mark_reached();
    const bool all_reached = marks_.all_marked(next_id_);
    SearchLts lts;
    lts.transitions = std::move(transitions_);
    lts.reached_statements = std::move(reached_);
    lts.state_notes = std::move(notes_);
    lts.unexplored = std::move(unexplored_);
    switch (options_.records) {
    case StateRecords::None:
        break;
    case StateRecords::Ids:
        lts.recorded.assign(next_id_, false);
        for (std::uint32_t e = 0; e < store_.size(); ++e)
            lts.recorded[store_.id(e)] = true;
        break;
    case StateRecords::Words:
        lts.state_records.reserve(store_.size());
        for (std::uint32_t e = 0; e < store_.size(); ++e) {
            const detail::Words words = store_.words(e);
            lts.state_records.emplace(
                store_.id(e), PackedState{std::vector<StateWord>(words.begin(), words.end())});
        }
        break;
    }
    lts.initial = 0;
    lts.num_states = next_id_;
    lts.stopped_early = stopped_early_;
    slots_.clear();
    pool_.reset();
    if (!all_reached)
        prune_unreachable(lts);
    return lts;
}

} // namespace

bool bfs_label_check(lts::LabelId label) {
    return label_in(label, lts::LabelList::EarlyStop);
}

lib::Result<SearchLts> parallel_bfs(StateExpander& base, const SearchOptions& options) {
    if (options.sharded && !options.early_stop)
        return detail::sharded_bfs(base, worker_count(options.workers));
    return detail::run_search(std::make_unique<BfsRun>(base, options));
}

namespace detail {

lib::Error out_of_memory(std::uint64_t numbered) {
    // The count says how far the search got; before its first state it says nothing.
    std::string line(lib::out_of_memory_text());
    if (numbered > 0)
        line += fmt::format(" ({} states numbered so far)", numbered);
    return lib::Error{std::move(line), 1, true};
}

std::uint64_t jitter_delay(std::uint64_t bound, std::uint64_t w, std::uint64_t id) {
    if (bound == 0)
        return 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = now.count() < 0
                        ? std::uint64_t{0}
                        : static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    std::uint64_t x = (w * 0x9e3779b97f4a7c15ULL) ^ (id * 0xd1b54a32d192ed03ULL) ^ ns;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The largest bound has no bound + 1 in 64 bits: every value is then below the bound.
    const std::uint64_t d =
        bound == std::numeric_limits<std::uint64_t>::max() ? x : x % (bound + 1);
    // A test knob: a second per state is plenty to shuffle the workers, and a run must end.
    return std::min(d, max_jitter_us);
}

} // namespace detail

} // namespace corvane::search

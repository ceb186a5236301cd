/*
 * Searches the state space with several threads that share one queue, one id counter and 256
 * locked stores of visited states. The run stores and queues the initial state, starts the workers
 * and joins them, then reports a failure or merges their results into one pruned `SearchLts`. Each
 * worker takes a state, expands it on its own clone of the expander, has the new states numbered
 * and queued, and rewrites the provisional ids in its edges and notes to final ones. Edges and
 * notes gather per thread and are merged only after the join, so they need no lock.
 */
#include "search/detail/sharded.h"
#include "search/detail/expansion.h"
#include "search/detail/state_store.h"

#include "lib/failure.h"
#include "lib/result.h"
#include "lib/thread_start.h"

#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace corvane::search::detail {

namespace {

struct Shard {
    std::mutex lock;
    StateStore states;
};

// The words are a view into a shard's store, not a copy, so the shards must outlive the queue's
// use.
struct Queued {
    std::uint64_t id = 0;
    Words words;
};

struct ThreadResults {
    lts::Transitions transitions;
    lts::IdSet reached;
    std::vector<lts::StateNote> notes;
};

// The shard of a record: bits of its hash that the shard's own index does not start from.
std::size_t shard_of(std::uint64_t hash) {
    // The hash 0x12345678 goes to shard 0x12. All records of a shard agree on these eight bits, so
    // an index that started from them would crowd its records together.
    return (hash >> 24) & 0xff;
}

class ShardedRun {
  public:
    // At least one worker is needed: `run` uses the first slot for the initial state's verdict
    // edge.
    ShardedRun(StateExpander& base, std::uint64_t workers)
        : base_(base), workers_(workers), slots_(workers) {}

    SearchLts run();
    std::uint64_t numbered() const { return next_id_.load(); }

  private:
    std::uint64_t take_id() {
        const std::uint64_t id = next_id_.fetch_add(1);
        // Ids from `provisional_id_base` on are read as provisional by `worker_loop`, so a final
        // id must stay below it.
        if (id >= provisional_id_base) [[unlikely]]
            lib::stop_run(fmt::format(
                "the state space has more than {} states, more than one search can number",
                provisional_id_base));
        return id;
    }
    // The final id of `words`, numbering and queueing it when it is new.
    std::uint64_t intern(Words words, std::uint64_t hash);
    void worker_loop(std::uint32_t k);

    StateExpander& base_;
    std::uint64_t workers_;
    std::array<Shard, 256> shards_;
    std::mutex queue_lock_;
    std::deque<Queued> queue_;
    std::atomic<std::uint64_t> pending_{0};
    std::atomic<std::uint64_t> next_id_{0};
    // Tells the workers to stop. It carries no data: the details of a failure are read after the
    // join, which is why the loop can load it relaxed.
    std::atomic<bool> failed_{false};
    std::vector<ThreadResults> slots_;

    // The first failure of a worker, by time, for the caller; the other workers stop at their
    // next state and their failures go.
    enum class Failure : std::uint8_t { None, Stopped, OutOfMemory, Fault };
    void fail(Failure kind, lib::Error stopped = {}, std::string fault = {}) {
        {
            std::lock_guard guard(failure_lock_);
            if (failure_ == Failure::None) {
                failure_ = kind;
                stopped_ = std::move(stopped);
                fault_ = std::move(fault);
            }
        }
        failed_ = true;
    }
    std::mutex failure_lock_;
    Failure failure_ = Failure::None;
    lib::Error stopped_; // the error of a stopped run
    std::string fault_;  // what a fault said, if anything
};

// `hash` must be `hash_words(words)`: it picks the shard, and the store computes it again from the
// words when its index grows.
std::uint64_t ShardedRun::intern(Words words, std::uint64_t hash) {
    Shard& shard = shards_[shard_of(hash)];
    Queued item;
    {
        // One lock covers both the lookup and the insertion. Otherwise two threads meeting the
        // same new state could each find it missing and number it twice.
        std::lock_guard guard(shard.lock);
        if (std::uint64_t id = shard.states.find_id(words, hash); id != StateStore::no_id)
            return id;
        item.id = take_id();
        const std::uint32_t e = shard.states.insert(words, hash, item.id);
        // Arena addresses never move: the view stays valid after the lock is released.
        item.words = shard.states.words(e);
    }
    {
        // Taken after the shard's lock is released, so no thread holds both and their order cannot
        // deadlock.
        std::lock_guard guard(queue_lock_);
        queue_.push_back(item);
    }
    pending_.fetch_add(1);
    return item.id;
}

void ShardedRun::worker_loop(std::uint32_t k) {
    // The workers clone the base expander on their own threads, possibly at the same time, so
    // `clone` must allow concurrent calls.
    std::unique_ptr<StateExpander> expander = base_.clone();
    Expansion buffers;
    // Each worker's provisional ids start a stride apart, above every final id, so the two kinds
    // can be told apart by comparison alone.
    buffers.provisional_base = provisional_id_base + k * provisional_id_stride;
    ThreadResults local;
    std::vector<std::uint64_t> map;
    while (!failed_.load(std::memory_order_relaxed)) {
        std::optional<Queued> item;
        {
            std::lock_guard guard(queue_lock_);
            if (!queue_.empty()) {
                item = queue_.front();
                queue_.pop_front();
            }
        }
        if (!item) {
            // An empty queue alone does not end the worker: another one may still be expanding a
            // state and about to queue more.
            if (pending_.load() == 0)
                break;
            std::this_thread::yield();
            continue;
        }
        buffers.clear();
        ExpansionSpan span = buffers.begin(item->id, item->words, k);
        ExpansionSink sink(buffers);
        expander->expand(sink);
        buffers.finish(span);

        // Maps each provisional id of this expansion, by its offset from the first, to its final
        // id. If the range holds three ids and only the first and third have records, these two
        // are filled by `intern`. The middle one stays unmapped until an edge mentions it.
        map.assign(span.provisional_end - span.provisional_begin, unmapped);
        for (const NewState& s : buffers.new_states)
            map[s.provisional - span.provisional_begin] =
                intern(buffers.new_state_words(s), s.hash);
        // Final ids pass through. A provisional id without a record gets a number at its first use
        // and keeps it for later edges, but is never queued. An id beyond this expansion's range
        // makes `at` throw, which ends the run as a fault.
        auto final_id = [&](std::uint64_t id) {
            if (id < provisional_id_base)
                return id;
            std::uint64_t& slot = map.at(id - span.provisional_begin);
            if (slot == unmapped)
                slot = take_id();
            return slot;
        };
        for (const lts::Transition& t : buffers.transitions) {
            const std::uint64_t source = final_id(t.source);
            const std::uint64_t target = final_id(t.target);
            local.transitions.push_back(lts::Transition{source, target, t.label});
        }
        local.reached.insert(buffers.reached.begin(), buffers.reached.end());
        // Follows the edges because they number the states without records. Notes handled earlier
        // would keep the provisional ids of those states.
        for (lts::StateNote note : buffers.notes) {
            if (note.state_id >= span.provisional_begin && note.state_id < span.provisional_end &&
                map[note.state_id - span.provisional_begin] != unmapped)
                note.state_id = map[note.state_id - span.provisional_begin];
            local.notes.push_back(note);
        }
        pending_.fetch_sub(1);
    }
    ThreadResults& slot = slots_.at(k);
    slot = std::move(local);
}

SearchLts ShardedRun::run() {
    base_.start_run();
    std::vector<StateWord> initial;
    base_.initial_state(initial);
    const std::uint64_t hash = hash_words(initial);
    {
        Shard& shard = shards_[shard_of(hash)];
        // No lock is needed here, as no worker has started. The initial state takes id 0 by hand,
        // so the counter goes on from 1.
        const std::uint32_t e = shard.states.insert(initial, hash, 0);
        next_id_ = 1;
        const InitialCheck check = base_.check_initial();
        // A failed check becomes an edge from state 0 to a fresh state 1. After a broken invariant
        // the search still goes on from state 0. After a range error nothing is queued, the
        // workers leave at once, and the result has just these two states.
        if (check != InitialCheck::Explore)
            slots_[0].transitions.push_back(lts::Transition{0, take_id(),
                                                            check == InitialCheck::RangeError
                                                                ? lts::known_label::range_error
                                                                : lts::known_label::invariant});
        if (check != InitialCheck::RangeError) {
            queue_.push_back(Queued{0, shard.states.words(e)});
            pending_ = 1;
        }
    }
    // The marker edge stays first: each thread appends its own edges after it.
    std::vector<ThreadResults> markers(1);
    // Worker 0 assigns its whole slot when it leaves, which would overwrite an edge left there.
    std::swap(markers[0], slots_[0]);

    std::vector<std::thread> threads;
    threads.reserve(workers_);
    std::exception_ptr spawn_failure;
    for (std::uint32_t k = 0; k < workers_; ++k) {
        try {
            threads.emplace_back([this, k] {
                // An exception that left the thread's function would terminate the process, so
                // each kind is caught and recorded. `std::bad_alloc` comes before its base
                // `std::exception`, or it would count as a fault.
                try {
                    worker_loop(k);
                } catch (lib::RunStopped& stopped) {
                    fail(Failure::Stopped, std::move(stopped.error));
                } catch (const std::bad_alloc&) {
                    fail(Failure::OutOfMemory);
                } catch (const std::exception& e) {
                    fail(Failure::Fault, {}, e.what());
                } catch (...) {
                    fail(Failure::Fault);
                }
            });
        } catch (...) {
            // The exception is kept for later because the threads already running must be joined
            // first: destroying a joinable `std::thread` terminates the process. The flag makes
            // them stop soon.
            spawn_failure = std::current_exception();
            failed_ = true;
            break;
        }
    }
    for (std::thread& t : threads)
        t.join();
    // Both handed back once the run is released.
    if (failure_ == Failure::OutOfMemory)
        throw std::bad_alloc();
    if (failure_ == Failure::Stopped)
        lib::stop_run(std::move(stopped_));
    if (spawn_failure) {
        // A thread the system would not start is the user's news, not a fault of the search.
        try {
            // Only a system error is translated. Anything else, such as a failed allocation,
            // passes on unchanged.
            std::rethrow_exception(spawn_failure);
        } catch (const std::system_error& e) {
            throw lib::ThreadStartFailure(e.code().message());
        }
    }
    if (failure_ == Failure::Fault) {
        if (fault_.empty())
            lib::internal_error("a scoped thread panicked");
        lib::internal_error("a scoped thread panicked: {}", fault_);
    }

    SearchLts lts;
    lts.transitions = std::move(markers[0].transitions);
    // Slots are joined by worker number, so each worker's edges stay together in the order it
    // found them.
    for (ThreadResults& slot : slots_) {
        lts.transitions.insert(lts.transitions.end(), slot.transitions.begin(),
                               slot.transitions.end());
        lts.reached_statements.insert(slot.reached.begin(), slot.reached.end());
        lts.state_notes.insert(lts.state_notes.end(), slot.notes.begin(), slot.notes.end());
    }
    base_.end_run(lts.reached_statements, lts.state_notes);
    lts.initial = 0;
    lts.num_states = next_id_.load();
    prune_unreachable(lts);
    return lts;
}

} // namespace

lib::Result<SearchLts> sharded_bfs(StateExpander& base, std::uint64_t workers) {
    return run_search(std::make_unique<ShardedRun>(base, workers));
}

} // namespace corvane::search::detail

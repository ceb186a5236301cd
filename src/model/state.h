#pragma once
// Stored states of a model context: capture, restore, the queue reset and the save/load of the
// transient lists a trigger try must undo.
//
// A `StateRecord` is packed: one contiguous run of 32-bit words, so that equality is length plus
// memcmp, the hash runs over the words, and a state table can keep records in one arena. The
// layout (per port its automaton state; per slot variable one value word group or an absent
// marker; the defer queue; the port queues) is fixed by the context's core: records are only
// meaningful to contexts of one core. `decode_state` gives the four-list view for tests and
// debugging.
//
// Capture allocates nothing beyond its output buffer; restore allocates nothing once the
// context's lists have grown to their working size.
#include "model/context.h"
#include "model/state_record.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::model {

// The canonical record: port states mapped to their class representatives, variables outside
// `relevant_vars` reset, predicate domains collapsed; Extern-valued variables and captured
// values left out. `out` is overwritten. (The replay's exact states are the raw records of
// `snapshot_model_state`.)
void capture_model_state(const ModelContext& ctx, std::vector<std::uint32_t>& out);
StateRecord capture_model_state(const ModelContext& ctx);
// The raw record (no canonicalisation).
void snapshot_model_state(const ModelContext& ctx, std::vector<std::uint32_t>& out);
StateRecord snapshot_model_state(const ModelContext& ctx);
// Loads a record of this context's core; forgets the stored reply.
void restore_model_state(ModelContext& ctx, std::span<const std::uint32_t> words);

// The four-list view of a record.
struct DecodedState {
    std::vector<std::uint64_t> port_states;
    std::vector<std::vector<Binding>> slot_values;
    std::vector<DeferredBlock> defer_queue;
    std::vector<PortQueue> queues;
    friend bool operator==(const DecodedState&, const DecodedState&) = default;
};
DecodedState decode_state(const ModelCore& core, std::span<const std::uint32_t> words);

// The words of one variable's value in a record, from its first word.
std::size_t value_words(std::uint32_t first);
// Where the parts of a record start: `out[k]` is the first word of variable k (all slots in
// order, after the port states), and one more entry, the first word after the variables (the
// defer queue and the port queues). False when the record is shorter than its variables.
bool variable_offsets(const ModelCore& core, std::span<const std::uint32_t> words,
                      std::vector<std::uint32_t>& out);

// Rebuilds `queues`: one empty queue per external requires port, in port order.
void reset_queues(ModelContext& ctx);

struct SavedSlotLists {
    std::vector<std::vector<PendingCall>> slots; // empty when every pending list was empty
    std::vector<PortQueue> queues;               // empty when every queue was empty
};
SavedSlotLists save_slot_lists(const ModelContext& ctx);
void load_slot_lists(ModelContext& ctx, const SavedSlotLists& saved);

// Packed states numbered in order of first insertion, in one arena with an open-addressing
// index: the two maps (record to number, number to record) of a state exploration.
//
// The arena is a list of pages that are never moved: a large exploration appends without ever
// copying what it holds, and without the moment when a grown buffer and its old copy are both
// alive. Pages grow from small (a table per expansion stays cheap) to a fixed size.
class StateTable {
  public:
    StateTable() = default;
    StateTable(StateTable&&) noexcept = default;
    StateTable& operator=(StateTable&&) noexcept = default;
    StateTable(const StateTable& other);
    StateTable& operator=(const StateTable& other);

    // The number of `words`, and whether it was new.
    std::pair<std::uint32_t, bool> insert(std::span<const std::uint32_t> words);
    std::optional<std::uint32_t> find(std::span<const std::uint32_t> words) const;
    // The same with `h`, the `state_hash` of `words`, known: a lookup followed by an insert
    // hashes once.
    std::pair<std::uint32_t, bool> insert_hashed(std::span<const std::uint32_t> words,
                                                 std::uint64_t h);
    std::optional<std::uint32_t> find_hashed(std::span<const std::uint32_t> words,
                                             std::uint64_t h) const;
    // The `state_hash` of record `id`.
    std::uint64_t hash(std::uint32_t id) const { return hashes_[id]; }
    std::span<const std::uint32_t> get(std::uint32_t id) const {
        return {starts_[id], lengths_[id]};
    }
    std::size_t size() const { return starts_.size(); }
    std::size_t arena_words() const { return words_; }
    // Forgets every record, keeping the memory for the next use.
    void clear();

  private:
    void grow();
    std::uint32_t* place(std::size_t n);

    struct Page {
        std::unique_ptr<std::uint32_t[]> words;
        std::size_t capacity = 0;
    };
    std::vector<Page> pages_;
    std::size_t page_ = 0; // the page being filled
    std::size_t used_ = 0; // words used in it
    std::size_t words_ = 0;
    std::vector<const std::uint32_t*> starts_;
    std::vector<std::uint32_t> lengths_;
    std::vector<std::uint32_t> index_;  // state numbers; kNone empty
    std::vector<std::uint64_t> hashes_; // per state, for growing and probing
};

} // namespace corvane::model

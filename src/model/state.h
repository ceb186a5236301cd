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
#include "lts/transition.h"
#include "model/context.h"
#include "model/eval.h"
#include "model/state_record.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace corvane::model {

// The canonical record: port states mapped to their class representatives, variables outside
// `relevant_vars` reset, predicate domains collapsed; Extern-valued variables and captured
// values left out. With `exact_states` set, the raw snapshot. `out` is overwritten.
void capture_model_state(const ModelContext& ctx, std::vector<std::uint32_t>& out);
StateRecord capture_model_state(const ModelContext& ctx);
// Loads a record of this context's core; clears the state cache (and the stored reply).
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
class StateTable {
  public:
    // The number of `words`, and whether it was new.
    std::pair<std::uint32_t, bool> insert(std::span<const std::uint32_t> words);
    std::optional<std::uint32_t> find(std::span<const std::uint32_t> words) const;
    std::span<const std::uint32_t> get(std::uint32_t id) const {
        return {arena_.data() + offsets_[id], offsets_[id + 1] - offsets_[id]};
    }
    std::size_t size() const { return offsets_.size() - 1; }
    std::size_t arena_words() const { return arena_.size(); }
    // Forgets every record, keeping the memory for the next use.
    void clear();

  private:
    void grow();

    std::vector<std::uint32_t> arena_;
    std::vector<std::size_t> offsets_{0};
    std::vector<std::uint32_t> index_;  // state numbers; kNone empty
    std::vector<std::uint64_t> hashes_; // per state, for growing and probing
};

// ---- exploring one stored state ----

// What the executor's state expansion (`expand_state`) works with: the source state's number and
// record, the initial state's number, the state table (record <-> number; a new successor gets
// the next number, `states.size()`, and is appended to `new_states`) and the transition list it
// appends every outgoing transition to. It restores the record itself.
template <class Transition = lts::Transition> struct ExpandRequest {
    std::uint32_t source = 0;
    std::span<const std::uint32_t> record;
    std::uint32_t initial = 0;
    StateTable& states;
    std::vector<Transition>& transitions;
    std::vector<std::uint32_t>& new_states;
};

template <class Transition = lts::Transition>
using ExpandState = std::function<void(ModelContext&, ExpandRequest<Transition>&)>;

template <class Transition = lts::Transition> struct StateExploration {
    std::vector<Transition> transitions;
    StateTable states; // the explored state is number 0
};

// The outgoing transitions of one stored state, as local state 0 (also its initial state). The
// expansion belongs to the executor, which hands itself in; the interpreter's run-time map kept
// across steps is emptied by that expansion when it starts.
template <class Transition>
StateExploration<Transition> explore_state(ModelContext& ctx, std::span<const std::uint32_t> record,
                                           const ExpandState<Transition>& expand) {
    StateExploration<Transition> out;
    out.states.insert(record);
    clear_eval_caches(ctx.eval_caches);
    const std::vector<std::uint32_t> source(record.begin(), record.end());
    std::vector<std::uint32_t> new_states;
    ExpandRequest<Transition> request{0, source, 0, out.states, out.transitions, new_states};
    expand(ctx, request);
    return out;
}

} // namespace corvane::model

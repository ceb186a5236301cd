#pragma once
// The run-to-completion executor: expanding one stored state of a component or interface into
// all its outgoing transitions.
//
// `expand_state` restores the state, emits the verdicts that follow from the state itself
// (range error, invariant, native compliance, declarative illegal), applies the lazy prune of
// stale deferred blocks, and then tries every enabled trigger from a freshly restored context,
// in a fixed order (deferred block, initial pending entries, provides events, spontaneous
// requires events, external delivery and enqueue, interface spontaneous events). The order
// fixes the order of the transitions and of the fresh state ids, so the search that numbers
// states by it gives the same LTS on every run.
//
// Ids: every fresh state takes the next value of `Successors::next_id`. Intermediate states of a
// label chain and the sinks of verdicts get ids but no record; successor states are registered
// with their record. The caller seeds the sink with the expanded state under its own id.
#include "exec/run.h"
#include "exec/session.h"
#include "lts/transition.h"
#include "model/core.h"
#include "model/state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::exec {

// Where one expansion writes: the transitions in emission order, the next free id, and the
// successor states registered so far (record -> id, in registration order; a completion may
// register a state under an id it took before other states were registered).
class Successors {
  public:
    std::vector<lts::Transition> transitions;
    std::uint64_t next_id = 0;
    // Present while an exploration is recorded for the replay.
    StepRecorder* recorder = nullptr;

    // The id of a registered record.
    std::optional<std::uint64_t> find(std::span<const std::uint32_t> record) const {
        return find_hashed(record, model::state_hash(record));
    }
    // Registers a record (not yet registered) under `id`.
    void add(std::uint64_t id, std::span<const std::uint32_t> record) {
        add_hashed(id, record, model::state_hash(record));
    }
    // The id of the record: its registered id, or a fresh one under which it is registered.
    std::uint64_t intern(std::span<const std::uint32_t> record) {
        const std::uint64_t h = model::state_hash(record);
        if (auto id = find_hashed(record, h))
            return *id;
        const std::uint64_t id = next_id++;
        add_hashed(id, record, h);
        return id;
    }
    // `find` and `add` with the record's `model::state_hash` known.
    std::optional<std::uint64_t> find_hashed(std::span<const std::uint32_t> record,
                                             std::uint64_t h) const {
        auto n = table_.find_hashed(record, h);
        return n ? std::optional(ids_[*n]) : std::nullopt;
    }
    void add_hashed(std::uint64_t id, std::span<const std::uint32_t> record, std::uint64_t h) {
        table_.insert_hashed(record, h);
        ids_.push_back(id);
    }
    // The registered states in registration order.
    std::size_t size() const { return ids_.size(); }
    std::uint64_t id(std::size_t k) const { return ids_[k]; }
    std::span<const std::uint32_t> record(std::size_t k) const {
        return table_.get(static_cast<std::uint32_t>(k));
    }
    // Its `model::state_hash`.
    std::uint64_t record_hash(std::size_t k) const {
        return table_.hash(static_cast<std::uint32_t>(k));
    }

    // A point to roll back to: everything added after it is taken back.
    struct Mark {
        std::size_t transitions = 0;
        std::size_t states = 0;
        std::uint64_t next_id = 0;
    };
    Mark mark() const { return {transitions.size(), ids_.size(), next_id}; }
    void rollback(const Mark& m);
    // Forgets everything (keeps the memory).
    void clear();

  private:
    model::StateTable table_;
    std::vector<std::uint64_t> ids_;
};

// Every outgoing transition of the stored state `state` (id `state_id`) into `out`, run in the
// session `s` on the context `ctx` (a context of the session's model). The initial state
// (`state_id == initial_id`) gets no range or invariant check and works off the session's initial
// pending entries once. A try that cannot handle its trigger ends the process with an internal
// error. On return the context holds what the last try left in it. May be called while another
// expansion of the same session is under way (from inside a try): it works on scratch of its own.
void expand_state(Session& s, ModelContext& ctx, std::uint64_t state_id,
                  std::span<const std::uint32_t> state, std::uint64_t initial_id, Successors& out);

// The outgoing transitions of one stored state as local state 0 (also its initial state); the
// sink holds the state itself as its first registered record.
Successors explore_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state);
// The same into `out`, which is cleared first and keeps its memory (a caller that explores many
// states reuses one).
void explore_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state,
                   Successors& out);
// The same for a state a step reached, not the context's initial state: it gets the range and
// invariant checks the search gives every state but the initial one. A caller that explores a
// model state by state (the composer's leaves) explores its initial state with
// `explore_initial_state` and every other with this, so that it sees what the model's own
// search sees.
void explore_reached_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state,
                           Successors& out);
// The context's initial state with the checks the search makes before it expands it: a variable
// out of its range gives it the one transition "<range-error>", a broken invariant an
// "<invariant>" before its moves.
void explore_initial_state(Session& s, ModelContext& ctx, std::span<const std::uint32_t> state,
                           Successors& out);
// The same with a step recorder installed for the replay; returns what it recorded too.
struct RecordedExploration {
    Successors exploration;
    StepRecorder recorded;
};
RecordedExploration explore_state_recorded(Session& s, ModelContext& ctx,
                                           std::span<const std::uint32_t> state);

// True when the deferred block no longer applies: some variable of its instance that the block
// does not bind itself now holds a value other than the one it recorded.
bool is_stale_pending_entry(const model::DeferredBlock& entry, const ModelContext& ctx);
// The same against a record's variable values, one list per slot.
bool is_stale_pending_entry(const model::DeferredBlock& entry,
                            std::span<const std::vector<model::Binding>> slot_values);

} // namespace corvane::exec

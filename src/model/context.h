#pragma once
// The run-time part of one selected model: `ModelContext`, its mutable state over an immutable
// shared core (core.h).
//
// A context is a small mutable state (port states and interface values, slot variable values,
// pending calls, the defer queue, the port queues, the evaluation caches) over an immutable
// shared core (`ModelCore`: declarations, ports with their arms and automata, slots with their
// compiled handler arms, functions, bindings, minimisation vectors, relevance). Copying a context
// costs one reference count plus the mutable words; every worker, leaf and replay alternative
// works on its own copy, one thread at a time. Nothing writes the core after construction.
//
// This header is what code that only moves states and values needs; the core, with its syntax
// trees, is in core.h, and so are the accessors that read the core (`port_vars`, `slot_vars`).
//
// How the interpreter and the executor use it (restore -> step -> capture):
//   - `restore_model_state(ctx, words)` (state.h) loads a stored state; `capture_model_state(ctx,
//     out)` writes the canonical successor into `out` without allocating beyond it.
//   - Variables are addressed by index: slot s's values are `ctx.slot_vars(s)`, its names
//     `core.slots[s].var_names` (same order); a value holding `ModelValue::absent()` is not in the
//     slot's variable list (its Extern value was dropped by a capture). `slot_var_index` finds an
//     index by name once, at compile time. Port p's interface values are `ctx.port_vars(p)`, names
//     `core.ports[p].var_names`; `ctx.port_states[p]` is its automaton state.
//   - Names are interned in `core.pool` (`TextId`); compile expressions with `compile_expr`
//     (expr_code.h) and evaluate them with `eval_expr` / `eval_bool` (eval.h) in an `EvalEnv`.
//   - Handler arms: `core.slots[s].arms` (guard compiled in `guard_code`, body shared and
//     never written); ports' arms in `core.ports[p].arms` with their bodies compiled in
//     `core.ports[p].program` for the value-list walkers (walkers.h).
//   - Deferred blocks name their body by `DeferredBlock::body`, an index into
//     `core.defer_bodies`; `core.defer_site(defer_stmt.id)` gives the index of a Defer statement.
//   - Protocol automata: `core.ports[p].automaton` with the queries of iface_lts.h.
#include "model/value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::model {

using PortIndex = std::uint32_t;
using SlotIndex = std::uint32_t;

struct ModelCore;

// ---- run-time records ----

struct QueueEntry {
    TextId port = kEmptyText;
    TextId event = kEmptyText;
    friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

struct PortQueue {
    TextId port_name = kEmptyText;
    std::vector<QueueEntry> entries;
    friend bool operator==(const PortQueue&, const PortQueue&) = default;
};

struct DeferredBlock {
    std::uint32_t body = 0; // index into ModelCore::defer_bodies
    std::vector<Binding> captured;
    std::vector<TextId> own_names;
    std::optional<std::vector<TextId>> restore_names;
    std::uint64_t comp_idx = 0;
    friend bool operator==(const DeferredBlock&, const DeferredBlock&) = default;
};

// The pending deferred blocks of a state, the first the next to run. A restore keeps them as the
// state record holds them (their words) and decodes a block only where it is read: a try reads
// the first one at most, and the capture that ends it copies back the words of the blocks nobody
// decoded. A long queue then costs a restore a copy of words, not a decode of every block with
// its names. Nothing here changes behind a const reference, so a context read by one thread at a
// time needs no lock (the parallel search gives each worker its own).
class DeferQueue {
  public:
    DeferQueue() = default;
    DeferQueue(std::vector<DeferredBlock> blocks) : blocks_(std::move(blocks)) {}

    std::size_t size() const { return raw_count_ + blocks_.size(); }
    bool empty() const { return size() == 0; }
    // A copy of the first block (the queue must not be empty).
    DeferredBlock front() const;
    // Drops the first block (the queue must not be empty).
    void pop_front();
    void push_back(DeferredBlock block) { blocks_.push_back(std::move(block)); }
    DeferredBlock& emplace_back() { return blocks_.emplace_back(); }
    void clear();
    void assign(std::size_t n, const DeferredBlock& block);
    // Every block decoded, as a list to read or edit in place.
    std::vector<DeferredBlock>& blocks();
    // Every block, decoded into a copy (for a reader of a const context).
    std::vector<DeferredBlock> decoded() const;
    friend bool operator==(const DeferQueue& a, const DeferQueue& b) {
        return a.decoded() == b.decoded();
    }

    // The state record's side (state.cpp): `count` blocks encoded in `words`, and the encoding
    // of every block appended to `out`.
    void load_words(std::span<const std::uint32_t> words, std::uint32_t count);
    void append_words(std::vector<std::uint32_t>& out) const;

  private:
    // The blocks not decoded, first in order: `raw_count_` encoded blocks in `raw_` from
    // `raw_at_`; then the decoded ones.
    std::vector<std::uint32_t> raw_;
    std::size_t raw_at_ = 0;
    std::uint32_t raw_count_ = 0;
    std::vector<DeferredBlock> blocks_;
};

// A slot's pending entry: a call committed on a requires port.
struct PendingCall {
    TextId port = kEmptyText;
    TextId event = kEmptyText;
    std::optional<std::vector<Binding>> vars;
    friend bool operator==(const PendingCall&, const PendingCall&) = default;
};

// The values a provides port's interface announced for the out events of one step, in order:
// (out event, the port's interface values after it).
using AnnouncedOutValues = std::vector<std::pair<TextId, std::vector<ModelValue>>>;

// What the run of one step keeps beside the model state: the reply given, and per provides port
// the out events of the step so far. The interpreter and the executor carry them between runs.
struct EvalCaches {
    // The reply the handler being executed gave.
    std::optional<ModelValue> reply_value;
    // Per port: the announced values of the step's out events, and how many of them were sent.
    std::unordered_map<PortIndex, AnnouncedOutValues> announced_out_values;
    std::unordered_map<PortIndex, std::uint64_t> announced_out_cursor;
    // Per port: the out events sent that match no whole spontaneous step of its interface yet.
    std::unordered_map<PortIndex, std::vector<TextId>> pending_out_events;
};

// How a replay treats a verdict it cannot render at the start or the end of a trail.
enum class VerdictMode : std::uint8_t { Strict, Lenient, Off };

class ModelContext {
  public:
    ModelContext() = default;
    explicit ModelContext(std::shared_ptr<const ModelCore> core);

    const ModelCore& model() const { return *core; }

    // Port p's interface values and slot s's variable values (defined in core.h).
    inline std::span<ModelValue> port_vars(PortIndex p);
    inline std::span<const ModelValue> port_vars(PortIndex p) const;
    inline std::span<ModelValue> slot_vars(SlotIndex s);
    inline std::span<const ModelValue> slot_vars(SlotIndex s) const;
    // The first present variable of that name in slot s, or null.
    const ModelValue* find_slot_var(SlotIndex s, TextId name) const;
    // As (name, value) lists: the present variables of a slot / the interface values of a port.
    std::vector<Binding> slot_variables(SlotIndex s) const;
    std::vector<Binding> interface_vars(PortIndex p) const;

    std::shared_ptr<const ModelCore> core;
    std::vector<std::uint32_t> port_states;
    std::vector<ModelValue> port_values;
    std::vector<ModelValue> slot_values;           // ModelValue::absent() marks a dropped variable
    std::vector<std::vector<PendingCall>> pending; // per slot
    DeferQueue defer_queue;
    std::vector<PortQueue> queues;
    EvalCaches eval_caches;

    // The model's settings: the file it was read from and the queue bounds.
    std::string model_path;
    std::uint64_t queue_size = 3;
    std::uint64_t queue_size_defer = 2;
    std::uint64_t queue_size_external = 1;

    // How a replay extends the end of a trace: 0 a plain replay, 1 an open interactive session,
    // 2 an intermediate turn of a trace check. Only a plain replay judges the state it ends in.
    std::uint8_t extend_mode = 0;
    // The last replayed event label (cut to its last two dotted parts), which the no-match
    // verdict of a "<match>" end cites; absent before any.
    std::optional<std::string> match_label;
    // A replay completes a trailing flush of the trace's last step (set from `--flush`).
    bool flush_mode = false;
    // The run is turn by turn (an interactive session or a trace check): the simulator's
    // replays then skip the reachability trial unless they extend an open session's trace.
    bool repl_mode = false;
    // Deferred blocks may be discharged in any order, not only the order they were queued in
    // (set from `--defer-any-order`).
    bool defer_any_order = false;
    // Ports of a single-leaf system replay's leaf that the system binds to foreign components:
    // the walker leaves their requires-out events to the system. Empty everywhere else.
    std::vector<std::string> foreign_bound_ports;
    // The context is a single-leaf system replay's leaf: a call it refuses is the system's
    // illegal action, as the system's LTS shows it, not a break of the leaf's interface.
    bool system_leaf = false;

    // The replay's switches, all 0 when the context is built. A replay that only has to be
    // rendered, not judged for compliance reachability, skips its trial run.
    bool skip_reachability_trial = false;
    // How a replay treats a verdict it cannot render at the start or the end of a trail:
    VerdictMode verdict_mode = VerdictMode::Strict;
    // Set by the simulator's interactive front ends on a copy for some trial replays.
    bool interactive_probe = false;
    // Hops a replay's end-of-trace extension drove; one counter shared by a context and all its
    // copies (the check-trace run reads it after a trial on a copy).
    std::shared_ptr<std::atomic<std::uint64_t>> extension_hops =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace corvane::model

#pragma once
// The executable form of one selected model: `ModelContext`.
//
// A context is an immutable shared core (`ModelCore`: declarations, ports with their arms and
// automata, slots with their compiled handler arms, functions, bindings, minimisation vectors,
// relevance) and a small mutable state (port states and interface values, slot variable values,
// pending calls, the defer queue, the port queues, the evaluation caches). Copying a context
// costs one reference count plus the mutable words; every worker, leaf and replay alternative
// works on its own copy, one thread at a time. Nothing writes the core after construction.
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
#include "frontend/syntax/ast.h"
#include "lts/lts.h"
#include "model/detail/fast_hash.h"
#include "model/expr_code.h"
#include "model/iface_lts.h"
#include "model/stmt_program.h"
#include "model/text_pool.h"
#include "model/value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::model {

using PortIndex = std::uint32_t;
using SlotIndex = std::uint32_t;

using detail::IdMap;
using detail::TextMap;
using NameSet = lib::TextSet;

// A table of declarations by name that keeps declaration order (a later declaration of the
// same name replaces the earlier one in its place), so that walks over it are deterministic.
template <class D> class DeclTable {
  public:
    void insert(const std::string& name, D decl) {
        if (auto it = index_.find(name); it != index_.end()) {
            items_[it->second].second = std::move(decl);
            return;
        }
        index_.emplace(name, items_.size());
        items_.emplace_back(name, std::move(decl));
    }
    const D* find(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const std::vector<std::pair<std::string, D>>& items() const { return items_; }
    std::vector<std::pair<std::string, D>>& items() { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

  private:
    std::vector<std::pair<std::string, D>> items_;
    TextMap<std::size_t> index_;
};

// A model function prepared for calls from expressions.
struct FunctionCode {
    enum class Body : std::uint8_t { Expression, Statements, Empty };
    Body body = Body::Empty;
    TextId name = kEmptyText;
    std::vector<TextId> formals; // kNoText for a formal without a name
    ExprCode expr;               // Body::Expression
    ModelValue default_value;    // Body::Empty: the default value of the return type
};

// One compiled handler of a component behaviour.
struct HandlerArm {
    frontend::SrcLoc loc;
    std::optional<frontend::SrcLoc> on_kw_loc;
    std::optional<frontend::Expr> guard;
    std::string port; // empty when the trigger names only an event
    std::string event;
    std::vector<std::string> parameters;
    frontend::StmtList body; // shared, never written after construction
    std::uint32_t arm_id = 0;
    bool from_otherwise = false;
    // Compiled forms.
    TextId port_id = kEmptyText;
    TextId event_id = kEmptyText;
    std::vector<TextId> parameter_ids;
    std::optional<ExprCode> guard_code;
};

// The reduced arm a port keeps.
struct PortArm {
    frontend::SrcLoc loc;
    std::optional<frontend::SrcLoc> on_kw_loc;
    std::optional<frontend::Expr> guard;
    std::string event;
    std::vector<frontend::Stmt> body;
    // Compiled forms; `body_list` is a list of the port's `program`.
    TextId event_id = kEmptyText;
    std::optional<ExprCode> guard_code;
    std::uint32_t body_list = 0;
};

struct ModelPort {
    std::shared_ptr<const InterfaceLts> automaton; // null when absent
    std::string name;
    std::string interface_name;
    std::vector<Binding> interface_vars; // initial values; the current ones are in the context
    std::vector<frontend::Expr> invariants;
    std::vector<PortArm> arms;
    std::vector<frontend::Event> events;
    TextMap<std::string> var_types; // variable name -> type name
    frontend::PortDirection direction = frontend::PortDirection::Provides;
    bool external = false;
    bool boundary_port = false;
    bool blocking = false;
    // Compiled forms.
    TextId name_id = kEmptyText;
    std::vector<TextId> var_names;  // of `interface_vars`, in order
    std::uint32_t value_offset = 0; // into ModelContext::port_values
    StmtProgram program;            // the arms' bodies and the interface's statement functions
    std::vector<ExprCode> invariant_codes;
};

// Per-variable facts of a slot that capture and the range check read on every state.
struct SlotVarInfo {
    bool relevant = true;                   // false: reset when captured
    std::uint32_t domain = kNone;           // index into ModelCore::domains, when collapsed
    std::optional<IntRange> declared_range; // of the model's declared type (check_range)
};

struct VariableSlot {
    std::string component_name;
    std::vector<std::string> path;
    std::vector<Binding> variables; // initial values; the current ones are in the context
    std::vector<HandlerArm> arms;
    TextMap<frontend::FunctionDecl> functions;
    TextMap<std::vector<std::string>> enum_types;
    TextMap<IntRange> int_ranges;
    // Compiled forms.
    std::vector<TextId> var_names;
    std::uint32_t value_offset = 0; // into ModelContext::slot_values
    IdMap<FunctionCode> function_codes;
    std::vector<SlotVarInfo> var_info;
};

struct PortBinding {
    std::vector<std::string> left;
    std::vector<std::string> right;
    // The instance path of the system that declares the binding ("sut" for the selected system;
    // a nested system's bindings name their endpoints from the selected system down).
    std::vector<std::string> path;
    friend bool operator==(const PortBinding&, const PortBinding&) = default;
};

// A compiled invariant member of the model's behaviour.
struct InvariantCode {
    std::optional<ExprCode> precondition;
    ExprCode expr;
    std::optional<frontend::SrcLoc> loc;
};

// The immutable part of a context, shared by all its copies.
struct ModelCore {
    std::shared_ptr<TextPool> pool;
    frontend::ComponentDecl model_decl;
    std::vector<ModelPort> ports;
    std::vector<VariableSlot> slots;
    std::vector<TextMap<PortIndex>> slot_port_maps;
    std::vector<PortBinding> bindings;
    std::vector<std::vector<std::vector<std::string>>> binding_boundaries;
    std::vector<std::pair<PortIndex, PortIndex>> connections;
    std::string default_port_name = "client";
    std::vector<std::optional<std::vector<std::uint32_t>>> port_minimisation;
    TextMap<std::vector<std::string>> enum_types;
    TextMap<IntRange> int_ranges;
    TextMap<std::string> extern_types;
    TextMap<PortIndex> port_index;
    TextMap<PortIndex> outer_port_index;
    DeclTable<frontend::InterfaceDecl> interfaces;
    TextMap<frontend::FunctionDecl> functions;
    TextMap<std::string> enum_short_names;
    DeclTable<frontend::ComponentDecl> components;
    std::optional<NameSet> relevant_vars;
    std::optional<TextMap<std::vector<ModelValue>>> predicate_domains;
    bool is_system = false;
    bool is_interface = false;

    // Compiled forms.
    IdMap<PortIndex> port_index_by_id;
    IdMap<FunctionCode> function_codes; // by qualified name
    std::vector<InvariantCode> model_invariants;
    std::vector<frontend::StmtList> defer_bodies;
    IdMap<std::uint32_t> defer_sites; // AstId of a Defer statement -> index into defer_bodies
    std::vector<std::vector<ModelValue>> domains; // predicate domains by SlotVarInfo::domain
    std::uint32_t port_value_count = 0;
    std::uint32_t slot_value_count = 0;

    TextId intern(std::string_view text) const { return pool->intern(text); }
    std::string_view text(TextId id) const { return pool->text(id); }
    std::optional<std::uint32_t> defer_site(frontend::AstId defer_stmt) const {
        auto it = defer_sites.find(defer_stmt);
        return it == defer_sites.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<PortIndex> find_port(TextId name) const {
        auto it = port_index_by_id.find(name);
        return it == port_index_by_id.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::uint32_t> slot_var_index(SlotIndex s, TextId name) const;
    std::optional<std::uint32_t> port_var_index(PortIndex p, TextId name) const;
};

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

// A slot's pending entry: a call committed on a requires port.
struct PendingCall {
    TextId port = kEmptyText;
    TextId event = kEmptyText;
    std::optional<std::vector<Binding>> vars;
    friend bool operator==(const PendingCall&, const PendingCall&) = default;
};

struct EvalCacheEntry {
    std::vector<ModelValue> values;
    TextId text_a = kEmptyText;
    TextId text_b = kEmptyText;
    std::vector<ModelValue> values_b;
    std::uint64_t word = 0;
};

// The evaluation caches; the interpreter and the executor give the maps their meaning.
struct EvalCaches {
    std::optional<ModelValue> reply_value;
    std::unordered_map<std::uint64_t, EvalCacheEntry> state_cache;
    std::unordered_map<std::uint64_t, std::vector<std::pair<TextId, std::vector<ModelValue>>>> map3;
    std::unordered_map<std::uint64_t, std::uint64_t> map4;
    std::unordered_map<std::uint64_t, std::vector<TextId>> map5;
};

// What running a trigger notes in the context besides the model state: the interpreter and the
// executor write these, LTS generation and the replay read them. Never part of a stored state.
struct RangeErrorReport {
    std::string message;
    std::optional<std::string> type_name;
    std::optional<frontend::SrcLoc> decl_loc;
    std::string subject; // "variable" or "formal"
    std::optional<frontend::SrcLoc> site_loc;
};

struct NoncomplianceDetail {
    std::string port;
    std::string event;
    std::vector<std::string> expected_out_events;
    std::optional<ModelValue> expected_reply;
};

struct RunNotes {
    // Tags of the executed Empty statements that carry one.
    lts::IdSet reached_tags;
    // (state id, trigger text) where more than one handler could take one trigger.
    std::vector<std::pair<std::uint64_t, std::string>> ambiguous_triggers;
    std::optional<RangeErrorReport> range_error_report;
    std::optional<frontend::SrcLoc> defer_overflow_location;
    std::optional<NoncomplianceDetail> noncompliance_detail;
};

class ModelContext {
  public:
    ModelContext() = default;
    explicit ModelContext(std::shared_ptr<const ModelCore> core);

    const ModelCore& model() const { return *core; }

    std::span<ModelValue> port_vars(PortIndex p) {
        const ModelPort& port = core->ports[p];
        return {port_values.data() + port.value_offset, port.var_names.size()};
    }
    std::span<const ModelValue> port_vars(PortIndex p) const {
        const ModelPort& port = core->ports[p];
        return {port_values.data() + port.value_offset, port.var_names.size()};
    }
    std::span<ModelValue> slot_vars(SlotIndex s) {
        const VariableSlot& slot = core->slots[s];
        return {slot_values.data() + slot.value_offset, slot.var_names.size()};
    }
    std::span<const ModelValue> slot_vars(SlotIndex s) const {
        const VariableSlot& slot = core->slots[s];
        return {slot_values.data() + slot.value_offset, slot.var_names.size()};
    }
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
    std::vector<DeferredBlock> defer_queue;
    std::vector<PortQueue> queues;
    EvalCaches eval_caches;
    RunNotes notes;

    std::string model_path;
    std::uint64_t queue_size = 3;
    std::uint64_t queue_size_defer = 2;
    std::uint64_t queue_size_external = 1;
    std::uint64_t threads = 1;
    // Shared by every copy (and by the leaf contexts of a flattened system).
    std::shared_ptr<std::atomic<std::uint64_t>> run_counter;
    std::uint64_t expanding_state = 0; // the state the expansion works on
    // The executor, the generators and the replay add their own run-time records here (the step
    // recorder, the enumeration's map, replay switches); construction only sets the above.
    bool compress_leaves = true;
    bool early_stop = false;
    // The search hands out the stored state of every state it keeps (traces, lts-walk).
    bool keep_state_records = false;
    // The state whose trigger enumerations the interpreter traces ("[dbg]" lines); absent: the
    // CRV_DBG_STATE value.
    std::optional<std::uint64_t> debug_state;
    bool exact_states = false;
    // Entries of the first instance's queue to work off at the initial state (a caller such as
    // the system cascade places them); the first expansion of the initial state consumes them.
    std::vector<PendingCall> initial_pending;
};

// The location text of rendered traces and verdicts, relative to the context's model path.
std::string source_location_text(const ModelContext& ctx, const frontend::SrcLoc& loc);

} // namespace corvane::model

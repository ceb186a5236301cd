#pragma once
// The immutable part of a selected model, shared by every copy of its context: `ModelCore`
// (declarations, ports with their arms and automata, slots with their compiled handler arms,
// functions, bindings, minimisation vectors, relevance), and the context's accessors that read
// it. See context.h for how the interpreter and the executor use both.
#include "frontend/syntax/ast.h"
#include "model/context.h"
#include "model/fast_hash.h"
#include "model/expr_code.h"
#include "model/iface_lts.h"
#include "model/paths.h"
#include "model/stmt_program.h"
#include "model/stmt_sites.h"
#include "model/text_pool.h"
#include "model/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::model {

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
    frontend::syntax::SrcLoc loc;
    std::optional<frontend::syntax::SrcLoc> on_kw_loc;
    std::optional<frontend::syntax::Expr> guard;
    std::string port; // empty when the trigger names only an event
    std::string event;
    std::vector<std::string> parameters;
    frontend::syntax::StmtList body; // shared, never written after construction
    std::uint32_t arm_id = 0;
    bool from_otherwise = false;
    // Compiled forms.
    TextId port_id = kEmptyText;
    TextId event_id = kEmptyText;
    std::vector<TextId> parameter_ids;
    std::optional<ExprCode> guard_code;
    StmtSites sites; // of `body`
};

// The reduced arm a port keeps.
struct PortArm {
    frontend::syntax::SrcLoc loc;
    std::optional<frontend::syntax::SrcLoc> on_kw_loc;
    std::optional<frontend::syntax::Expr> guard;
    std::string event;
    std::vector<frontend::syntax::Stmt> body;
    // Compiled forms; `body_list` is a list of the port's `program`.
    TextId event_id = kEmptyText;
    std::optional<ExprCode> guard_code;
    std::uint32_t body_list = 0;
    StmtSites sites; // of `body`
};

struct ModelPort {
    std::shared_ptr<const InterfaceLts> automaton; // null when absent
    std::string name;
    std::string interface_name;
    std::vector<Binding> interface_vars; // initial values; the current ones are in the context
    std::vector<frontend::syntax::Expr> invariants;
    std::vector<PortArm> arms;
    std::vector<frontend::syntax::Event> events;
    TextMap<std::string> var_types; // variable name -> type name
    frontend::syntax::PortDirection direction = frontend::syntax::PortDirection::Provides;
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
    // `path` below the selected system, in the core's `paths` (empty for a component model).
    PathId instance_path = PathTable::empty;
    std::vector<Binding> variables; // initial values; the current ones are in the context
    std::vector<HandlerArm> arms;
    TextMap<frontend::syntax::FunctionDecl> functions;
    TextMap<std::vector<std::string>> enum_types;
    TextMap<IntRange> int_ranges;
    // Compiled forms.
    std::vector<TextId> var_names;
    std::uint32_t value_offset = 0; // into ModelContext::slot_values
    IdMap<FunctionCode> function_codes;
    std::vector<SlotVarInfo> var_info;
};

// One binding of the system or of a subsystem below it, its endpoints followed through the
// subsystem ports they name to where they lead no further (a leaf's port, as a rule). Paths are
// entries of the core's `paths`: an endpoint is the instance names from the selected system down,
// then the port (a port of the selected system itself is its name alone).
struct PortBinding {
    PathId left = PathTable::empty;
    PathId right = PathTable::empty;
    // The instance path of the system that declares the binding, below the selected system
    // (empty for the selected system's own bindings).
    PathId scope = PathTable::empty;
    friend bool operator==(const PortBinding&, const PortBinding&) = default;
};

// The subsystem ports the binding endpoints were followed through, as linked entries: `port` is
// the path of one such port (the subsystem instance's path, then the port's name), `next` the
// entry of the next port the endpoint passes, outermost first, `kNoBoundary` after the last.
// Endpoints that go on along the same way share their entries.
inline constexpr std::uint32_t kNoBoundary = 0xffffffffu;
struct BoundaryLink {
    PathId port = PathTable::empty;
    std::uint32_t next = kNoBoundary;
};
// The first entries of a binding's left and right endpoint.
struct BindingBoundaries {
    std::uint32_t left = kNoBoundary;
    std::uint32_t right = kNoBoundary;
};

// A compiled invariant member of the model's behaviour.
struct InvariantCode {
    std::optional<ExprCode> precondition;
    ExprCode expr;
    std::optional<frontend::syntax::SrcLoc> loc;
};

// The immutable part of a context, shared by all its copies.
struct ModelCore {
    std::shared_ptr<TextPool> pool;
    frontend::syntax::ComponentDecl model_decl;
    std::vector<ModelPort> ports;
    std::vector<VariableSlot> slots;
    std::vector<TextMap<PortIndex>> slot_port_maps;
    std::vector<PortBinding> bindings;
    std::vector<BindingBoundaries> binding_boundaries; // one per binding
    std::vector<BoundaryLink> boundary_links;
    PathTable paths; // the endpoints and scopes of `bindings`, and the instance paths of `slots`
    std::vector<std::pair<PortIndex, PortIndex>> connections;
    std::string default_port_name = "client";
    std::vector<std::optional<std::vector<std::uint32_t>>> port_minimisation;
    TextMap<std::vector<std::string>> enum_types;
    TextMap<IntRange> int_ranges;
    TextMap<std::string> extern_types;
    TextMap<PortIndex> port_index;
    TextMap<PortIndex> outer_port_index;
    DeclTable<frontend::syntax::InterfaceDecl> interfaces;
    TextMap<frontend::syntax::FunctionDecl> functions;
    TextMap<std::string> enum_short_names;
    DeclTable<frontend::syntax::ComponentDecl> components;
    std::optional<NameSet> relevant_vars;
    std::optional<TextMap<std::vector<ModelValue>>> predicate_domains;
    bool is_system = false;
    bool is_interface = false;

    // Compiled forms.
    IdMap<PortIndex> port_index_by_id;
    IdMap<FunctionCode> function_codes; // by qualified name
    std::vector<InvariantCode> model_invariants;
    std::vector<frontend::syntax::StmtList> defer_bodies;
    IdMap<std::uint32_t> defer_sites; // AstId of a Defer statement -> index into defer_bodies
    std::vector<std::vector<ModelValue>> domains; // predicate domains by SlotVarInfo::domain
    // The handler clauses and guarded blocks of the model's own behaviour (none for a system),
    // and of each interface by name (none for one without behaviour).
    std::vector<ClauseSites> model_clauses;
    std::vector<FunctionSites> model_function_sites; // its statement-bodied functions
    std::vector<std::string_view> local_names;       // collect_local_names of its behaviour
    TextMap<std::vector<ClauseSites>> interface_clauses;
    std::uint32_t port_value_count = 0;
    std::uint32_t slot_value_count = 0;
    // What a restore and a capture read of the ports, side by side: a state record holds every
    // port's state, and a component with many ports is restored before every try. Per port the
    // bound of its states (its automaton's state count, the largest word without automaton);
    // the ports whose interfaces have variables; the ports whose states a canonical capture maps
    // to others (`port_minimisation`, where it is not the identity), in port order.
    std::vector<std::uint32_t> port_state_bounds;
    std::uint32_t port_state_floor = 0; // the smallest of them (0 until compiled)
    std::vector<PortIndex> valued_ports;
    std::vector<PortIndex> minimised_ports;

    TextId intern(std::string_view text) const { return pool->intern(text); }
    std::string_view text(TextId id) const { return pool->text(id); }
    std::optional<std::uint32_t> defer_site(frontend::syntax::AstId defer_stmt) const {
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

inline std::span<ModelValue> ModelContext::port_vars(PortIndex p) {
    const ModelPort& port = core->ports[p];
    return {port_values.data() + port.value_offset, port.var_names.size()};
}
inline std::span<const ModelValue> ModelContext::port_vars(PortIndex p) const {
    const ModelPort& port = core->ports[p];
    return {port_values.data() + port.value_offset, port.var_names.size()};
}
inline std::span<ModelValue> ModelContext::slot_vars(SlotIndex s) {
    const VariableSlot& slot = core->slots[s];
    return {slot_values.data() + slot.value_offset, slot.var_names.size()};
}
inline std::span<const ModelValue> ModelContext::slot_vars(SlotIndex s) const {
    const VariableSlot& slot = core->slots[s];
    return {slot_values.data() + slot.value_offset, slot.var_names.size()};
}

} // namespace corvane::model

#pragma once
// The construction steps of a model context, in the order `build_model_context` runs them.
// Exposed for the tests of each step; other libraries use build.h.
#include "frontend/syntax/ast.h"
#include "model/core.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::model::detail {

// A core under construction and the first error met (a bound that was exceeded).
struct Builder {
    ModelCore& core;
    frontend::syntax::IdCounter&
        stmt_ids; // the model's statement count: where statements made here draw
    std::optional<std::string> error;
    std::size_t max_protocol_states = kMaxProtocolStates;
    // An automaton depends on its interface alone: ports of one interface share it.
    TextMap<std::shared_ptr<const InterfaceLts>> automata = {};
    void fail(std::string message) {
        if (!error)
            error = std::move(message);
    }
};

// A system whose subsystems nest deeper than this is refused: more levels of subsystems below it
// (a chain of more systems than this inside it). Real models nest a few levels; the bound is
// checked before the instance tree is walked, and also refuses a recursive system (which the
// checks report, but `--skip-wfc` lets through).
inline constexpr std::size_t kMaxSystemDepth = 1000;

// ---- handler arms ----

// Appends the arms of `members` under `enclosing`; a trigger whose port is in `provides` (for an
// interface: the empty name) counts as a provides trigger.
// The entry markers it puts in front of the arms' bodies draw their ids from `stmt_ids`.
void compile_behaviour(const std::vector<frontend::syntax::BehaviorMember>& members,
                       const std::optional<frontend::syntax::Expr>& enclosing,
                       std::vector<HandlerArm>& out, const std::vector<std::string>& provides,
                       frontend::syntax::IdCounter& stmt_ids);
// (line × 100000, saturated to 2^32-1) + column, modulo 2^32.
std::uint32_t arm_id_of(const frontend::syntax::SrcLoc& loc);

// ---- ports, instances, bindings ----

// `owner` is the qualified name of the component declaring the port.
void build_component_instance(Builder& b, const frontend::syntax::Port& port,
                              const std::string& owner);
void build_instance_tree(Builder& b, const frontend::syntax::ComponentDecl& decl,
                         const std::vector<std::string>& path, std::size_t depth);

// Whether the subsystems of `top` nest at most `kMaxSystemDepth` levels deep and none contains
// itself; one walk over the declarations, each system once.
bool nesting_within_bound(const ModelCore& core, const frontend::syntax::ComponentDecl& top);
// Appends to the core the bindings of `system` and of every subsystem below it, its own first,
// then each subsystem instance's in declaration order: each endpoint followed through the
// subsystem ports it names to the endpoint that leads no further (the ports passed through are
// its boundaries), all paths from `system` down. Needs a nesting within the bound.
void flatten_system_bindings(ModelCore& core, const frontend::syntax::ComponentDecl& system);
// The port an endpoint names: a port of the selected system, or a port of the leaf instance at
// the endpoint's instance path (`slot_by_path`: leaf instances by their `instance_path`).
std::optional<PortIndex> find_port_by_path(const ModelCore& core,
                                           const IdMap<std::size_t>& slot_by_path, PathId endpoint);
const frontend::syntax::ComponentDecl*
find_instance_decl(const ModelCore& core, const frontend::syntax::CompoundName& type);

// ---- client side, functions, names ----

// The statements they rebuild draw their ids from `stmt_ids`.
frontend::syntax::ComponentDecl build_client_side(const frontend::syntax::InterfaceDecl& iface,
                                                  frontend::syntax::IdCounter& stmt_ids);
frontend::syntax::Stmt qualify_client_triggers(const frontend::syntax::Stmt& s,
                                               frontend::syntax::IdCounter& stmt_ids);
void build_function_table(const std::vector<frontend::syntax::Decl>& decls,
                          TextMap<frontend::syntax::FunctionDecl>& table);
std::string qualify_type_name(const std::string& scope, const std::string& name);
// The calls in statement position, in the behaviours and in the global functions the model can
// reach, that name nothing the interpreter could call there (no model-wide function, no behaviour
// function, no port of the model, no out event of an interface model): one front-end style error
// line per call, in source order, each followed by a note naming the global or behaviour function
// it stands in, if any. None: all calls resolve.
std::optional<std::string> undefined_global_calls(const ModelCore& core);

// ---- analyses ----

NameSet compute_relevant_variables(const ModelCore& core);
// The constants each variable is only ever compared with ("==", "!=" against literals and enum
// literals, propagated back along plain copies): variable name -> its constants. Variables read
// any other way, and those of types that are not enumerable, have no entry.
TextMap<std::vector<ModelValue>> predicate_abstraction(const ModelCore& core);
// Port name -> the interface variable names read as `port.var`, in first-read order.
std::vector<std::pair<std::string, std::vector<std::string>>>
observed_port_variables(const ModelCore& core);

// ---- compiled forms ----

// Fills the compiled fields of the core (ids, offsets, function codes, guard codes, variable
// facts, defer sites, invariants); runs last, and again whenever the fields it derives from
// change (tests do that).
void compile_core(ModelCore& core);
FunctionCode compile_function(const ModelCore& core, const std::string& name,
                              const frontend::syntax::FunctionDecl& fn);

} // namespace corvane::model::detail

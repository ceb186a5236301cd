#pragma once
// The working record of the checks of one model's behaviour (`ModelCheckContext`) and the rule
// groups that share it: expression typing, name checks, replies, behaviour members, functions
// and the declaration helpers. The interface and component checks build one record per model;
// every rule below reads it, and appends its findings to the shared diagnostics list.
//
// The rules that look inside on-clauses, statements, calls and systems are in
// behaviour_checks.h.
#include "frontend/check/detail/checktypes.h"
#include "frontend/check/detail/wfc_context.h"
#include "frontend/check/queries.h"
#include "frontend/check/symres.h"
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::frontend::check::detail {

// ---------------------------------------------------------------------------------------------
// The record

struct VarEntry {
    CheckType type;
    std::optional<syntax::SrcLoc> loc;
};

// A definition that holds a name in a scope. The kind is one of the fixed texts "enum",
// "subint", "variable", "function", "port", "outer-enum", "outer-subint" and "outer-extern".
struct DeclaredName {
    syntax::SrcLoc loc;
    std::string_view kind;
};

// A scope holds a few names, searched in place; the keys view names in the tree, which outlives
// the checks.
struct Scope {
    OrderedMap<VarEntry, std::string_view> vars;
    OrderedMap<const syntax::FunctionDecl*, std::string_view> functions;
    OrderedMap<DeclaredName, std::string_view> declared;
};

struct PortRecord {
    syntax::SrcLoc loc;
    std::string interface; // qualified when it resolves, else as written
    syntax::PortDirection direction = syntax::PortDirection::Provides;
    bool external = false;
    bool injected = false;
    bool blocking = false;
};

struct ModelCheckContext {
    explicit ModelCheckContext(CheckContext& ctx) : context(ctx) {}

    std::optional<syntax::SrcLoc> on_loc;
    std::optional<syntax::SrcLoc> blocking_loc;
    // Set only while a member variable's initializer is typed.
    std::optional<syntax::SrcLoc> current_loc;
    const syntax::CompoundName* function_return_type = nullptr;
    std::vector<Scope> scopes; // innermost last; never empty
    std::string model_name;
    std::string namespace_prefix;
    // (port, event) of the enclosing on-clause's triggers; the port is empty in interfaces.
    std::vector<std::pair<std::string, std::string>> triggers;
    std::optional<std::string> trigger_port;
    std::optional<std::string> function_name;
    CheckContext& context;
    OrderedMap<PortRecord> ports;
    OrderedMap<const EventTable*> interfaces; // shared tables of the run
    // The event names used so far; names of the tree, kept as views.
    OrderedMap<bool, std::string_view> used_names;
    TextMap<std::string> unknown_type_texts;
    bool is_interface = false;
    bool in_on = false;
    bool in_function = false;
    bool in_blocking = false;
    bool in_member_initializer = false;
    bool in_interface_on = false;
    bool in_invariant = false; // while an invariant and its guard are checked
    // Set while a global function's body is typed: it runs with the variables and functions of
    // the models that call it, which the checks do not know (the model layer looks its names up
    // once a model is selected). A name it does not declare is not reported here and types as
    // unknown; a one-segment call inside an expression of a name some behaviour gives a function
    // may run that function, so it is not taken for the global one. The names of every
    // behaviour's functions.
    const NameSet* callers_functions = nullptr;

    // The one-segment callees of each behaviour function's body, in source order, gathered once
    // for the recursion searches.
    std::unordered_map<const syntax::FunctionDecl*, std::vector<std::string>> callees;
    // The behaviour's functions by name, with the strongly connected component of each in the
    // graph of their calls; built when a recursion rule first asks.
    struct CallGraph {
        TextMap<std::uint32_t> ids;
        std::vector<std::uint32_t> component;
        std::vector<bool> on_cycle;
    };
    std::optional<CallGraph> call_graph;

    // The symbol-table scope of `model_name`, looked up once.
    std::optional<ScopeId> model_scope;
    // The enums and subints of this behaviour under their plain names. They shadow global types
    // of the same name for this model only: later models must not see them.
    TextMap<CheckType> local_types;

    const SymbolTable& symbols() const { return context.symbols; }
    std::vector<Diagnostic>& diagnostics() { return context.diagnostics; }
};

ModelCheckContext new_model_check_context(CheckContext& ctx, std::string model_name,
                                          bool is_interface, std::string namespace_prefix);

// Enters the name in the innermost scope's `declared`, replacing any entry without a check.
// The name is kept as a view: it must outlive the scope (names of the tree do).
void declare_name(std::vector<Scope>& scopes, std::string_view name, std::string_view kind,
                  const syntax::SrcLoc& loc);

// A type by its (plain or qualified) key: this behaviour's own types first, then the declaration
// table's.
const CheckType* find_type(const ModelCheckContext& mcx, std::string_view key);
// `type_of_type_name` with this behaviour's own types in front.
CheckType type_of_type_name(const ModelCheckContext& mcx, std::string_view name);

// The symbol a name denotes as seen from the model's scope (relative or anchored search).
std::optional<SymbolId> resolve_from_model(const ModelCheckContext& mcx,
                                           std::span<const std::string> segments);
// A simple name searched from the model's scope outward.
std::optional<SymbolId> lookup_from_model(const ModelCheckContext& mcx, std::string_view name);
// The global function a callee names, as a call from the model resolves it; null for anything
// else.
const syntax::FunctionDecl* global_function(const ModelCheckContext& mcx,
                                            std::span<const std::string> callee);
// The function a call of the model runs: one of the behaviour's own (innermost scope first),
// else a global function; null for anything else.
const syntax::FunctionDecl* called_function(const ModelCheckContext& mcx,
                                            std::span<const std::string> callee);

// ---------------------------------------------------------------------------------------------
// Declared type references

// The type a declared type reference (a variable's, a parameter's, a return type) denotes, as
// seen from the model: through the symbol the name is bound to, else a lookup from the model's
// scope, else the built-in names and the model's own types. Reports nothing.
CheckType type_of_type_ref(const ModelCheckContext& mcx, const syntax::CompoundName& ref);

// ---------------------------------------------------------------------------------------------
// Expression typing

CheckType type_of_expr(ModelCheckContext& mcx, const syntax::Expr& e);
void expect_bool(std::vector<Diagnostic>& out, const CheckType& t, const syntax::Expr& e);
void expect_int(std::vector<Diagnostic>& out, const CheckType& t, const syntax::Expr& e);
// At the location, else `current_loc`, else `on_loc`, else `blocking_loc`; dropped without one.
void push_error_with_fallback(const std::optional<syntax::SrcLoc>& loc, ModelCheckContext& mcx,
                              std::string message);

// ---------------------------------------------------------------------------------------------
// Names

// What a name of one segment that is no variable denotes when that is no value ("a port", "an
// interface", "a type", ...), else nothing (a variable, a literal, or a name that names nothing).
std::optional<std::string_view> what_is_no_value(const ModelCheckContext& mcx, std::string_view x);
CheckType check_names(ModelCheckContext& mcx, const syntax::CompoundName& name,
                      const std::optional<syntax::SrcLoc>& loc);
CheckType type_of_call(ModelCheckContext& mcx, const syntax::CompoundName& callee,
                       const std::vector<syntax::Expr>& args,
                       const std::optional<syntax::SrcLoc>& loc);
// Reports every name of the expression that is found nowhere, once per place.
void resolve_expr_names(ModelCheckContext& mcx, const syntax::Expr& e);
void resolve_compound_name(ModelCheckContext& mcx, std::span<const std::string> segments,
                           const std::optional<syntax::SrcLoc>& loc);

// An assignment writes one variable: a target of one segment that is no variable, or of more
// segments, names none (a port's interface variable is the interface's own, kept by the events
// through the port). Reported at `loc`, unless an error stands there already (the first segment
// names nothing).
void check_assignment_target(ModelCheckContext& mcx, const syntax::CompoundName& target,
                             const std::optional<syntax::SrcLoc>& loc);

const VarEntry* lookup_in_scope_stack(const ModelCheckContext& mcx, std::string_view name);
const syntax::FunctionDecl* lookup_in_frame_stack(const ModelCheckContext& mcx,
                                                  std::string_view name);
// An event of the interface under check.
const syntax::Event* lookup_model_member(const ModelCheckContext& mcx, std::string_view name);

// The given location, else `current_loc`.
std::optional<syntax::SrcLoc> name_loc_or_current(const std::optional<syntax::SrcLoc>& loc,
                                                  const ModelCheckContext& mcx);

// ---------------------------------------------------------------------------------------------
// Replies

// Whether an event's reply type accepts a reply value of the given type.
bool reply_accepts(const CheckType& event_type, const CheckType& value);
void check_reply(ModelCheckContext& mcx, const syntax::Expr* value,
                 const std::optional<syntax::SrcLoc>& loc);
void check_reply_port(ModelCheckContext& mcx, std::string_view port, const CheckType& value,
                      const std::optional<syntax::SrcLoc>& loc, bool name_port);
// True when the callee names a global function; reports a dropped non-void result.
bool check_call_value_discarded(ModelCheckContext& mcx, const syntax::CompoundName& callee,
                                const std::optional<syntax::SrcLoc>& loc);

// ---------------------------------------------------------------------------------------------
// Behaviour members, functions and the declaration helpers

void check_declarations(ModelCheckContext& mcx, const std::vector<syntax::BehaviorMember>& members,
                        bool is_interface);

// Function name -> location of the first function of that name, for one behaviour.
using FunctionNameMap = TextMap<syntax::SrcLoc>;
void check_function(ModelCheckContext& mcx, const syntax::FunctionDecl& fn, FunctionNameMap& seen);
// The value of an expression function's body (of type `value`) is what it returns: it must fit
// the return type, as a returned value must.
void check_expression_value(ModelCheckContext& mcx, const syntax::FunctionDecl& fn,
                            const syntax::Expr& body, const CheckType& value);

void check_duplicate_definition(ModelCheckContext& mcx, std::string_view name,
                                std::string_view kind, const syntax::SrcLoc& loc);
void declare_variable(std::vector<Scope>& scopes, std::string_view name, CheckType type,
                      std::optional<syntax::SrcLoc> loc);
void check_variable_decl(std::vector<Diagnostic>& out, const syntax::VarDecl& decl);
// The model name is qualified and a body's or behaviour's enum name is not, so this holds only
// for a model declared at the top level.
void check_enum_not_named_like_model(std::vector<Diagnostic>& out, const syntax::EnumDecl& decl,
                                     std::string_view model_name);
void record_otherwise(std::optional<syntax::SrcLoc>& first, std::optional<syntax::SrcLoc> loc,
                      std::vector<Diagnostic>& out);

// ---------------------------------------------------------------------------------------------
// Model checks

void check_interface_model(CheckContext& ctx, const syntax::InterfaceDecl& decl,
                           const std::string& prefix);
void check_component_model(CheckContext& ctx, const syntax::ComponentDecl& decl,
                           const std::string& prefix);
// The record of an interface's behaviour: its events and the names of its body's types.
ModelCheckContext new_interface_check_context(CheckContext& ctx, const syntax::InterfaceDecl& decl,
                                              const std::string& prefix);
// The record of a component's behaviour: its ports with their interfaces' events.
ModelCheckContext new_component_check_context(CheckContext& ctx, const syntax::ComponentDecl& decl,
                                              const std::string& prefix);
// The interface's events, built once per run and shared by every model that needs them.
const EventTable& event_table(const CheckContext& ctx, const syntax::InterfaceDecl& decl);
// The events the model knows under the (qualified) interface name, or null.
const EventTable* events_of(const ModelCheckContext& mcx, std::string_view interface);
// Gives the model's file to the diagnostics from `from` on whose place has none: names and data
// literals keep the raw place of their text, which lies in the model being checked.
void fill_missing_files(std::vector<Diagnostic>& out, std::size_t from,
                        const syntax::SrcLoc& model_loc);
// True when the statement tree holds an on-clause (Defer bodies are not entered).
bool stmt_contains_on(const syntax::Stmt& s);

// The interface a port names, through the symbol the name is bound to: its qualified name and
// declaration, or nothing.
struct ResolvedInterface {
    std::string name;
    const syntax::InterfaceDecl* decl = nullptr;
};
std::optional<ResolvedInterface> resolve_interface_decl(const CheckContext& ctx,
                                                        syntax::AstId name_id);

} // namespace corvane::frontend::check::detail

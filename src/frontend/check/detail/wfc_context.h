#pragma once
// The shared record of one run of the well-formedness checks, the declaration table, and the
// entry points of the rule groups the check driver dispatches to.
#include "frontend/check/detail/checktypes.h"
#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "frontend/syntax/ast.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::frontend {

struct Definition {
    SrcLoc loc;
    std::string kind; // "extern", "enum", "subint", "interface", "component" or "function"
};

struct DeferredDuplicate {
    std::string name;
    SrcLoc loc;
};

// Everything declared at namespace level, keyed by qualified name. Declarations are held as
// read-only references into the `File`, which outlives the checks.
struct DeclTable {
    TextMap<CheckType> types;                           // a later entry replaces the earlier
    TextMap<const InterfaceDecl*> interfaces;           // the earlier entry stays
    TextMap<const ComponentDecl*> components;           // a later entry replaces the earlier
    TextMap<const FunctionDecl*> functions;             // a later entry replaces the earlier
    TextMap<Definition> definitions;                    // the earlier entry stays
    std::vector<DeferredDuplicate> deferred_duplicates; // externs defined twice, in walk order
};

// The places (file, line, column) that hold an error, indexed as far as `indexed` reaches into
// the diagnostics, so that a rule can ask cheaply whether a place already holds one.
struct ErrorPlaces {
    struct Place {
        std::string file;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        bool operator==(const Place&) const = default;
    };
    struct PlaceHash {
        std::size_t operator()(const Place& p) const;
    };
    std::unordered_set<Place, PlaceHash> places;
    std::size_t indexed = 0;
};

struct CheckContext {
    std::vector<Diagnostic> diagnostics;
    std::string file_stem;
    DeclTable decls;
    const SymbolTable& symbols;
    ErrorPlaces error_places{};
};

// Whether an error already stands at the location's file, line and column.
bool has_error_at(CheckContext& ctx, const SrcLoc& loc);

// Check phases: 0 top-level types, 1 interfaces, 2 components and systems.
enum class CheckPhase : int { Types = 0, Interfaces = 1, Components = 2 };

// Fills `decls`; reports enums, subints and functions defined twice at once and defers externs.
void collect_declarations(CheckContext& ctx, const std::vector<Decl>& decls,
                          const std::string& prefix);
void define_name(CheckContext& ctx, const std::string& name, const char* kind, const SrcLoc& loc);

void check_declaration(CheckContext& ctx, const Decl& decl, const std::string& prefix,
                       CheckPhase phase);

// The stem of the file a location belongs to: its last path component up to the last ".";
// a name whose only "." is its first character is kept whole.
std::string file_stem_of(std::string_view path);

// A namespace's dotted name: its segments joined with ".".
std::string namespace_name(const NamespaceDecl& ns);

// "{}.{}" of the prefix and the name, or the name alone for an empty prefix.
std::string join_prefix(const std::string& prefix, std::string_view name);
// The qualified name with "{prefix}." removed from its front when it begins so.
std::string relative_to_prefix(const std::string& qualified, const std::string& prefix);

// ---------------------------------------------------------------------------------------------
// Rule groups reached from the dispatch (wfc_rules.cpp). Groups that are not built yet are
// explicit no-ops there; their rules plug in without changing the driver.

// Interface checks (phase 1; also dispatched in phase 0, where they do nothing).
void check_interface_decl(CheckContext& ctx, const InterfaceDecl& decl, const std::string& prefix,
                          CheckPhase phase);
// Component, foreign component and system checks (phase 2; systems continue into the system
// checks from there).
void check_component_decl(CheckContext& ctx, const ComponentDecl& decl, const std::string& prefix,
                          CheckPhase phase);

// Declaration helpers run by the driver on top-level enums and subints.
void check_enum_fields(CheckContext& ctx, const EnumDecl& decl);
void check_subint_range(CheckContext& ctx, const SubintDecl& decl);

} // namespace corvane::frontend

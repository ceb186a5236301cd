#pragma once
// The shared record of one run of the well-formedness checks, the declaration table, and the
// entry points of the rule groups the check driver dispatches to.
#include "frontend/check/detail/checktypes.h"
#include "frontend/check/queries.h"
#include "frontend/check/symres.h"
#include "frontend/check/wfc.h"
#include "frontend/syntax/ast.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::frontend::check::detail {

// A name-keyed map that iterates in the order names were first entered; entering a name again
// replaces its value in place. Used wherever an iteration could show in the output. Most hold a
// handful of names (the events of an interface, the ports of a component): those are searched
// in place, and a hash index is built only once a map grows past `kScanLimit` names. `Key` may
// be a view where the names outlive the map.
template <class V, class Key = std::string> class OrderedMap {
  public:
    V* find(std::string_view name) {
        const std::uint32_t at = position(name);
        return at == kNone ? nullptr : &items_[at].second;
    }
    const V* find(std::string_view name) const {
        const std::uint32_t at = position(name);
        return at == kNone ? nullptr : &items_[at].second;
    }
    bool contains(std::string_view name) const { return position(name) != kNone; }
    void put(std::string_view name, V value) {
        const std::uint32_t at = position(name);
        if (at != kNone) {
            items_[at].second = std::move(value);
            return;
        }
        items_.emplace_back(Key(name), std::move(value));
        if (index_) {
            index_->emplace(std::string(items_.back().first),
                            static_cast<std::uint32_t>(items_.size() - 1));
        } else if (items_.size() > kScanLimit) {
            index_ = std::make_unique<TextMap<std::uint32_t>>();
            index_->reserve(items_.size() * 2);
            for (std::uint32_t i = 0; i < items_.size(); ++i)
                index_->emplace(std::string(items_[i].first), i);
        }
    }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    static constexpr std::size_t kScanLimit = 16;
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t position(std::string_view name) const {
        if (!index_) {
            for (std::uint32_t i = 0; i < items_.size(); ++i)
                if (items_[i].first == name)
                    return i;
            return kNone;
        }
        auto it = index_->find(name);
        return it == index_->end() ? kNone : it->second;
    }

    std::vector<std::pair<Key, V>> items_;
    // Null while the map is scanned: most maps never need one, and an empty hash table still
    // costs its size and a clearing when it goes.
    std::unique_ptr<TextMap<std::uint32_t>> index_;
};

// The events of one interface by name, in declaration order (a later event of the same name
// replaces the earlier in place). Events and their names are read from the tree, which outlives
// the checks.
using EventTable = OrderedMap<const syntax::Event*, std::string_view>;

struct Definition {
    syntax::SrcLoc loc;
    std::string kind; // "extern", "enum", "subint", "interface", "component" or "function"
};

struct DeferredDuplicate {
    std::string name;
    syntax::SrcLoc loc;
};

// Everything declared at namespace level, keyed by qualified name. Declarations are held as
// read-only references into the `File`, which outlives the checks.
struct DeclTable {
    TextMap<CheckType> types;                           // a later entry replaces the earlier
    TextMap<const syntax::InterfaceDecl*> interfaces;   // the earlier entry stays
    TextMap<const syntax::ComponentDecl*> components;   // a later entry replaces the earlier
    TextMap<const syntax::FunctionDecl*> functions;     // a later entry replaces the earlier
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

// A lookup of one declaration table map by a symbol's qualified name, remembered per symbol so
// that the name is built and hashed once. A found entry stays right: entries are never erased and
// a replaced value stays in its node. A miss is remembered with the map's size, because the map
// only ever gains keys: while the size is unchanged the name is still missing.
template <class Map> class SymbolLookupMemo {
  public:
    using Entry = const typename Map::value_type*;

    Entry find(const Map& map, const SymbolTable& symbols, SymbolId sym) {
        if (sym >= index_.size())
            index_.resize(std::max<std::size_t>(symbols.symbols.size(), sym + std::size_t{1}), 0);
        std::uint32_t& at = index_[sym];
        if (at != 0) {
            const Slot& sl = slots_[at - 1];
            if (sl.entry || sl.map_size == map.size())
                return sl.entry;
        } else {
            slots_.emplace_back();
            at = static_cast<std::uint32_t>(slots_.size());
        }
        auto it = map.find(symbols.qualified_name(sym));
        Slot& sl = slots_[at - 1];
        sl.entry = it == map.end() ? nullptr : &*it;
        sl.map_size = map.size();
        return sl.entry;
    }

  private:
    struct Slot {
        Entry entry = nullptr;
        std::size_t map_size = 0;
    };
    std::vector<std::uint32_t> index_; // by symbol: 1 + slot position, 0 before the first ask
    std::vector<Slot> slots_;
};

// Errors the run of the model could not get past as written (a name of nothing where a run
// looks it up, a handler no event reaches, a binding to nothing): the diagnostics from `begin`
// to `end`, found while `model` was checked.
struct FaultRange {
    std::string_view model;
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct CheckContext {
    std::vector<Diagnostic> diagnostics;
    std::string file_stem;
    DeclTable decls;
    const SymbolTable& symbols;
    ErrorPlaces error_places{};
    // The text after the last "." of every component name, built when a system first asks.
    std::optional<NameSet> component_short_names{};
    // The component table entry an instance's component name resolves to (null: none), by the
    // name's id; the table's entries stay in place once collected.
    IdMap<const std::pair<const std::string, const syntax::ComponentDecl*>*> resolved_components{};
    // The systems whose composition contains themselves, built when a system first asks.
    std::optional<NameSet> recursive_systems{};
    // The names of the functions of every behaviour, built when a global function first asks.
    std::optional<NameSet> behaviour_function_names{};
    // The declaration table's entries by symbol (caches: filled by lookups on a const record).
    mutable SymbolLookupMemo<TextMap<CheckType>> type_of_symbol{};
    mutable SymbolLookupMemo<TextMap<const syntax::InterfaceDecl*>> interface_of_symbol{};
    mutable SymbolLookupMemo<TextMap<const syntax::ComponentDecl*>> component_of_symbol{};
    mutable SymbolLookupMemo<TextMap<const syntax::FunctionDecl*>> function_of_symbol{};
    // The event table of each interface, built when a model first needs it.
    mutable std::unordered_map<const syntax::InterfaceDecl*, EventTable> event_tables{};
    // The qualified name of the interface or component being checked (a name of the tree), else
    // empty; and the faults found so far, in the order of their diagnostics.
    std::string_view current_model{};
    std::vector<FaultRange> faults{};
};

// Marks the diagnostics appended since `from` (an error and its notes) as a fault of the model
// being checked; nothing when none was appended or no model is being checked.
void mark_fault(CheckContext& ctx, std::size_t from);
// The same for an unknown type name, but for `int`: the run holds integers of it as written.
void mark_type_fault(CheckContext& ctx, std::size_t from, std::string_view type);

// The declaration table's type of a symbol, by its qualified name; null when it has none.
const CheckType* declared_type_of_symbol(const CheckContext& ctx, SymbolId sym);
// The declaration table's global function of a symbol, by its qualified name; null when none.
const syntax::FunctionDecl* declared_function_of_symbol(const CheckContext& ctx, SymbolId sym);

// Whether an error already stands at the location's file, line and column.
bool has_error_at(CheckContext& ctx, const syntax::SrcLoc& loc);

// Check phases: 0 top-level types, 1 interfaces, 2 components and systems.
enum class CheckPhase : int { Types = 0, Interfaces = 1, Components = 2 };

// Fills `decls`; reports enums, subints and functions defined twice at once and defers externs.
void collect_declarations(CheckContext& ctx, const std::vector<syntax::Decl>& decls,
                          const std::string& prefix);
void define_name(CheckContext& ctx, const std::string& name, const char* kind,
                 const syntax::SrcLoc& loc);

void check_declaration(CheckContext& ctx, const syntax::Decl& decl, const std::string& prefix,
                       CheckPhase phase);

// The stem of the file a location belongs to: its last path component up to the last ".";
// a name whose only "." is its first character is kept whole.
std::string file_stem_of(std::string_view path);

// A namespace's dotted name: its segments joined with ".".
std::string namespace_name(const syntax::NamespaceDecl& ns);

// "{}.{}" of the prefix and the name, or the name alone for an empty prefix.
std::string join_prefix(const std::string& prefix, std::string_view name);
// The qualified name with "{prefix}." removed from its front when it begins so.
std::string relative_to_prefix(const std::string& qualified, const std::string& prefix);

// ---------------------------------------------------------------------------------------------
// Rule groups reached from the dispatch (wfc_rules.cpp). Groups that are not built yet are
// explicit no-ops there; their rules plug in without changing the driver.

// Interface checks (phase 1; also dispatched in phase 0, where they do nothing).
void check_interface_decl(CheckContext& ctx, const syntax::InterfaceDecl& decl,
                          const std::string& prefix, CheckPhase phase);
// Component, foreign component and system checks (phase 2; systems continue into the system
// checks from there).
void check_component_decl(CheckContext& ctx, const syntax::ComponentDecl& decl,
                          const std::string& prefix, CheckPhase phase);

// Declaration helpers run by the driver on top-level enums and subints.
void check_enum_fields(CheckContext& ctx, const syntax::EnumDecl& decl);
void check_subint_range(CheckContext& ctx, const syntax::SubintDecl& decl);
// The types in a global function declared in the namespace `prefix` (phase 0): its returned
// values, the arguments of its calls, and what the typing of its expressions finds (see
// `ModelCheckContext::callers_functions`).
void check_global_function(CheckContext& ctx, const syntax::FunctionDecl& fn,
                           const std::string& prefix);

} // namespace corvane::frontend::check::detail

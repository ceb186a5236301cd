#pragma once
// The symbol table of a loaded model set and the name-resolution passes.
//
// The table is built once by `build_symbol_table` (whose last pass records the symbols of name
// occurrences) and is read-only afterwards. Scopes and symbols live in two flat vectors addressed
// by 32-bit ids; a small scope keeps its names in a list of its own, the larger scopes share one
// open-addressing index keyed by (scope, name), and the maps by node id are paged arrays over the
// id range.
#include "frontend/syntax/ast.h"
#include "lib/hash.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::frontend::check {

// The project's fast maps, under the names the front end has always used.
using lib::FastHasher;
using lib::FastIdHash;
using lib::FastTextEq;
using lib::FastTextHash;
using lib::IdMap;
using lib::TextMap;

// ---------------------------------------------------------------------------------------------
// Symbol table

using ScopeId = std::uint32_t;
using SymbolId = std::uint32_t;

// Stored as a byte; the order is part of the data model.
enum class SymbolKind : std::uint8_t {
    Namespace,
    Interface,
    Component,
    Enum,
    EnumLiteral,
    Subint,
    Extern,
    Function,
    Port,
    PortVariable,
    Variable,
};

struct SymbolScope {
    std::optional<ScopeId> parent; // absent only for the root
    std::optional<SymbolId> owner; // absent only for the root
    ScopeId id = 0;
    std::uint32_t name_count = 0; // distinct names entered in this scope
};

// The name is kept in the table's name text (`SymbolTable::name`): a record is 28 bytes, and a
// table holds one per declaration of the model.
struct Symbol {
    std::uint32_t name_at = 0; // the name: `name_size` bytes of the name text from here
    std::uint32_t name_size = 0;
    ScopeId scope = 0;
    syntax::AstId decl_id = 0; // 0 for namespace segments
    std::optional<ScopeId> inner_scope;
    SymbolKind kind = SymbolKind::Namespace;
};

// Symbols by node id. Node ids are drawn from dense counters, so the ids of one model lie close
// together: an array over their range replaces a hash map (one cache line per lookup, no node
// per entry). The array is cut into pages of one memory page each, made when an id first lands
// in them: growing never copies, and a range with no entries costs no memory.
class IdSymbolMap {
  public:
    // Enters `sym` for `id` unless it has one; gives whether it entered it.
    bool try_emplace(syntax::AstId id, SymbolId sym);
    // Enters or replaces.
    void assign(syntax::AstId id, SymbolId sym);
    std::optional<SymbolId> find(syntax::AstId id) const {
        const std::size_t page = id >> kPageBits;
        if (page >= pages_.size() || pages_[page].empty())
            return std::nullopt;
        const SymbolId s = pages_[page][id & kPageMask];
        if (s == kNone)
            return std::nullopt;
        return s;
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

  private:
    static constexpr SymbolId kNone = UINT32_MAX;
    static constexpr unsigned kPageBits = 10; // 1024 entries: 4 KiB
    static constexpr syntax::AstId kPageMask = (syntax::AstId{1} << kPageBits) - 1;
    SymbolId& slot(syntax::AstId id);

    std::vector<std::vector<SymbolId>> pages_; // an empty page holds no entry
    std::size_t count_ = 0;
};

// Symbols by node id for the ids of one kind of node only (declarations), which lie spread thinly
// over the whole range of ids: an array over the range would be mostly empty, so the entries sit
// in one open-addressing table of eight-byte slots instead.
class SparseIdSymbolMap {
  public:
    // Enters `sym` for `id` unless it has one; gives whether it entered it.
    bool try_emplace(syntax::AstId id, SymbolId sym);
    // Enters or replaces.
    void assign(syntax::AstId id, SymbolId sym);
    std::optional<SymbolId> find(syntax::AstId id) const {
        if (slots_.empty())
            return std::nullopt;
        for (std::size_t i = home(id);; i = (i + 1) & mask_) {
            const Slot& sl = slots_[i];
            if (sl.sym == kNone)
                return std::nullopt;
            if (sl.id == id)
                return sl.sym;
        }
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

  private:
    static constexpr SymbolId kNone = UINT32_MAX; // an empty slot
    struct Slot {
        syntax::AstId id = 0;
        SymbolId sym = kNone;
    };
    std::size_t home(syntax::AstId id) const {
        return static_cast<std::size_t>((id * std::uint64_t{0x9E3779B97F4A7C15}) >> 32) & mask_;
    }
    // The slot of `id`, or the empty slot where it goes (the table grown first when needed).
    Slot& slot(syntax::AstId id);

    std::vector<Slot> slots_; // a power of two long, at most half full
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// The names of the larger scopes in one table: (scope, name) -> symbol, by open addressing. A slot
// holds the scope, the symbol and a 32-bit hash; the name itself is the symbol's, so a slot is
// twelve bytes and a lookup reads one slot line and, on a hash match, the symbol's name.
class ScopeNameIndex {
  public:
    static constexpr SymbolId kNone = UINT32_MAX;

    // The symbol entered for the name in the scope, or kNone; `name_of` gives a symbol's name.
    template <class NameOf>
    SymbolId find(ScopeId scope, std::string_view name, const NameOf& name_of) const {
        if (slots_.empty())
            return kNone;
        const std::uint32_t h = hash(scope, name);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& sl = slots_[i];
            if (sl.sym == kNone)
                return kNone;
            if (sl.hash == h && sl.scope == scope && name_of(sl.sym) == name)
                return sl.sym;
        }
    }
    // Makes room for `names` entries at once.
    void reserve(std::size_t names);
    // Enters the name's symbol, or replaces it when `replace`; gives whether the name was new.
    template <class NameOf>
    bool put(ScopeId scope, std::string_view name, SymbolId sym, bool replace,
             const NameOf& name_of) {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        const std::uint32_t h = hash(scope, name);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& sl = slots_[i];
            if (sl.sym == kNone) {
                sl = Slot{scope, sym, h};
                ++count_;
                return true;
            }
            if (sl.hash == h && sl.scope == scope && name_of(sl.sym) == name) {
                if (replace)
                    sl.sym = sym;
                return false;
            }
        }
    }

  private:
    struct Slot {
        ScopeId scope = 0;
        SymbolId sym = kNone;
        std::uint32_t hash = 0;
    };
    static std::uint32_t hash(ScopeId scope, std::string_view name) {
        FastHasher h;
        h.add_word(scope);
        h.add_text(name);
        const std::uint64_t v = h.finish();
        return static_cast<std::uint32_t>(v ^ (v >> 32));
    }
    void grow(std::size_t at_least = 0);

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

class SymbolTable {
  public:
    SymbolTable();

    std::vector<SymbolScope> scopes; // entry 0 is the root
    std::vector<Symbol> symbols;     // in declaration order
    IdSymbolMap name_symbols;        // name occurrence id -> symbol it denotes
    SparseIdSymbolMap decl_symbols;  // declaring node id -> its symbol; first entry stays
    SparseIdSymbolMap port_var_members; // id of p.v.m -> the PortVariable p.v
    ScopeId root = 0;

    // Checked access; an id that indexes nothing is an internal error.
    const Symbol& symbol(SymbolId id) const;
    const SymbolScope& scope(ScopeId id) const;
    // The symbol's own (simple) name; the view lasts until the next symbol is declared.
    std::string_view name(SymbolId id) const {
        const Symbol& s = symbol(id);
        return std::string_view(name_text_).substr(s.name_at, s.name_size);
    }

    // Building only: allocates room for the given numbers of symbols, scopes and names at once.
    void reserve(std::size_t symbol_count, std::size_t scope_count, std::size_t name_count);
    // Building only: appends a symbol and enters its name and declaring id (first wins).
    SymbolId declare_symbol(std::string_view name, SymbolKind kind, ScopeId scope,
                            syntax::AstId decl_id);
    // Building only: opens the inner scope of `owner` (its parent is the owner's own scope).
    ScopeId open_scope(SymbolId owner);
    // Building only: makes `sym` the symbol of its name in `scope`, replacing an earlier one.
    void rebind_name(ScopeId scope, SymbolId sym);

    // The symbol a simple name has in the scope itself (the first declaration of the name).
    std::optional<SymbolId> find_name(ScopeId scope, std::string_view name) const;

    // Names on the symbol's path joined with ".".
    std::string qualified_name(SymbolId id) const;

    // Looks `segments` up in `scope` only, descending through inner scopes.
    std::optional<SymbolId> lookup_path(ScopeId scope, std::span<const std::string> segments) const;
    // The scope a dotted path from the root names; the empty path gives the root.
    std::optional<ScopeId> scope_of_path(std::string_view path) const;
    // A simple name searched outward from the parent of the scope of `path`.
    std::optional<SymbolId> lookup_symbol_outside(std::string_view path,
                                                  std::string_view name) const;
    // Relative search (outward from `scope`) or anchored search (leading empty segment).
    std::optional<SymbolId> search(ScopeId scope, std::span<const std::string> segments) const;

    // Map lookups by node id.
    std::optional<SymbolId> name_symbol(syntax::AstId name_id) const;
    std::optional<SymbolId> decl_symbol(syntax::AstId decl_id) const;
    std::optional<SymbolId> port_var_member(syntax::AstId name_id) const;

  private:
    auto name_of() const {
        return [this](SymbolId s) { return name_unchecked(s); };
    }
    std::string_view name_unchecked(SymbolId s) const {
        return std::string_view(name_text_.data() + symbols[s].name_at, symbols[s].name_size);
    }
    // Enters the symbol under its name in the scope (replacing the name's symbol when
    // `replace`), counting the scope's distinct names.
    void enter_name(ScopeId scope, SymbolId sym, bool replace);

    // Most scopes hold a few names (an enum's literals, a port's variables): those are kept in a
    // list per scope and compared in place, which reads the scope's own symbols, close together.
    // A scope with more than `kScanLimit` names moves them all into the shared index.
    static constexpr std::uint32_t kScanLimit = 8;
    static constexpr std::uint32_t kEndOfNames = UINT32_MAX;
    struct NameEntry {
        SymbolId sym;
        std::uint32_t next; // the scope's next entry, or kEndOfNames
    };
    std::vector<NameEntry> name_entries_;
    std::vector<std::uint32_t> scope_names_; // by scope: its first entry; kEndOfNames when none
                                             // or when the index holds its names
    ScopeNameIndex names_;
    std::string name_text_; // the names of all symbols, one after another
};

std::string qualified_name(const SymbolTable& table, SymbolId id);

// The whole build: declarations, port variables, and the symbols of name occurrences (in type
// names, signatures, behaviours and function bodies; the tree is not changed).
SymbolTable build_symbol_table(const syntax::File& file);

// Gives every extern, enum, subint, interface and component declaration its qualified name.
void resolve_declaration_rows(const SymbolTable& table, std::vector<syntax::Decl>& decls);

// Writes the `Resolution` of every name in behaviours and global function bodies and rewrites
// relative names of types, functions and enum literals into qualified segments. Shared statement
// lists are made unshared before they are written.
void resolve_behavior_names(const SymbolTable& table, std::vector<syntax::Decl>& decls);

} // namespace corvane::frontend::check

/*
 * Builds a table of the symbols and nested scopes that a syntax tree declares, records by node id
 * which symbol a used name means, and later writes those answers into a tree. build_symbol_table
 * runs its passes in a fixed order: declarations, then variables seen through ports, then the
 * names in types, expressions and statements. resolve_declaration_rows and resolve_behavior_names
 * then read the finished table and change the tree. Node ids are the link between the two halves,
 * so the tree being rewritten must carry the ids the table was built from. Id 0 means a node
 * without an entry.
 */
#include "frontend/check/symres.h"

#include "frontend/syntax/traverse.h"
#include "lib/failure.h"
#include "lib/overloaded.h"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::frontend::check {

// ---------------------------------------------------------------------------------------------
// Table

SymbolId& IdSymbolMap::slot(syntax::AstId id) {
    // The high bits of the id pick a page and the low bits a place in it: with pages of 2^n
    // entries, id 2^n + 3 is place 3 of page 1. Pages that are passed over stay empty vectors, so
    // widely spread ids cost only the pages they touch.
    const std::size_t page = id >> kPageBits;
    if (page >= pages_.size())
        pages_.resize(page + 1);
    std::vector<SymbolId>& p = pages_[page];
    if (p.empty())
        p.assign(std::size_t{1} << kPageBits, kNone);
    return p[id & kPageMask];
}

// Keeps the first symbol stored for an id; a later call returns false and changes nothing. sym
// must not be kNone, or the place would be counted and still look free.
bool IdSymbolMap::try_emplace(syntax::AstId id, SymbolId sym) {
    SymbolId& s = slot(id);
    if (s != kNone)
        return false;
    s = sym;
    ++count_;
    return true;
}

// The last call wins, in contrast to try_emplace. The count rises only when the place was free, so
// it stays the number of distinct ids.
void IdSymbolMap::assign(syntax::AstId id, SymbolId sym) {
    SymbolId& s = slot(id);
    if (s == kNone)
        ++count_;
    s = sym;
}

SparseIdSymbolMap::Slot& SparseIdSymbolMap::slot(syntax::AstId id) {
    // Growing before the search keeps the table at most half full, counting the entry that may be
    // added, so the probe below is sure to meet a free slot. The first call makes 64 slots; with
    // 32 entries stored, (32 + 1) * 2 = 66 exceeds 64 and the array doubles to 128. The test runs
    // before the id is looked up, so an id that is already present can set off the growth too.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        // The mask stands in for a modulo only while the size is a power of two, which 64 and its
        // doublings are.
        mask_ = slots_.size() - 1;
        // Old entries are placed by a nested call of this function. count_ has not changed and the
        // array has doubled, so the growth test fails there and the call goes straight to probing.
        for (const Slot& sl : old)
            if (sl.sym != kNone)
                slot(sl.id) = sl;
    }
    // Linear probing from the id's home slot, wrapping at the end of the array. It stops at the id
    // itself or at the free slot where the id belongs, and the caller tells the two apart by sym.
    // The reference is good until a later call grows the array.
    for (std::size_t i = home(id);; i = (i + 1) & mask_) {
        Slot& sl = slots_[i];
        if (sl.sym == kNone || sl.id == id)
            return sl;
    }
}

bool SparseIdSymbolMap::try_emplace(syntax::AstId id, SymbolId sym) {
    Slot& s = slot(id);
    if (s.sym != kNone)
        return false;
    s = Slot{id, sym};
    ++count_;
    return true;
}

void SparseIdSymbolMap::assign(syntax::AstId id, SymbolId sym) {
    Slot& s = slot(id);
    if (s.sym == kNone)
        ++count_;
    s = Slot{id, sym};
}

// Asking for twice the names leaves half the slots free. For 100 names that is 200 slots, which
// grow rounds up to 256; an index that is already large enough is left alone.
void ScopeNameIndex::reserve(std::size_t names) {
    if (names * 2 > slots_.size())
        grow(names * 2);
}

// Moves the index to a larger array whose size is a power of two. Entries are placed by the hash
// kept in their slot, so no name text is read or hashed again.
void ScopeNameIndex::grow(std::size_t at_least) {
    std::vector<Slot> old = std::move(slots_);
    std::size_t size = std::max<std::size_t>(64, old.size() * 2);
    while (size < at_least)
        size *= 2;
    slots_.assign(size, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& sl : old) {
        if (sl.sym == kNone)
            continue;
        std::size_t i = sl.hash & mask_;
        while (slots_[i].sym != kNone)
            i = (i + 1) & mask_;
        slots_[i] = sl;
    }
}

SymbolTable::SymbolTable() {
    // The root scope has neither parent nor owner, and this is where the walks outward stop.
    // scope_names_ is indexed by scope id just as scopes is, so a push on one needs a push on the
    // other.
    scopes.push_back(SymbolScope{std::nullopt, std::nullopt, 0, 0});
    scope_names_.push_back(kEndOfNames);
}

void SymbolTable::reserve(std::size_t symbol_count, std::size_t scope_count,
                          std::size_t name_count) {
    symbols.reserve(symbol_count);
    // Most names are short: a guess, grown like any string when it falls short.
    name_text_.reserve(symbol_count * 8);
    scopes.reserve(scope_count);
    scope_names_.reserve(scope_count);
    name_entries_.reserve(name_count);
}

// The reference points into a vector, so a later declare_symbol may leave it dangling; copy out
// the ids you need before declaring more. An id out of range is an internal error here, whereas
// find_name answers a bad scope id with an empty result.
const Symbol& SymbolTable::symbol(SymbolId id) const {
    if (id >= symbols.size())
        lib::internal_error(
            fmt::format("symbol id {} out of range ({} symbols)", id, symbols.size()));
    return symbols[id];
}

const SymbolScope& SymbolTable::scope(ScopeId id) const {
    if (id >= scopes.size())
        lib::internal_error(fmt::format("scope id {} out of range ({} scopes)", id, scopes.size()));
    return scopes[id];
}

// Makes a new symbol even when the scope already holds the name. The duplicate has its own id and
// can be reached through its declaration, but the name goes on leading to the first symbol unless
// rebind_name is called.
SymbolId SymbolTable::declare_symbol(std::string_view name, SymbolKind kind, ScopeId scope_id,
                                     syntax::AstId decl_id) {
    if (scope_id >= scopes.size())
        lib::internal_error(fmt::format("declare_symbol: scope id {} out of range", scope_id));
    auto id = static_cast<SymbolId>(symbols.size());
    // The first symbol made for a declaration keeps its id. Variables of an interface behaviour
    // are declared again for the ports that use the interface, and decl_symbol still gives the
    // interface's own symbol.
    if (decl_id != 0)
        decl_symbols.try_emplace(decl_id, id);
    // A symbol stores its name as a 32-bit offset and length into one shared text, so the whole
    // text has to stay within that range.
    if (name_text_.size() + name.size() > UINT32_MAX)
        lib::internal_error("declare_symbol: the names of the symbols outgrow the name text");
    symbols.push_back(Symbol{static_cast<std::uint32_t>(name_text_.size()),
                             static_cast<std::uint32_t>(name.size()), scope_id, decl_id,
                             std::nullopt, kind});
    // The offset stored above is the size of the text before this append. The append must come
    // before enter_name, which reads the new name back out of the text.
    name_text_.append(name);
    enter_name(scope_id, id, false);
    return id;
}

// Makes an existing symbol the one its name leads to in this scope. The symbol that held the name
// stays in the table and loses only the lookup by name; if the scope lacks the name, it is added.
void SymbolTable::rebind_name(ScopeId scope_id, SymbolId sym) {
    if (sym >= symbols.size() || scope_id >= scopes.size())
        lib::internal_error(
            fmt::format("rebind_name: symbol {} or scope {} out of range", sym, scope_id));
    enter_name(scope_id, sym, true);
}

// A scope keeps its names in a linked list through name_entries_ while it has at most kScanLimit
// of them, and in the shared index names_ beyond that. name_count decides which, here and in
// find_name, so the names must move in the same step in which the count passes the limit.
void SymbolTable::enter_name(ScopeId scope_id, SymbolId sym, bool replace) {
    SymbolScope& sc = scopes[scope_id];
    const std::string_view name = name_unchecked(sym);
    if (sc.name_count > kScanLimit) {
        // The count rises only when put returns true. This matches the list below, where a
        // repeated name returns before the count is touched.
        if (names_.put(scope_id, name, sym, replace, name_of()))
            ++sc.name_count;
        return;
    }
    std::uint32_t& head = scope_names_[scope_id];
    // The list holds a name once. A repeated name takes over the entry when replace is set, and
    // otherwise leaves it with the earlier symbol.
    for (std::uint32_t i = head; i != kEndOfNames; i = name_entries_[i].next) {
        if (name_unchecked(name_entries_[i].sym) == name) {
            if (replace)
                name_entries_[i].sym = sym;
            return;
        }
    }
    // New entries go to the front: the entry links to the old head, and its own position becomes
    // the head. Links are positions, not addresses, so they survive the growth of the vector.
    name_entries_.push_back(NameEntry{sym, head});
    head = static_cast<std::uint32_t>(name_entries_.size() - 1);
    if (++sc.name_count > kScanLimit) {
        // The scope has outgrown its list: from now on the index holds all its names.
        for (std::uint32_t i = head; i != kEndOfNames; i = name_entries_[i].next)
            names_.put(scope_id, name_unchecked(name_entries_[i].sym), name_entries_[i].sym, false,
                       name_of());
        head = kEndOfNames;
    }
}

// Looks in this one scope and never outward; search and lookup_outward add the walk through the
// parents.
std::optional<SymbolId> SymbolTable::find_name(ScopeId scope_id, std::string_view name) const {
    if (scope_id >= scopes.size())
        return std::nullopt;
    if (scopes[scope_id].name_count > kScanLimit) {
        const SymbolId sym = names_.find(scope_id, name, name_of());
        if (sym == ScopeNameIndex::kNone)
            return std::nullopt;
        return sym;
    }
    for (std::uint32_t i = scope_names_[scope_id]; i != kEndOfNames; i = name_entries_[i].next)
        if (name_unchecked(name_entries_[i].sym) == name)
            return name_entries_[i].sym;
    return std::nullopt;
}

// The parent is the scope the owner was declared in, so walking up the parents follows the nesting
// of the declarations. Call it once per owner: a second call would point inner_scope at the new
// scope and cut the paths into the old one.
ScopeId SymbolTable::open_scope(SymbolId owner) {
    const Symbol& s = symbol(owner);
    auto id = static_cast<ScopeId>(scopes.size());
    scopes.push_back(SymbolScope{s.scope, owner, id, 0});
    scope_names_.push_back(kEndOfNames);
    symbols[owner].inner_scope = id;
    return id;
}

std::string SymbolTable::qualified_name(SymbolId id) const {
    // Two walks up the owners: the length, then the names from the back, so that the text is
    // allocated once.
    const Symbol& sym = symbol(id);
    // For C in b in a, this is 1 for C, 1 + 1 for b and 1 + 1 for a: the five characters of a.b.C.
    // The walk ends at the scope without an owner, the root; scopes made by open_scope have a
    // parent to go on to.
    std::size_t len = sym.name_size;
    for (const SymbolScope* s = &scope(sym.scope); s->owner; s = &scope(*s->parent))
        len += symbol(*s->owner).name_size + 1;
    // The text starts as dots only, and put writes the names over it from the end. For a.b.C, C
    // goes to index 4 and end then steps to 3, which leaves the dot there; b goes to index 2 and a
    // to index 0.
    std::string out(len, '.');
    std::size_t end = len;
    auto put = [&](std::string_view part) {
        end -= part.size();
        part.copy(out.data() + end, part.size());
        // At zero the outermost name has been written, and one more step would wrap the unsigned
        // value around.
        if (end > 0)
            --end;
    };
    put(name(id));
    for (const SymbolScope* s = &scope(sym.scope); s->owner; s = &scope(*s->parent))
        put(name(*s->owner));
    return out;
}

std::string qualified_name(const SymbolTable& table, SymbolId id) {
    return table.qualified_name(id);
}

// The first segment must be in the given scope itself, and each further one in the inner scope of
// the symbol found before it. If segments remain after a symbol without an inner scope, such as a
// variable, there is no result.
std::optional<SymbolId> SymbolTable::lookup_path(ScopeId scope_id,
                                                 std::span<const std::string> segments) const {
    if (segments.empty())
        return std::nullopt;
    std::optional<SymbolId> cur = find_name(scope(scope_id).id, segments[0]);
    for (std::size_t i = 1; cur && i < segments.size(); ++i) {
        const Symbol& s = symbol(*cur);
        if (!s.inner_scope)
            return std::nullopt;
        cur = find_name(*s.inner_scope, segments[i]);
    }
    return cur;
}

std::optional<ScopeId> SymbolTable::scope_of_path(std::string_view path) const {
    // Empty pieces are skipped, so an empty path gives the root and .a..b gives the same scope as
    // a.b. Each remaining piece must name a symbol with an inner scope, so a path that ends in a
    // variable has no result.
    ScopeId cur = root;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string_view::npos)
            dot = path.size();
        std::string_view piece = path.substr(start, dot - start);
        // The last piece ends at path.size(), which takes start past the end and stops the loop.
        // For a.b, start is 2 after the first piece and 4 after the second, beyond the size of 3.
        start = dot + 1;
        if (piece.empty())
            continue;
        const std::optional<SymbolId> found = find_name(scope(cur).id, piece);
        if (!found)
            return std::nullopt;
        const Symbol& s = symbol(*found);
        if (!s.inner_scope)
            return std::nullopt;
        cur = *s.inner_scope;
    }
    return cur;
}

std::optional<SymbolId> SymbolTable::search(ScopeId scope_id,
                                            std::span<const std::string> segments) const {
    if (segments.empty())
        return std::nullopt;
    // An empty first segment marks a name written from the root, so it is looked up there only. An
    // empty segment alone names nothing.
    if (segments[0].empty()) {
        if (segments.size() == 1)
            return std::nullopt;
        return lookup_path(root, segments.subspan(1));
    }
    std::optional<ScopeId> s = scope_id;
    // A scope counts only if the whole path resolves from it. For a.X, an inner a without X does
    // not hide an outer a that has it.
    while (s) {
        if (auto found = lookup_path(*s, segments))
            return found;
        s = scope(*s).parent;
    }
    return std::nullopt;
}

namespace {
// Takes the first scope that holds the name, whatever kind of symbol it finds there. An empty s,
// such as the parent of the root, gives no result.
std::optional<SymbolId> lookup_outward(const SymbolTable& t, std::optional<ScopeId> s,
                                       std::string_view name) {
    while (s) {
        if (auto found = t.find_name(t.scope(*s).id, name))
            return found;
        s = t.scope(*s).parent;
    }
    return std::nullopt;
}
} // namespace

// Starts at the parent of the scope the path leads to, so that scope's own names are passed over.
// An empty path means the root, which has no parent, and so gives no result.
std::optional<SymbolId> SymbolTable::lookup_symbol_outside(std::string_view path,
                                                           std::string_view name) const {
    auto s = scope_of_path(path);
    if (!s || name.empty())
        return std::nullopt;
    return lookup_outward(*this, scope(*s).parent, name);
}

namespace {
// Id 0 is turned away before the map is asked, because nodes without an id would otherwise all
// share one entry.
template <class Map> std::optional<SymbolId> find_in(const Map& m, syntax::AstId id) {
    if (id == 0)
        return std::nullopt;
    return m.find(id);
}
} // namespace

std::optional<SymbolId> SymbolTable::name_symbol(syntax::AstId name_id) const {
    return find_in(name_symbols, name_id);
}
std::optional<SymbolId> SymbolTable::decl_symbol(syntax::AstId decl_id) const {
    return find_in(decl_symbols, decl_id);
}
std::optional<SymbolId> SymbolTable::port_var_member(syntax::AstId name_id) const {
    return find_in(port_var_members, name_id);
}

// ---------------------------------------------------------------------------------------------
// Building

namespace {

// The literals go into a scope owned by the enum, so they are reached as Enum.Literal and do not
// clash with names around it. The symbol is returned for the interface case, which may have to
// rebind the name.
SymbolId declare_enum(SymbolTable& t, const syntax::EnumDecl& e, ScopeId scope) {
    SymbolId sym = t.declare_symbol(e.name, SymbolKind::Enum, scope, e.id);
    ScopeId inner = t.open_scope(sym);
    for (const syntax::EnumMember& m : e.members)
        t.declare_symbol(m.name, SymbolKind::EnumLiteral, inner, m.id);
    return sym;
}

// Enters declarations and resolves no uses, so a name may be used ahead of its declaration. Of a
// behaviour's members, only enums, subints and variables get symbols here.
void declare_pass(SymbolTable& t, const std::vector<syntax::Decl>& decls, ScopeId scope) {
    for (const syntax::Decl& d : decls) {
        std::visit(
            lib::overloaded{
                [&](const syntax::NamespaceDecl& x) {
                    ScopeId cur = scope;
                    // A dotted name such as a.b opens or reuses one scope per segment. A second
                    // block of the same namespace finds the symbol of the first and adds to the
                    // same scope.
                    for (const std::string& seg : x.name.segments) {
                        if (seg.empty())
                            continue;
                        const std::optional<SymbolId> found = t.find_name(cur, seg);
                        if (found && t.symbols[*found].kind == SymbolKind::Namespace &&
                            t.symbols[*found].inner_scope) {
                            cur = *t.symbols[*found].inner_scope;
                        } else {
                            // The declaration id is 0 because several blocks may share this
                            // symbol, so decl_symbol does not lead to a namespace.
                            SymbolId ns = t.declare_symbol(seg, SymbolKind::Namespace, cur, 0);
                            cur = t.open_scope(ns);
                        }
                    }
                    declare_pass(t, x.decls, cur);
                },
                [&](const syntax::ExternDecl& x) {
                    t.declare_symbol(x.name, SymbolKind::Extern, scope, x.id);
                },
                [&](const syntax::EnumDecl& x) { declare_enum(t, x, scope); },
                [&](const syntax::SubintDecl& x) {
                    t.declare_symbol(x.name, SymbolKind::Subint, scope, x.id);
                },
                [&](const syntax::FunctionDecl& x) {
                    t.declare_symbol(x.name, SymbolKind::Function, scope, x.id);
                },
                [&](const syntax::InterfaceDecl& x) {
                    SymbolId sym = t.declare_symbol(x.name, SymbolKind::Interface, scope, x.id);
                    ScopeId inner = t.open_scope(sym);
                    // The body types are entered before the behaviour's members. The rebinding
                    // further down depends on this: by then the body type already holds the name.
                    for (const syntax::TypeDecl& td : x.types) {
                        if (const auto* e = std::get_if<syntax::EnumDecl>(&td.kind))
                            declare_enum(t, *e, inner);
                        else if (const auto* s = std::get_if<syntax::SubintDecl>(&td.kind))
                            t.declare_symbol(s->name, SymbolKind::Subint, inner, s->id);
                        else if (const auto* ex = std::get_if<syntax::ExternDecl>(&td.kind))
                            t.declare_symbol(ex->name, SymbolKind::Extern, inner, ex->id);
                    }
                    if (!x.behavior)
                        return;
                    // Asks the syntax rather than the table, because a lookup by name could just
                    // as well find an earlier type of the behaviour.
                    auto body_type_named = [&](const std::string& name) {
                        return std::any_of(
                            x.types.begin(), x.types.end(), [&](const syntax::TypeDecl& td) {
                                return std::visit([&](const auto& y) { return y.name == name; },
                                                  td.kind);
                            });
                    };
                    for (const syntax::BehaviorMember& m : x.behavior->members) {
                        // Both stay empty for members that are not types. A variable named like a
                        // body type is therefore never rebound, and the name stays with the type.
                        std::optional<SymbolId> type_sym;
                        const std::string* type_name = nullptr;
                        if (const auto* e = std::get_if<syntax::EnumDecl>(&m.kind)) {
                            type_sym = declare_enum(t, *e, inner);
                            type_name = &e->name;
                        } else if (const auto* s = std::get_if<syntax::SubintDecl>(&m.kind)) {
                            type_sym = t.declare_symbol(s->name, SymbolKind::Subint, inner, s->id);
                            type_name = &s->name;
                        } else if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind)) {
                            t.declare_symbol(v->name, SymbolKind::Variable, inner, v->id);
                        }
                        // The one case where a later declaration takes a name over: a behaviour
                        // type hides the interface-body type of the same name.
                        if (type_sym && body_type_named(*type_name))
                            t.rebind_name(inner, *type_sym);
                    }
                },
                [&](const syntax::ComponentDecl& x) {
                    SymbolId sym = t.declare_symbol(x.name, SymbolKind::Component, scope, x.id);
                    ScopeId inner = t.open_scope(sym);
                    for (const syntax::Port& p : x.ports) {
                        SymbolId ps = t.declare_symbol(p.name, SymbolKind::Port, inner, p.id);
                        // The port's scope is opened empty and filled by declare_port_variables
                        // once the whole file has been declared. It makes p.v a valid path to the
                        // variable v of the port's interface.
                        t.open_scope(ps);
                    }
                    const auto* beh = std::get_if<syntax::Behavior>(&x.body.kind);
                    if (!beh)
                        return;
                    for (const syntax::BehaviorMember& m : beh->members) {
                        if (const auto* e = std::get_if<syntax::EnumDecl>(&m.kind))
                            declare_enum(t, *e, inner);
                        else if (const auto* s = std::get_if<syntax::SubintDecl>(&m.kind))
                            t.declare_symbol(s->name, SymbolKind::Subint, inner, s->id);
                        else if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind))
                            t.declare_symbol(v->name, SymbolKind::Variable, inner, v->id);
                    }
                },
            },
            d.kind);
    }
}

// An upper bound of the symbols and scopes the declaration pass makes (port variables come
// on top), so that the table's arrays are allocated once: growing them would copy every entry
// and touch fresh memory twice over.
struct DeclCounts {
    std::size_t symbols = 0;
    std::size_t scopes = 0;
};

void count_members(const std::vector<syntax::BehaviorMember>& members, DeclCounts& n) {
    for (const syntax::BehaviorMember& m : members) {
        if (const auto* e = std::get_if<syntax::EnumDecl>(&m.kind)) {
            // An enum with three literals counts as four symbols and one scope, which is what
            // declare_enum makes of it.
            n.symbols += 1 + e->members.size();
            ++n.scopes;
        } else if (std::holds_alternative<syntax::SubintDecl>(m.kind) ||
                   std::holds_alternative<syntax::VarDecl>(m.kind)) {
            ++n.symbols;
        }
    }
}

void count_declarations(const std::vector<syntax::Decl>& decls, DeclCounts& n) {
    for (const syntax::Decl& d : decls) {
        std::visit(lib::overloaded{
                       [&](const syntax::NamespaceDecl& x) {
                           // A namespace written in several blocks is counted once per block
                           // although its symbol is made once, one reason why the totals are a
                           // bound and not exact.
                           n.symbols += x.name.segments.size();
                           n.scopes += x.name.segments.size();
                           count_declarations(x.decls, n);
                       },
                       [&](const syntax::EnumDecl& x) {
                           n.symbols += 1 + x.members.size();
                           ++n.scopes;
                       },
                       [&](const syntax::InterfaceDecl& x) {
                           ++n.symbols;
                           ++n.scopes;
                           for (const syntax::TypeDecl& td : x.types) {
                               ++n.symbols;
                               if (const auto* e = std::get_if<syntax::EnumDecl>(&td.kind)) {
                                   n.symbols += e->members.size();
                                   ++n.scopes;
                               }
                           }
                           if (x.behavior)
                               count_members(x.behavior->members, n);
                       },
                       [&](const syntax::ComponentDecl& x) {
                           n.symbols += 1 + x.ports.size();
                           // Each port counts as a scope as well, since declare_pass opens one
                           // even if it stays empty.
                           n.scopes += 1 + x.ports.size();
                           if (const auto* beh = std::get_if<syntax::Behavior>(&x.body.kind))
                               count_members(beh->members, n);
                       },
                       [&](const lib::one_of<syntax::ExternDecl, syntax::SubintDecl,
                                             syntax::FunctionDecl> auto&) { ++n.symbols; },
                   },
                   d.kind);
    }
}

// Leads the port pass from the id of an interface to its behaviour. The pointers refer into decls,
// which must stay in place and unchanged while the map is used.
void collect_interface_decls(const std::vector<syntax::Decl>& decls,
                             IdMap<const syntax::InterfaceDecl*>& out) {
    for (const syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<syntax::NamespaceDecl>(&d.kind))
            collect_interface_decls(ns->decls, out);
        else if (const auto* i = std::get_if<syntax::InterfaceDecl>(&d.kind))
            out[i->id] = i; // a later entry for the same id replaces the earlier
    }
}

// Gives each port its own symbols for the variables of its interface's behaviour. It has to run
// after declare_pass has covered the whole file, because a component may stand before the
// interface it uses.
void declare_port_variables(SymbolTable& t, const std::vector<syntax::Decl>& decls, ScopeId scope,
                            const IdMap<const syntax::InterfaceDecl*>& interfaces) {
    for (const syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<syntax::NamespaceDecl>(&d.kind)) {
            ScopeId cur = scope;
            bool ok = true;
            for (const std::string& seg : ns->name.segments) {
                if (seg.empty())
                    continue;
                const std::optional<SymbolId> found = t.find_name(cur, seg);
                // The namespaces were declared earlier and are only looked up here. If a segment
                // leads to no scope the block is skipped, so its components are not handled as if
                // they stood in an outer scope.
                if (!found || !t.symbols[*found].inner_scope) {
                    ok = false;
                    break;
                }
                cur = *t.symbols[*found].inner_scope;
            }
            if (ok)
                declare_port_variables(t, ns->decls, cur, interfaces);
            continue;
        }
        const auto* comp = std::get_if<syntax::ComponentDecl>(&d.kind);
        if (!comp)
            continue;
        // Components and ports are found by node id and not by name: of two components with the
        // same name, the name leads only to the first.
        auto csym = t.decl_symbol(comp->id);
        if (!csym || !t.symbols[*csym].inner_scope)
            continue;
        ScopeId c = *t.symbols[*csym].inner_scope;
        for (const syntax::Port& p : comp->ports) {
            // Searched from the component's own scope outward (unlike the fourth pass).
            auto isym = t.search(c, p.interface.segments);
            // A port whose interface is unknown, or whose interface name means something else,
            // keeps an empty scope and nothing is reported here.
            if (!isym || t.symbols[*isym].kind != SymbolKind::Interface)
                continue;
            auto psym = t.decl_symbol(p.id);
            if (!psym || !t.symbols[*psym].inner_scope)
                continue;
            // Held as an id and not as a reference, because declare_symbol below can move the
            // symbols.
            ScopeId pscope = *t.symbols[*psym].inner_scope;
            auto it = interfaces.find(t.symbols[*isym].decl_id);
            if (it == interfaces.end() || !it->second->behavior)
                continue;
            for (const syntax::BehaviorMember& m : it->second->behavior->members)
                if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind))
                    t.declare_symbol(v->name, SymbolKind::PortVariable, pscope, v->id);
        }
    }
}

// The fourth pass.
class Resolver {
  public:
    // The array is a snapshot, so the resolver must be made after the last scope is opened. Its
    // own work adds to the name maps but makes no symbols or scopes.
    explicit Resolver(SymbolTable& t) : t_(t) {
        // Scopes by the decl_id of their owner, in id order, to find a declaration's scope:
        // one sorted array (scope ids rise, so a stable sort keeps them in id order per owner).
        by_owner_decl_.reserve(t_.scopes.size());
        for (const SymbolScope& s : t_.scopes)
            if (s.owner)
                by_owner_decl_.emplace_back(t_.symbols[*s.owner].decl_id, s.id);
        std::stable_sort(by_owner_decl_.begin(), by_owner_decl_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    void decls(const std::vector<syntax::Decl>& ds, ScopeId s) {
        for (const syntax::Decl& d : ds)
            decl(d, s);
    }

  private:
    // Of the scopes whose owner has this declaration id, picks the first that lies directly inside
    // s. Without a match, names are resolved from s itself.
    ScopeId scope_of_decl(syntax::AstId decl_id, ScopeId s) const {
        auto it = std::lower_bound(by_owner_decl_.begin(), by_owner_decl_.end(), decl_id,
                                   [](const std::pair<syntax::AstId, ScopeId>& e,
                                      syntax::AstId id) { return e.first < id; });
        for (; it != by_owner_decl_.end() && it->first == decl_id; ++it)
            if (t_.scopes[it->second].parent == s)
                return it->second;
        return s;
    }

    void decl(const syntax::Decl& d, ScopeId s) {
        std::visit(
            lib::overloaded{
                [&](const syntax::NamespaceDecl& ns) {
                    // A segment that is not found is passed over and cur stays where it is, so the
                    // contents are still resolved from the innermost scope reached.
                    // declare_port_variables gives the block up in that case.
                    ScopeId cur = s;
                    for (const std::string& seg : ns.name.segments) {
                        if (seg.empty())
                            continue;
                        const std::optional<SymbolId> found = t_.find_name(cur, seg);
                        if (found && t_.symbols[*found].inner_scope)
                            cur = *t_.symbols[*found].inner_scope;
                    }
                    decls(ns.decls, cur);
                },
                [&](const syntax::InterfaceDecl& i) {
                    // Event types are searched from inside the interface, so a type it declares
                    // itself comes before an outer one of the same name.
                    ScopeId x = scope_of_decl(i.id, s);
                    for (const syntax::Event& e : i.events) {
                        type_rule(e.return_type, x);
                        for (const syntax::Param& p : e.params)
                            type_rule(p.type, x);
                    }
                    if (i.behavior)
                        for (const syntax::BehaviorMember& m : i.behavior->members)
                            member(m, x);
                },
                [&](const syntax::ComponentDecl& c) {
                    // Two scopes matter here: s around the component serves the interfaces of
                    // ports and the components of instances, and x inside it serves the members.
                    ScopeId x = scope_of_decl(c.id, s);
                    // Port interfaces are found from around the component, so a
                    // component-level type of the same name never hides the interface.
                    for (const syntax::Port& p : c.ports)
                        type_rule(p.interface, s);
                    if (const auto* sys = std::get_if<syntax::SystemBody>(&c.body.kind)) {
                        for (const syntax::InstanceDecl& inst : sys->instances)
                            type_rule(inst.component, s);
                    } else if (const auto* beh = std::get_if<syntax::Behavior>(&c.body.kind)) {
                        // member covers only initialisers and bodies, so the types of variables
                        // and of function signatures are resolved here.
                        for (const syntax::BehaviorMember& m : beh->members) {
                            if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind)) {
                                type_rule(v->type, x);
                            } else if (const auto* f = std::get_if<syntax::FunctionDecl>(&m.kind)) {
                                type_rule(f->return_type, x);
                                for (const syntax::Param& p : f->params)
                                    type_rule(p.type, x);
                            }
                            member(m, x);
                        }
                    }
                },
                [&](const syntax::FunctionDecl& f) {
                    // declare_pass opens no scope for a function and enters no parameters, so its
                    // types and body are resolved from the scope around it.
                    type_rule(f.return_type, s);
                    for (const syntax::Param& p : f.params)
                        type_rule(p.type, s);
                    function_body(f.body, s);
                },
                [](const lib::one_of<syntax::ExternDecl, syntax::EnumDecl,
                                     syntax::SubintDecl> auto&) {},
            },
            d.kind);
    }

    void function_body(const syntax::FunctionBody& b, ScopeId x) {
        if (const auto* e = std::get_if<syntax::Expr>(&b.kind))
            expr(*e, x);
        else
            for (const syntax::Stmt& st : std::get<syntax::FunctionBody::Statements>(b.kind).stmts)
                stmt(st, x);
    }

    // Invariants and on clauses may lack a guard, hence the tests before it is dereferenced; the
    // condition of a guarded block is always there.
    void member(const syntax::BehaviorMember& m, ScopeId x) {
        std::visit(lib::overloaded{
                       [&](const syntax::VarDecl& y) { expr(y.init, x); },
                       [&](const syntax::FunctionDecl& y) { function_body(y.body, x); },
                       [&](const syntax::InvariantDecl& y) {
                           if (y.guard)
                               expr(*y.guard, x);
                           expr(y.expr, x);
                       },
                       [&](const syntax::OnClause& y) {
                           if (y.guard)
                               expr(*y.guard, x);
                           stmt(*y.body, x);
                       },
                       [&](const syntax::GuardedBlock& y) {
                           expr(y.cond, x);
                           stmt(*y.body, x);
                       },
                       [](const lib::one_of<syntax::EnumDecl, syntax::SubintDecl> auto&) {},
                   },
                   m.kind);
    }

    // Uses assign, so if a node id is visited twice the later result stands. In decl_symbols it is
    // the first that stands.
    template <class Map> void record(Map& m, syntax::AstId id, SymbolId sym) { m.assign(id, sym); }

    // For names that stand where a type, interface or component is expected. Whatever the search
    // finds is recorded without a check of its kind, so readers of name_symbols have to look at
    // the kind themselves. A name that is not found leaves no entry.
    void type_rule(const syntax::CompoundName& n, ScopeId x) {
        if (n.id == 0)
            return;
        if (auto sym = t_.search(x, n.segments))
            record(t_.name_symbols, n.id, *sym);
    }

    // For names used as values, targets or statements. A single segment counts only if it leads to
    // a variable; one that leads to an enum or a function leaves no entry, and annotate then keeps
    // it as written. A longer name may mean a symbol of any kind.
    void name_rule(const syntax::CompoundName& n, ScopeId x) {
        if (n.id == 0 || n.segments.empty())
            return;
        if (n.segments.size() == 1) {
            if (n.segments[0].empty())
                return;
            // Only the first scope that holds the name counts.
            if (auto sym = lookup_outward(t_, x, n.segments[0]))
                if (t_.symbols[*sym].kind == SymbolKind::Variable)
                    record(t_.name_symbols, n.id, *sym);
            return;
        }
        if (auto sym = t_.search(x, n.segments)) {
            record(t_.name_symbols, n.id, *sym);
            return;
        }
        // For p.state.Idle the search above fails, since the port variable state has no inner
        // scope that could hold Idle. The first two segments do lead to the port variable, which
        // is recorded in port_var_members and not in name_symbols, so a member of a port variable
        // can be told from a read of the variable itself.
        if (n.segments.size() == 3 && !n.segments[0].empty()) {
            auto pv = t_.search(x, std::span<const std::string>(n.segments).first(2));
            if (pv && t_.symbols[*pv].kind == SymbolKind::PortVariable)
                record(t_.port_var_members, n.id, *pv);
        }
    }

    // Resolves the name this node holds itself and then goes down to its children. Unary and
    // binary nodes have no name of their own, so the visitor does nothing for them and leaves what
    // lies below to the recursion at the end.
    void expr(const syntax::Expr& e, ScopeId x) {
        visit(lib::overloaded{
                  [&](const syntax::Expr::Name& n) { name_rule(n.name, x); },
                  [&](const syntax::Expr::Call& c) {
                      // Only a callee that leads to a Function symbol is recorded; one that finds
                      // another kind of symbol keeps its written form later.
                      if (c.callee.id != 0)
                          if (auto sym = t_.search(x, c.callee.segments))
                              if (t_.symbols[*sym].kind == SymbolKind::Function)
                                  record(t_.name_symbols, c.callee.id, *sym);
                  },
                  [](const lib::one_of<syntax::Expr::BoolLiteral, syntax::Expr::IntLiteral,
                                       syntax::Expr::Otherwise, syntax::Expr::DollarLiteral,
                                       syntax::Expr::Unary, syntax::Expr::Binary> auto&) {},
              },
              e.kind);
        syntax::for_each_child_expr(e, [&](const syntax::Expr& c) { expr(c, x); });
    }

    // The names a statement holds itself, then its expressions, then its child statements.
    void stmt(const syntax::Stmt& root, ScopeId x) {
        syntax::walk_stmts(root, [&](const syntax::Stmt& st) { own_names(st, x); });
    }

    // Handles one statement and must not go down into child statements, which walk_stmts brings by
    // itself. For a local variable the type is resolved, but the variable gets no symbol.
    void own_names(const syntax::Stmt& st, ScopeId x) {
        visit(lib::overloaded{
                  [&](const syntax::VarDecl& y) { type_rule(y.type, x); },
                  [&](const syntax::Stmt::Assign& y) { name_rule(y.target, x); },
                  [&](const syntax::Stmt::Call& y) { name_rule(y.callee, x); },
                  [&](const syntax::Stmt::NameStmt& y) { name_rule(y.name, x); },
                  [](const lib::one_of<syntax::Stmt::Compound, syntax::Stmt::If, syntax::OnClause,
                                       syntax::GuardedBlock, syntax::Stmt::Defer,
                                       syntax::Stmt::Return, syntax::Stmt::Reply,
                                       syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                                       syntax::Stmt::Empty, syntax::Stmt::Blocking> auto&) {},
              },
              st.kind);
        syntax::for_each_stmt_expr(st, [&](const syntax::Expr& e) { expr(e, x); });
    }

    SymbolTable& t_;
    // Pairs of an owner's declaration id and its scope, sorted by the first; scope_of_decl needs
    // that order for its binary search.
    std::vector<std::pair<syntax::AstId, ScopeId>> by_owner_decl_;
};

} // namespace

SymbolTable build_symbol_table(const syntax::File& file) {
    SymbolTable t;
    DeclCounts n;
    // If 100 symbols are counted, room is made for 125. The one scope added to the count is the
    // root, which the table's constructor has already made.
    count_declarations(file.decls, n);
    // A quarter more symbols for the port variables: memory reserved and never used is never
    // touched. The name index is filled by its slots, so it is sized to the count alone.
    t.reserve(n.symbols + n.symbols / 4, n.scopes + 1, n.symbols);
    declare_pass(t, file.decls, t.root);
    // The port pass needs the interfaces' symbols and the ports' scopes, and the resolver needs
    // the port variables and the full set of scopes, so these calls cannot change places. The map
    // points into file and is gone when the function returns.
    IdMap<const syntax::InterfaceDecl*> interfaces;
    collect_interface_decls(file.decls, interfaces);
    declare_port_variables(t, file.decls, t.root, interfaces);
    Resolver(t).decls(file.decls, t.root);
    return t;
}

// ---------------------------------------------------------------------------------------------
// Declaration names

void resolve_declaration_rows(const SymbolTable& table, std::vector<syntax::Decl>& decls) {
    // Gives declarations their qualified names, so E in namespace a becomes a.E. Namespaces and
    // functions keep theirs, and types declared inside an interface or a component are not
    // visited. The names come from the table, so a second run changes nothing; a table built from
    // the tree afterwards, however, would take a.E for a single name.
    if (table.decl_symbols.empty())
        return;
    for (syntax::Decl& d : decls) {
        std::visit(
            [&](auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, syntax::NamespaceDecl>) {
                    resolve_declaration_rows(table, x.decls);
                } else if constexpr (!std::is_same_v<T, syntax::FunctionDecl>) {
                    if (auto sym = table.decl_symbol(x.id))
                        x.name = table.qualified_name(*sym);
                }
            },
            d.kind);
    }
}

// ---------------------------------------------------------------------------------------------
// Behaviour names

namespace {

// Gives one part more than there are dots, empty parts included: a.b becomes a and b, and an empty
// text becomes one empty part.
std::vector<std::string> split_dots(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Walks behaviours and function bodies as Resolver does, but not the types of ports, events,
// parameters and variables. Those names keep their written form although name_symbols may have
// entries for them.
class Annotator {
  public:
    explicit Annotator(const SymbolTable& t) : t_(t) {}

    void decls(std::vector<syntax::Decl>& ds) {
        for (syntax::Decl& d : ds) {
            std::visit(lib::overloaded{
                           [&](syntax::NamespaceDecl& ns) { decls(ns.decls); },
                           [&](syntax::InterfaceDecl& i) {
                               if (i.behavior)
                                   members(i.behavior->members);
                           },
                           [&](syntax::ComponentDecl& c) {
                               if (auto* beh = std::get_if<syntax::Behavior>(&c.body.kind))
                                   members(beh->members);
                           },
                           [&](syntax::FunctionDecl& f) { function_body(f.body); },
                           [](lib::one_of<syntax::ExternDecl, syntax::EnumDecl,
                                          syntax::SubintDecl> auto&) {},
                       },
                       d.kind);
        }
    }

  private:
    void members(std::vector<syntax::BehaviorMember>& ms) {
        for (syntax::BehaviorMember& m : ms) {
            std::visit(lib::overloaded{
                           [&](syntax::VarDecl& y) { expr(y.init); },
                           [&](syntax::FunctionDecl& y) { function_body(y.body); },
                           [&](syntax::InvariantDecl& y) {
                               if (y.guard)
                                   expr(*y.guard);
                               expr(y.expr);
                           },
                           [&](syntax::OnClause& y) {
                               if (y.guard)
                                   expr(*y.guard);
                               stmt(*y.body);
                           },
                           [&](syntax::GuardedBlock& y) {
                               expr(y.cond);
                               stmt(*y.body);
                           },
                           [](lib::one_of<syntax::EnumDecl, syntax::SubintDecl> auto&) {},
                       },
                       m.kind);
        }
    }

    void function_body(syntax::FunctionBody& b) {
        if (auto* e = std::get_if<syntax::Expr>(&b.kind))
            expr(*e);
        else
            list(std::get<syntax::FunctionBody::Statements>(b.kind).stmts);
    }

    // Other holders of the list keep it as it was.
    void list(syntax::StmtList& l) {
        // Returning early for an empty list avoids a call to make_unshared, which may have to copy
        // the list.
        if (l.empty())
            return;
        for (syntax::Stmt& s : l.make_unshared())
            stmt(s);
    }

    // What a name bound to a declaration's symbol becomes: its qualified segments and, for enum
    // literals and functions, its resolution. Worked out once per symbol: many names share one.
    struct Rewrite {
        syntax::NameSegments segments;
        syntax::Resolution::Kind resolved;
    };

    // k must be the symbol that sym stands for. The result refers into rewrites_ and is good only
    // until the next call, which may make that vector grow.
    const Rewrite& rewrite_of(SymbolId sym, const Symbol& k) {
        // The index is sized on the first call for the whole table. Nothing below resizes it, so
        // the reference at remains valid to the end.
        if (sym >= rewrite_index_.size())
            rewrite_index_.resize(t_.symbols.size(), 0);
        // Positions are stored plus one, so that 0 can mean not yet worked out: the first symbol
        // handled gets 1 and lies in rewrites_[0].
        std::uint32_t& at = rewrite_index_[sym];
        if (at != 0)
            return rewrites_[at - 1];
        Rewrite r{split_dots(t_.qualified_name(sym)), syntax::Resolution::Unresolved{}};
        if (k.kind == SymbolKind::EnumLiteral) {
            // A literal is declared in the scope its enum owns, so the owner of that scope is the
            // type. For Idle in enum State of namespace a, the segments are a, State and Idle, and
            // the resolution holds the type a.State and the name Idle.
            const SymbolScope& sc = t_.scope(k.scope);
            std::string type = sc.owner ? t_.qualified_name(*sc.owner) : std::string();
            r.resolved = syntax::Resolution::EnumLiteral{std::move(type), t_.name(sym)};
        } else if (k.kind == SymbolKind::Function) {
            r.resolved = syntax::Resolution::GlobalFunction{t_.qualified_name(sym)};
        }
        rewrites_.push_back(std::move(r));
        at = static_cast<std::uint32_t>(rewrites_.size());
        return rewrites_.back();
    }

    // What happens depends on the kind of symbol recorded: names of declarations get qualified
    // segments, while names of variables stay as written and get only a resolution. A name without
    // an entry in either map is left alone.
    void annotate(syntax::CompoundName& n) {
        if (n.id == 0)
            return;
        if (auto sym = t_.name_symbol(n.id)) {
            const Symbol& k = t_.symbol(*sym);
            // A name with an empty first segment was written from the root and keeps that form;
            // its resolution is still set below.
            const bool relative = n.segments.empty() || !n.segments[0].empty();
            switch (k.kind) {
            case SymbolKind::Namespace:
            case SymbolKind::Interface:
            case SymbolKind::Component:
            case SymbolKind::Enum:
            case SymbolKind::EnumLiteral:
            case SymbolKind::Subint:
            case SymbolKind::Extern:
            case SymbolKind::Function: {
                const Rewrite& r = rewrite_of(*sym, k);
                // Names written in full keep their parts: a copy would allocate for nothing.
                if (relative && !std::equal(n.segments.begin(), n.segments.end(),
                                            r.segments.begin(), r.segments.end()))
                    n.segments = r.segments;
                // This has to be a copy, since the stored rewrite serves the other names of the
                // same symbol.
                if (k.kind == SymbolKind::EnumLiteral || k.kind == SymbolKind::Function)
                    n.resolved.kind = r.resolved;
                break;
            }
            case SymbolKind::PortVariable:
                n.resolved.kind = syntax::Resolution::PortVarRead{};
                break;
            case SymbolKind::Variable:
                n.resolved.kind = syntax::Resolution::CompVarRead{};
                break;
            case SymbolKind::Port:
                break;
            }
        }
        // This is also reached by names without a symbol, the usual case for p.state.Idle. A
        // resolution that is already set is not overwritten.
        if (std::holds_alternative<syntax::Resolution::Unresolved>(n.resolved.kind) &&
            t_.port_var_member(n.id))
            n.resolved.kind = syntax::Resolution::PortVarMember{};
    }

    void expr(syntax::Expr& e) {
        visit(lib::overloaded{
                  [&](syntax::Expr::Name& n) { annotate(n.name); },
                  [&](syntax::Expr::Call& c) { annotate(c.callee); },
                  [](lib::one_of<syntax::Expr::BoolLiteral, syntax::Expr::IntLiteral,
                                 syntax::Expr::Otherwise, syntax::Expr::DollarLiteral,
                                 syntax::Expr::Unary, syntax::Expr::Binary> auto&) {},
              },
              e.kind);
        syntax::for_each_child_expr(e, [&](syntax::Expr& c) { expr(c); });
    }

    // The names a statement holds itself, then its expressions, then its child statements.
    void stmt(syntax::Stmt& root) {
        syntax::walk_stmts(root, [&](syntax::Stmt& st) { own_names(st); });
    }

    // Statement kinds for which the visitor does nothing still have their expressions annotated by
    // the call at the end.
    void own_names(syntax::Stmt& st) {
        visit(lib::overloaded{
                  [&](syntax::Stmt::Assign& y) { annotate(y.target); },
                  [&](syntax::Stmt::Call& y) { annotate(y.callee); },
                  [&](syntax::Stmt::NameStmt& y) { annotate(y.name); },
                  // Local variable types and trigger names keep their written form.
                  [](lib::one_of<syntax::Stmt::Compound, syntax::VarDecl, syntax::Stmt::If,
                                 syntax::OnClause, syntax::GuardedBlock, syntax::Stmt::Defer,
                                 syntax::Stmt::Return, syntax::Stmt::Reply, syntax::Stmt::Illegal,
                                 syntax::Stmt::DeclarativeIllegal, syntax::Stmt::Empty,
                                 syntax::Stmt::Blocking> auto&) {},
              },
              st.kind);
        syntax::for_each_stmt_expr(st, [&](syntax::Expr& e) { expr(e); });
    }

    // The table must outlive the annotator, and its symbols must not change meanwhile, since the
    // rewrites are worked out only once.
    const SymbolTable& t_;
    std::vector<std::uint32_t> rewrite_index_; // by symbol: 1 + position in rewrites_, or 0
    std::vector<Rewrite> rewrites_;
};

} // namespace

// Names are found by node id and declaration names are not read, so this may run before or after
// resolve_declaration_rows. The stored rewrites last for this one call.
void resolve_behavior_names(const SymbolTable& table, std::vector<syntax::Decl>& decls) {
    Annotator(table).decls(decls);
}

} // namespace corvane::frontend::check

/*
 * Runs the well-formedness checks over one syntax tree and gathers the findings as a list of
 * diagnostics. run_checks sets the file stem, fills the declaration table from the whole tree,
 * then dispatches declarations in three passes: interfaces, components, and last the top-level
 * types and functions. The table is filled before the first check so that a check can look up
 * names declared further down. One CheckContext carries table, diagnostics and fault ranges
 * through all steps, and the fault ranges and the index of error places refer to diagnostics by
 * position, so the list may only grow. check_models returns the whole list, model_faults just the
 * marked ranges.
 */
#include "frontend/check/wfc.h"

#include "frontend/check/detail/wfc_context.h"

#include <fmt/format.h>

namespace corvane::frontend::check {

const char* severity_text(Severity s) {
    switch (s) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Info:
        return "info";
    }
    // Reached only by a value outside the three enumerators, which is then printed as an error.
    return "error";
}

std::string diagnostic_text(const Diagnostic& d) {
    return fmt::format("{}:{}:{}: {}: {}", d.file, d.line, d.col, severity_text(d.severity),
                       d.message);
}

void push_error(std::vector<Diagnostic>& out, const syntax::SrcLoc& loc, std::string message) {
    // The initialisers follow the field order of Diagnostic, where the message comes before line
    // and column, not the order in which diagnostic_text prints them.
    out.push_back(Diagnostic{loc.file, std::move(message), loc.line, loc.col, Severity::Error});
}

void push_note(std::vector<Diagnostic>& out, const syntax::SrcLoc& loc, std::string message) {
    out.push_back(Diagnostic{loc.file, std::move(message), loc.line, loc.col, Severity::Info});
}

// With an empty prefix the name is returned alone, so that top-level names do not start with a
// separator.
std::string detail::join_prefix(const std::string& prefix, std::string_view name) {
    if (prefix.empty())
        return std::string(name);
    return syntax::joined_segments(prefix, name);
}

// Strips the prefix only where it ends at a segment boundary. With prefix "a.b", "a.b.C" has a dot
// at index 3 and gives "C", while "a.bc" has a "c" there and comes back whole. A name equal to the
// prefix is also returned whole, since nothing would be left of it.
std::string detail::relative_to_prefix(const std::string& qualified, const std::string& prefix) {
    if (prefix.empty())
        return qualified;
    if (qualified.size() > prefix.size() && qualified.compare(0, prefix.size(), prefix) == 0 &&
        qualified[prefix.size()] == '.')
        return qualified.substr(prefix.size() + 1);
    return qualified;
}

std::string detail::file_stem_of(std::string_view path) {
    // The last path component, skipping "." components and trailing separators; a ".." or a
    // bare root has no file name. Only "/" separates: a backslash is part of a file name here.
    std::string_view last;
    bool have = false;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        // Without a further slash the component runs to the end of the path; i then becomes size +
        // 1 and the loop ends.
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view comp = path.substr(i, j - i);
        if (!comp.empty() && comp != ".") {
            last = comp;
            have = true;
        }
        i = j + 1;
    }
    if (!have || last == "..")
        return {};
    // Only the last extension is cut: "./src//m.tar.gz" has the last component "m.tar.gz" and
    // gives "m.tar". A dot at index 0 starts a hidden file's name rather than an extension, so
    // ".cfg" stays whole.
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(last);
    return std::string(last.substr(0, dot));
}

std::string detail::namespace_name(const syntax::NamespaceDecl& ns) {
    return syntax::joined_segments(ns.name);
}

std::size_t detail::ErrorPlaces::PlaceHash::operator()(const Place& p) const {
    FastHasher h;
    h.add_text(p.file);
    h.add_word(p.line);
    h.add_word(p.col);
    return static_cast<std::size_t>(h.finish());
}

// Records the diagnostics appended since `from` as a fault of the current model. The caller notes
// diagnostics.size() before a check and passes it here afterwards: with from = 3 and five
// diagnostics now, the range is [3, 5) and covers entries 3 and 4. Nothing is recorded if the
// check added nothing, or outside an interface or component, where current_model is empty.
void detail::mark_fault(detail::CheckContext& ctx, std::size_t from) {
    if (ctx.current_model.empty() || ctx.diagnostics.size() <= from)
        return;
    ctx.faults.push_back(detail::FaultRange{ctx.current_model, from, ctx.diagnostics.size()});
}

// A type spelled "int" is exempt: its diagnostics stay in the list but do not become a fault.
void detail::mark_type_fault(detail::CheckContext& ctx, std::size_t from, std::string_view type) {
    if (type != "int")
        detail::mark_fault(ctx, from);
}

// Tells whether an error was already reported at exactly this file, line and column, whatever its
// message. The index is brought up to date on demand: ep.indexed remembers how many diagnostics
// were read, so each call reads just those appended since the last one. Removing or reordering
// diagnostics would leave the index stale. Warnings and notes are read past without being entered.
bool detail::has_error_at(detail::CheckContext& ctx, const syntax::SrcLoc& loc) {
    detail::ErrorPlaces& ep = ctx.error_places;
    for (; ep.indexed < ctx.diagnostics.size(); ++ep.indexed) {
        const Diagnostic& d = ctx.diagnostics[ep.indexed];
        if (d.severity == Severity::Error)
            ep.places.insert(detail::ErrorPlaces::Place{d.file, d.line, d.col});
    }
    return ep.places.contains(detail::ErrorPlaces::Place{loc.file, loc.line, loc.col});
}

// ---------------------------------------------------------------------------------------------
// Declaration table

void detail::define_name(detail::CheckContext& ctx, const std::string& name, const char* kind,
                         const syntax::SrcLoc& loc) {
    // The first definition of a name stays in the table. A later one yields an error at its own
    // place and a note at the first, so a third definition also points back to the first and not
    // to the second.
    auto it = ctx.decls.definitions.find(name);
    if (it != ctx.decls.definitions.end()) {
        push_error(ctx.diagnostics, loc, fmt::format("identifier `{}' defined before", name));
        push_note(ctx.diagnostics, it->second.loc,
                  fmt::format("previous `{}' definition here", name));
        return;
    }
    ctx.decls.definitions.emplace(name, detail::Definition{loc, kind});
}

namespace {

// The name is passed in because an enum nested in an interface is entered under a name that
// includes the interface, not under its own e.name. Literals keep their declared order.
detail::CheckType enum_type(const syntax::EnumDecl& e, std::string name) {
    detail::CheckType::Enum t;
    t.loc = e.loc;
    t.name = std::move(name);
    std::vector<std::string> literals;
    literals.reserve(e.members.size());
    for (const syntax::EnumMember& m : e.members)
        literals.push_back(m.name);
    t.literals = detail::EnumLiterals(std::move(literals));
    return detail::CheckType{std::move(t)};
}

// The entries each map of the declaration table gets at most, so that the maps are sized once
// instead of rehashing every node as they grow.
struct DeclMapSizes {
    std::size_t types = 0;
    std::size_t interfaces = 0;
    std::size_t components = 0;
    std::size_t functions = 0;
};

// Adds to the counts in n, so the caller must start from zero. Namespaces are descended into and
// not counted themselves. A namespace with one component and one interface holding two types gives
// components 1, interfaces 1, types 2.
void count_declaration_kinds(const std::vector<syntax::Decl>& decls, DeclMapSizes& n) {
    for (const syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<syntax::NamespaceDecl>(&d.kind)) {
            count_declaration_kinds(ns->decls, n);
        } else if (const auto* in = std::get_if<syntax::InterfaceDecl>(&d.kind)) {
            ++n.interfaces;
            n.types += in->types.size();
        } else if (d.is<syntax::ComponentDecl>()) {
            ++n.components;
        } else if (d.is<syntax::FunctionDecl>()) {
            ++n.functions;
        } else {
            ++n.types;
        }
    }
}

void reserve_declarations(detail::DeclTable& t, const std::vector<syntax::Decl>& decls) {
    DeclMapSizes n;
    count_declaration_kinds(decls, n);
    t.types.reserve(n.types);
    t.interfaces.reserve(n.interfaces);
    t.components.reserve(n.components);
    t.functions.reserve(n.functions);
    // An upper bound: types nested in interfaces are counted here, though collect_declarations
    // enters no definition for them, and repeated names share one entry.
    t.definitions.reserve(n.types + n.interfaces + n.components + n.functions);
}

} // namespace

// Fills the declaration table depth first, in source order. Functions are keyed by prefix and name
// joined, whereas the other top-level kinds use their name as it stands and need the prefix only
// to shorten the name stored in the type. For types, a repeated name replaces the earlier table
// entry, while the definitions table keeps the first location.
void detail::collect_declarations(detail::CheckContext& ctx, const std::vector<syntax::Decl>& decls,
                                  const std::string& prefix) {
    detail::DeclTable& t = ctx.decls;
    for (const syntax::Decl& d : decls) {
        if (const auto* ns = std::get_if<syntax::NamespaceDecl>(&d.kind)) {
            detail::collect_declarations(ctx, ns->decls,
                                         detail::join_prefix(prefix, detail::namespace_name(*ns)));
        } else if (const auto* ex = std::get_if<syntax::ExternDecl>(&d.kind)) {
            t.types[ex->name] = detail::CheckType{
                detail::CheckType::Extern{detail::relative_to_prefix(ex->name, prefix)}};
            // Declaration locations are always present in this tree.
            if (t.definitions.contains(ex->name))
                t.deferred_duplicates.push_back(detail::DeferredDuplicate{ex->name, ex->loc});
            else
                t.definitions.emplace(ex->name, detail::Definition{ex->loc, "extern"});
        } else if (const auto* en = std::get_if<syntax::EnumDecl>(&d.kind)) {
            t.types[en->name] = enum_type(*en, en->name);
            detail::define_name(ctx, en->name, "enum", en->loc);
        } else if (const auto* si = std::get_if<syntax::SubintDecl>(&d.kind)) {
            t.types[si->name] = detail::CheckType{
                detail::CheckType::Subint{detail::relative_to_prefix(si->name, prefix)}};
            detail::define_name(ctx, si->name, "subint", si->loc);
        } else if (const auto* in = std::get_if<syntax::InterfaceDecl>(&d.kind)) {
            // The first interface of a name stays in the table, and a repeat is not reported here.
            // The definition is entered all the same, so that define_name catches an enum, subint
            // or function of that name further down.
            t.interfaces.try_emplace(in->name, in);
            std::string rel = detail::relative_to_prefix(in->name, prefix);
            for (const syntax::TypeDecl& td : in->types) {
                if (const auto* e = std::get_if<syntax::EnumDecl>(&td.kind)) {
                    t.types[detail::join_prefix(in->name, e->name)] =
                        enum_type(*e, syntax::joined_segments(rel, e->name));
                } else if (const auto* s = std::get_if<syntax::SubintDecl>(&td.kind)) {
                    t.types[detail::join_prefix(in->name, s->name)] = detail::CheckType{
                        detail::CheckType::Subint{syntax::joined_segments(rel, s->name)}};
                } else if (const auto* x = std::get_if<syntax::ExternDecl>(&td.kind)) {
                    t.types[detail::join_prefix(in->name, x->name)] =
                        detail::CheckType{detail::CheckType::Extern{x->name}};
                }
            }
            t.definitions.try_emplace(in->name, detail::Definition{in->loc, "interface"});
        } else if (const auto* co = std::get_if<syntax::ComponentDecl>(&d.kind)) {
            // The last component of a name wins in this map, but try_emplace below keeps the
            // location of the first as its definition.
            t.components[co->name] = co;
            t.definitions.try_emplace(co->name, detail::Definition{co->loc, "component"});
        } else if (const auto* f = std::get_if<syntax::FunctionDecl>(&d.kind)) {
            std::string name = detail::join_prefix(prefix, f->name);
            t.functions[name] = f;
            // Without a location there is no place to report, so such a function enters the
            // function table but takes no part in the duplicate check.
            if (f->loc)
                detail::define_name(ctx, name, "function", *f->loc);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Driver

void detail::check_declaration(detail::CheckContext& ctx, const syntax::Decl& decl,
                               const std::string& prefix, detail::CheckPhase phase) {
    // Dispatches one declaration to its checks if the phase covers its kind, and does nothing
    // otherwise. Namespaces pass the same phase on to their members with a longer prefix, so one
    // namespace can be walked once per phase without checking a member twice.
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, syntax::NamespaceDecl>) {
                std::string inner = detail::join_prefix(prefix, detail::namespace_name(x));
                for (const syntax::Decl& d : x.decls)
                    detail::check_declaration(ctx, d, inner, phase);
            } else if constexpr (std::is_same_v<T, syntax::InterfaceDecl>) {
                if (phase == detail::CheckPhase::Types || phase == detail::CheckPhase::Interfaces)
                    detail::check_interface_decl(ctx, x, prefix, phase);
            } else if constexpr (std::is_same_v<T, syntax::ComponentDecl>) {
                if (phase == detail::CheckPhase::Types || phase == detail::CheckPhase::Components)
                    detail::check_component_decl(ctx, x, prefix, phase);
            } else if constexpr (std::is_same_v<T, syntax::EnumDecl>) {
                if (phase == detail::CheckPhase::Types)
                    detail::check_enum_fields(ctx, x);
            } else if constexpr (std::is_same_v<T, syntax::SubintDecl>) {
                if (phase == detail::CheckPhase::Types)
                    detail::check_subint_range(ctx, x);
            } else if constexpr (std::is_same_v<T, syntax::FunctionDecl>) {
                if (phase == detail::CheckPhase::Types)
                    detail::check_global_function(ctx, x, prefix);
            }
            // Externs have no check of their own.
        },
        decl.kind);
}

namespace {

void run_checks(detail::CheckContext& ctx, const syntax::File& file) {
    // The first top-level interface or component gives the stem; declarations always carry a
    // location here, so the first one decides.
    for (const syntax::Decl& d : file.decls) {
        if (const auto* i = std::get_if<syntax::InterfaceDecl>(&d.kind)) {
            ctx.file_stem = detail::file_stem_of(i->loc.file);
            break;
        }
        if (const auto* c = std::get_if<syntax::ComponentDecl>(&d.kind)) {
            ctx.file_stem = detail::file_stem_of(c->loc.file);
            break;
        }
    }

    // The empty prefix marks the top level; join_prefix and relative_to_prefix both leave names
    // unchanged for it.
    const std::string root_prefix;
    reserve_declarations(ctx.decls, file.decls);
    detail::collect_declarations(ctx, file.decls, root_prefix);

    // The order of these three loops is the order of the findings: an error in an interface comes
    // before one in a component even if the component is written first. Namespaces go through the
    // first two loops, and the phase decides which of their members are checked in each.
    for (const syntax::Decl& d : file.decls)
        if (d.is<syntax::NamespaceDecl>() || d.is<syntax::InterfaceDecl>())
            detail::check_declaration(ctx, d, root_prefix, detail::CheckPhase::Interfaces);
    for (const syntax::Decl& d : file.decls)
        if (d.is<syntax::NamespaceDecl>() || d.is<syntax::ComponentDecl>())
            detail::check_declaration(ctx, d, root_prefix, detail::CheckPhase::Components);
    for (const syntax::Decl& d : file.decls)
        if (d.is<syntax::ExternDecl>() || d.is<syntax::EnumDecl>() || d.is<syntax::SubintDecl>() ||
            d.is<syntax::FunctionDecl>())
            detail::check_declaration(ctx, d, root_prefix, detail::CheckPhase::Types);

    // Runs last, so errors for repeated externs follow all others. The note points at the
    // definition that held the name first, which need not be an extern.
    for (const detail::DeferredDuplicate& dup : ctx.decls.deferred_duplicates) {
        auto it = ctx.decls.definitions.find(dup.name);
        if (it == ctx.decls.definitions.end())
            continue;
        push_error(ctx.diagnostics, dup.loc,
                   fmt::format("identifier `{}' defined before", dup.name));
        push_note(ctx.diagnostics, it->second.loc,
                  fmt::format("previous `{}' definition here", dup.name));
    }
}

} // namespace

std::vector<Diagnostic> check_models(const syntax::File& file, const SymbolTable& symbols) {
    detail::CheckContext ctx{{}, {}, {}, symbols};
    run_checks(ctx, file);
    // diagnostics is a member of a local and not a local itself, so it would be copied without the
    // explicit move.
    return std::move(ctx.diagnostics);
}

// Runs the full checks again in a context of its own, so it neither needs nor affects an earlier
// call of check_models. The ranges are cut out only after run_checks has ended; a range [3, 5)
// copies diagnostics 3 and 4, notes included.
std::vector<ModelFault> model_faults(const syntax::File& file, const SymbolTable& symbols) {
    detail::CheckContext ctx{{}, {}, {}, symbols};
    run_checks(ctx, file);
    std::vector<ModelFault> out;
    out.reserve(ctx.faults.size());
    for (const detail::FaultRange& f : ctx.faults)
        out.push_back(ModelFault{
            std::string(f.model),
            std::vector<Diagnostic>(ctx.diagnostics.begin() + static_cast<std::ptrdiff_t>(f.begin),
                                    ctx.diagnostics.begin() + static_cast<std::ptrdiff_t>(f.end))});
    return out;
}

} // namespace corvane::frontend::check

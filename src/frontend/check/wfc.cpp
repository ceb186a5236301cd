#include "frontend/check/wfc.h"

#include "frontend/check/detail/wfc_context.h"

#include <fmt/format.h>

namespace corvane::frontend {

const char* severity_text(Severity s) {
    switch (s) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Info:
        return "info";
    }
    return "error";
}

std::string diagnostic_text(const Diagnostic& d) {
    return fmt::format("{}:{}:{}: {}: {}", d.file, d.line, d.col, severity_text(d.severity),
                       d.message);
}

void push_error(std::vector<Diagnostic>& out, const SrcLoc& loc, std::string message) {
    out.push_back(Diagnostic{loc.file, std::move(message), loc.line, loc.col, Severity::Error});
}

void push_note(std::vector<Diagnostic>& out, const SrcLoc& loc, std::string message) {
    out.push_back(Diagnostic{loc.file, std::move(message), loc.line, loc.col, Severity::Info});
}

std::string join_prefix(const std::string& prefix, std::string_view name) {
    if (prefix.empty())
        return std::string(name);
    return joined_segments(prefix, name);
}

std::string relative_to_prefix(const std::string& qualified, const std::string& prefix) {
    if (prefix.empty())
        return qualified;
    if (qualified.size() > prefix.size() && qualified.compare(0, prefix.size(), prefix) == 0 &&
        qualified[prefix.size()] == '.')
        return qualified.substr(prefix.size() + 1);
    return qualified;
}

std::string file_stem_of(std::string_view path) {
    // The last path component, skipping "." components and trailing separators; a ".." or a
    // bare root has no file name. Only "/" separates: a backslash is part of a file name here.
    std::string_view last;
    bool have = false;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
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
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(last);
    return std::string(last.substr(0, dot));
}

std::string namespace_name(const NamespaceDecl& ns) {
    return joined_segments(ns.name);
}

std::size_t ErrorPlaces::PlaceHash::operator()(const Place& p) const {
    FastHasher h;
    h.add_text(p.file);
    h.add_word(p.line);
    h.add_word(p.col);
    return static_cast<std::size_t>(h.finish());
}

bool has_error_at(CheckContext& ctx, const SrcLoc& loc) {
    ErrorPlaces& ep = ctx.error_places;
    for (; ep.indexed < ctx.diagnostics.size(); ++ep.indexed) {
        const Diagnostic& d = ctx.diagnostics[ep.indexed];
        if (d.severity == Severity::Error)
            ep.places.insert(ErrorPlaces::Place{d.file, d.line, d.col});
    }
    return ep.places.contains(ErrorPlaces::Place{loc.file, loc.line, loc.col});
}

// ---------------------------------------------------------------------------------------------
// Declaration table

void define_name(CheckContext& ctx, const std::string& name, const char* kind, const SrcLoc& loc) {
    auto it = ctx.decls.definitions.find(name);
    if (it != ctx.decls.definitions.end()) {
        push_error(ctx.diagnostics, loc, fmt::format("identifier `{}' defined before", name));
        push_note(ctx.diagnostics, it->second.loc,
                  fmt::format("previous `{}' definition here", name));
        return;
    }
    ctx.decls.definitions.emplace(name, Definition{loc, kind});
}

namespace {

CheckType enum_type(const EnumDecl& e, std::string name) {
    CheckType::Enum t;
    t.loc = e.loc;
    t.name = std::move(name);
    std::vector<std::string> literals;
    literals.reserve(e.members.size());
    for (const EnumMember& m : e.members)
        literals.push_back(m.name);
    t.literals = EnumLiterals(std::move(literals));
    return CheckType{std::move(t)};
}

// The entries each map of the declaration table gets at most, so that the maps are sized once
// instead of rehashing every node as they grow.
struct DeclMapSizes {
    std::size_t types = 0;
    std::size_t interfaces = 0;
    std::size_t components = 0;
    std::size_t functions = 0;
};

void count_declaration_kinds(const std::vector<Decl>& decls, DeclMapSizes& n) {
    for (const Decl& d : decls) {
        if (const auto* ns = std::get_if<NamespaceDecl>(&d.kind)) {
            count_declaration_kinds(ns->decls, n);
        } else if (const auto* in = std::get_if<InterfaceDecl>(&d.kind)) {
            ++n.interfaces;
            n.types += in->types.size();
        } else if (d.is<ComponentDecl>()) {
            ++n.components;
        } else if (d.is<FunctionDecl>()) {
            ++n.functions;
        } else {
            ++n.types;
        }
    }
}

void reserve_declarations(DeclTable& t, const std::vector<Decl>& decls) {
    DeclMapSizes n;
    count_declaration_kinds(decls, n);
    t.types.reserve(n.types);
    t.interfaces.reserve(n.interfaces);
    t.components.reserve(n.components);
    t.functions.reserve(n.functions);
    t.definitions.reserve(n.types + n.interfaces + n.components + n.functions);
}

} // namespace

void collect_declarations(CheckContext& ctx, const std::vector<Decl>& decls,
                          const std::string& prefix) {
    DeclTable& t = ctx.decls;
    for (const Decl& d : decls) {
        if (const auto* ns = std::get_if<NamespaceDecl>(&d.kind)) {
            collect_declarations(ctx, ns->decls, join_prefix(prefix, namespace_name(*ns)));
        } else if (const auto* ex = std::get_if<ExternDecl>(&d.kind)) {
            t.types[ex->name] = CheckType{CheckType::Extern{relative_to_prefix(ex->name, prefix)}};
            // Declaration locations are always present in this tree.
            if (t.definitions.contains(ex->name))
                t.deferred_duplicates.push_back(DeferredDuplicate{ex->name, ex->loc});
            else
                t.definitions.emplace(ex->name, Definition{ex->loc, "extern"});
        } else if (const auto* en = std::get_if<EnumDecl>(&d.kind)) {
            t.types[en->name] = enum_type(*en, en->name);
            define_name(ctx, en->name, "enum", en->loc);
        } else if (const auto* si = std::get_if<SubintDecl>(&d.kind)) {
            t.types[si->name] = CheckType{CheckType::Subint{relative_to_prefix(si->name, prefix)}};
            define_name(ctx, si->name, "subint", si->loc);
        } else if (const auto* in = std::get_if<InterfaceDecl>(&d.kind)) {
            t.interfaces.try_emplace(in->name, in);
            std::string rel = relative_to_prefix(in->name, prefix);
            for (const TypeDecl& td : in->types) {
                if (const auto* e = std::get_if<EnumDecl>(&td.kind)) {
                    t.types[join_prefix(in->name, e->name)] = enum_type(*e, joined_segments(rel, e->name));
                } else if (const auto* s = std::get_if<SubintDecl>(&td.kind)) {
                    t.types[join_prefix(in->name, s->name)] =
                        CheckType{CheckType::Subint{joined_segments(rel, s->name)}};
                } else if (const auto* x = std::get_if<ExternDecl>(&td.kind)) {
                    t.types[join_prefix(in->name, x->name)] = CheckType{CheckType::Extern{x->name}};
                }
            }
            t.definitions.try_emplace(in->name, Definition{in->loc, "interface"});
        } else if (const auto* co = std::get_if<ComponentDecl>(&d.kind)) {
            t.components[co->name] = co;
            t.definitions.try_emplace(co->name, Definition{co->loc, "component"});
        } else if (const auto* f = std::get_if<FunctionDecl>(&d.kind)) {
            std::string name = join_prefix(prefix, f->name);
            t.functions[name] = f;
            if (f->loc)
                define_name(ctx, name, "function", *f->loc);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Driver

void check_declaration(CheckContext& ctx, const Decl& decl, const std::string& prefix,
                       CheckPhase phase) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, NamespaceDecl>) {
                std::string inner = join_prefix(prefix, namespace_name(x));
                for (const Decl& d : x.decls)
                    check_declaration(ctx, d, inner, phase);
            } else if constexpr (std::is_same_v<T, InterfaceDecl>) {
                if (phase == CheckPhase::Types || phase == CheckPhase::Interfaces)
                    check_interface_decl(ctx, x, prefix, phase);
            } else if constexpr (std::is_same_v<T, ComponentDecl>) {
                if (phase == CheckPhase::Types || phase == CheckPhase::Components)
                    check_component_decl(ctx, x, prefix, phase);
            } else if constexpr (std::is_same_v<T, EnumDecl>) {
                if (phase == CheckPhase::Types)
                    check_enum_fields(ctx, x);
            } else if constexpr (std::is_same_v<T, SubintDecl>) {
                if (phase == CheckPhase::Types)
                    check_subint_range(ctx, x);
            }
            // Externs and global functions have no check of their own.
        },
        decl.kind);
}

std::vector<Diagnostic> check_models(const File& file, const SymbolTable& symbols) {
    CheckContext ctx{{}, {}, {}, symbols};

    // The first top-level interface or component gives the stem; declarations always carry a
    // location here, so the first one decides.
    for (const Decl& d : file.decls) {
        if (const auto* i = std::get_if<InterfaceDecl>(&d.kind)) {
            ctx.file_stem = file_stem_of(i->loc.file);
            break;
        }
        if (const auto* c = std::get_if<ComponentDecl>(&d.kind)) {
            ctx.file_stem = file_stem_of(c->loc.file);
            break;
        }
    }

    const std::string root_prefix;
    reserve_declarations(ctx.decls, file.decls);
    collect_declarations(ctx, file.decls, root_prefix);

    for (const Decl& d : file.decls)
        if (d.is<NamespaceDecl>() || d.is<InterfaceDecl>())
            check_declaration(ctx, d, root_prefix, CheckPhase::Interfaces);
    for (const Decl& d : file.decls)
        if (d.is<NamespaceDecl>() || d.is<ComponentDecl>())
            check_declaration(ctx, d, root_prefix, CheckPhase::Components);
    for (const Decl& d : file.decls)
        if (d.is<ExternDecl>() || d.is<EnumDecl>() || d.is<SubintDecl>() || d.is<FunctionDecl>())
            check_declaration(ctx, d, root_prefix, CheckPhase::Types);

    for (const DeferredDuplicate& dup : ctx.decls.deferred_duplicates) {
        auto it = ctx.decls.definitions.find(dup.name);
        if (it == ctx.decls.definitions.end())
            continue;
        push_error(ctx.diagnostics, dup.loc,
                   fmt::format("identifier `{}' defined before", dup.name));
        push_note(ctx.diagnostics, it->second.loc,
                  fmt::format("previous `{}' definition here", dup.name));
    }
    return std::move(ctx.diagnostics);
}

} // namespace corvane::frontend

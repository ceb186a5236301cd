// The model check record, the type lookups shared by every rule group, and the interface lookup
// of ports.
#include "frontend/check/detail/model_check.h"

#include "lib/failure.h"

namespace corvane::frontend::check::detail {

// Sets up the state for checking one model, with the outermost scope already open, so that
// declare_name has a place to put the first member.
ModelCheckContext new_model_check_context(CheckContext& ctx, std::string model_name,
                                          bool is_interface, std::string namespace_prefix) {
    ModelCheckContext mcx(ctx);
    mcx.scopes.emplace_back();
    // The scope must be looked up before the next line moves the name away. A path without a scope
    // leaves this empty, and the lookups from the model then find nothing.
    mcx.model_scope = ctx.symbols.scope_of_path(model_name);
    mcx.model_name = std::move(model_name);
    mcx.namespace_prefix = std::move(namespace_prefix);
    mcx.is_interface = is_interface;
    return mcx;
}

void declare_name(std::vector<Scope>& scopes, std::string_view name, std::string_view kind,
                  const syntax::SrcLoc& loc) {
    // A missing scope is a mistake in the checker and not in the checked source, so it is no
    // diagnostic.
    if (scopes.empty())
        lib::internal_error("declare_name: no scope to declare `{}' in", name);
    scopes.back().declared.put(name, DeclaredName{loc, kind});
}

// The behaviour's own types come before the shared ones, so a local `E` hides a global `E`. The
// result points into one of the tables; do not hold it while types are being entered.
const CheckType* find_type(const ModelCheckContext& mcx, std::string_view key) {
    // Most behaviours declare no type of their own: no hash for an empty table.
    if (!mcx.local_types.empty())
        if (auto it = mcx.local_types.find(key); it != mcx.local_types.end())
            return &it->second;
    const auto& types = mcx.context.decls.types;
    if (auto it = types.find(key); it != types.end())
        return &it->second;
    return nullptr;
}

CheckType type_of_type_name(const ModelCheckContext& mcx, std::string_view name) {
    // The built-in names are tested before the tables, so no declared type can take their place.
    if (name == "bool")
        return CheckType::boolean();
    if (name == "void")
        return CheckType::void_type();
    const CheckType* t = find_type(mcx, name);
    return t ? *t : CheckType::unknown();
}

// Null means that the symbol has no entry in the type table, as for a symbol that is no type.
// Callers use this to tell types from other symbols.
const CheckType* declared_type_of_symbol(const CheckContext& ctx, SymbolId sym) {
    auto entry = ctx.type_of_symbol.find(ctx.decls.types, ctx.symbols, sym);
    return entry ? &entry->second : nullptr;
}

const syntax::FunctionDecl* declared_function_of_symbol(const CheckContext& ctx, SymbolId sym) {
    auto entry = ctx.function_of_symbol.find(ctx.decls.functions, ctx.symbols, sym);
    return entry ? entry->second : nullptr;
}

std::optional<SymbolId> resolve_from_model(const ModelCheckContext& mcx,
                                           std::span<const std::string> segments) {
    if (!mcx.model_scope)
        return std::nullopt;
    return mcx.symbols().search(*mcx.model_scope, segments);
}

std::optional<SymbolId> lookup_from_model(const ModelCheckContext& mcx, std::string_view name) {
    if (!mcx.model_scope || name.empty())
        return std::nullopt;
    const SymbolTable& t = mcx.symbols();
    // Walks from the model's scope outward and stops at the first hit, so a name in the model wins
    // over the same name in an enclosing namespace. The walk ends at the scope without a parent.
    for (std::optional<ScopeId> s = mcx.model_scope; s; s = t.scope(*s).parent) {
        if (auto found = t.find_name(t.scope(*s).id, name))
            return found;
    }
    return std::nullopt;
}

const syntax::FunctionDecl* global_function(const ModelCheckContext& mcx,
                                            std::span<const std::string> callee) {
    const auto sym = resolve_from_model(mcx, callee);
    // The symbol found is final: if it is not a function, no function of that name further out is
    // tried.
    if (!sym || mcx.symbols().symbol(*sym).kind != SymbolKind::Function)
        return nullptr;
    return declared_function_of_symbol(mcx.context, *sym);
}

// A single name is sought among the behaviour's functions first, then as a global function. A
// qualified name goes straight to the global lookup.
const syntax::FunctionDecl* called_function(const ModelCheckContext& mcx,
                                            std::span<const std::string> callee) {
    if (callee.size() == 1) {
        if (const syntax::FunctionDecl* f = lookup_in_frame_stack(mcx, callee[0]))
            return f;
        // Which function the name means depends on the caller, so a global one of the same name
        // must not be taken instead. Null thus does not prove the function undefined, and
        // type_of_call reports nothing while `callers_functions` is set.
        if (mcx.callers_functions && mcx.callers_functions->contains(callee[0]))
            return nullptr;
    }
    return global_function(mcx, callee);
}

// Tries the most exact source first: the symbol recorded for this very name, then a search by its
// segments from the model, then the built-in names, then the model's own entry in the type table.
// Each step that finds no type falls through to the next, and unknown is the last answer.
CheckType type_of_type_ref(const ModelCheckContext& mcx, const syntax::CompoundName& ref) {
    const SymbolTable& t = mcx.symbols();
    if (auto sym = t.name_symbol(ref.id)) {
        const SymbolKind k = t.symbol(*sym).kind;
        if (k == SymbolKind::Enum || k == SymbolKind::Subint || k == SymbolKind::Extern)
            // Symbols name their types exactly: the behaviour's plain-name shadows play no part.
            if (const CheckType* ty = declared_type_of_symbol(mcx.context, *sym))
                return *ty;
    }
    if (auto sym = resolve_from_model(mcx, ref.segments))
        if (const CheckType* ty = declared_type_of_symbol(mcx.context, *sym))
            return *ty;
    const std::string text = syntax::joined_segments(ref);
    if (text == "bool")
        return CheckType::boolean();
    if (text == "void")
        return CheckType::void_type();
    const auto& types = mcx.context.decls.types;
    // Catches a type that has no symbol but was entered under the model's name, such as `E` of
    // model `M`.
    if (auto it = types.find(join_prefix(mcx.model_name, text)); it != types.end())
        return it->second;
    return CheckType::unknown();
}

const EventTable& event_table(const CheckContext& ctx, const syntax::InterfaceDecl& decl) {
    // The table is built on the first request and found again by the address of the declaration.
    // The declaration must stay where it is, and events added to it later would not be seen.
    auto [it, fresh] = ctx.event_tables.try_emplace(&decl);
    if (fresh)
        for (const syntax::Event& ev : decl.events)
            it->second.put(ev.name, &ev);
    return it->second;
}

const EventTable* events_of(const ModelCheckContext& mcx, std::string_view interface) {
    // The lookup yields a pointer to the stored table pointer, hence the extra step. An unknown
    // interface gives null, which lookup_model_member takes as having no such event.
    const EventTable* const* events = mcx.interfaces.find(interface);
    return events ? *events : nullptr;
}

std::optional<ResolvedInterface> resolve_interface_decl(const CheckContext& ctx,
                                                        syntax::AstId name_id) {
    auto sym = ctx.symbols.name_symbol(name_id);
    // The kind is checked before the table is asked, so a name that resolved to a component or a
    // type gives no interface. An interface symbol without a declaration in the table gives none
    // either.
    if (!sym || ctx.symbols.symbol(*sym).kind != SymbolKind::Interface)
        return std::nullopt;
    auto entry = ctx.interface_of_symbol.find(ctx.decls.interfaces, ctx.symbols, *sym);
    if (!entry)
        return std::nullopt;
    return ResolvedInterface{entry->first, entry->second};
}

} // namespace corvane::frontend::check::detail

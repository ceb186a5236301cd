// Declaration helpers shared by the behaviour, function and statement checks: one definition per
// name and scope, typed names in the innermost scope, the `void` variable rule, at most one
// `otherwise` guard per level, and the enum and subint checks.
#include "frontend/check/detail/model_check.h"

#include "lib/failure.h"

#include <fmt/format.h>
#include <unordered_set>

namespace corvane::frontend::check::detail {

void check_duplicate_definition(ModelCheckContext& mcx, std::string_view name,
                                std::string_view kind, const syntax::SrcLoc& loc) {
    if (mcx.scopes.empty())
        lib::internal_error("check_duplicate_definition: no scope for `{}'", name);
    auto& declared = mcx.scopes.back().declared;
    DeclaredName* previous = declared.find(name);
    if (!previous) {
        declared.put(name, DeclaredName{loc, kind});
        return;
    }
    const std::string_view stored = previous->kind;
    // A local definition silently takes a port's name over, and a behaviour's own type the name
    // of a type declared in the interface body.
    const bool takes_over = (stored == "port" && kind != "port") ||
                            (stored.starts_with("outer-") && (kind == "enum" || kind == "subint"));
    if (takes_over) {
        *previous = DeclaredName{loc, kind};
        return;
    }
    push_error(mcx.diagnostics(), loc, fmt::format("identifier `{}' defined before", name));
    push_note(mcx.diagnostics(), previous->loc, fmt::format("previous `{}' definition here", name));
}

void declare_variable(std::vector<Scope>& scopes, std::string_view name, CheckType type,
                      std::optional<syntax::SrcLoc> loc) {
    if (scopes.empty())
        lib::internal_error("declare_variable: no scope for `{}'", name);
    scopes.back().vars.put(name, VarEntry{std::move(type), std::move(loc)});
}

void check_variable_decl(std::vector<Diagnostic>& out, const syntax::VarDecl& decl) {
    if (!decl.type_replaced && decl.type.segments.size() == 1 && decl.type.segments[0] == "void")
        push_error(out, loc_or_unknown(decl.loc),
                   fmt::format("variable `{}' cannot have type `void'", decl.name));
}

void record_otherwise(std::optional<syntax::SrcLoc>& first, std::optional<syntax::SrcLoc> loc,
                      std::vector<Diagnostic>& out) {
    if (!first) {
        first = std::move(loc);
        return;
    }
    if (!loc)
        return;
    push_error(out, *loc, "cannot use otherwise guard more than once");
    push_note(out, *first, "first otherwise here");
}

void check_enum_not_named_like_model(std::vector<Diagnostic>& out, const syntax::EnumDecl& decl,
                                     std::string_view model_name) {
    if (decl.name == model_name)
        push_error(out, decl.loc,
                   fmt::format("enum `{}' must not have the same name as the model it is defined "
                               "in",
                               decl.name));
}

void check_enum_fields(CheckContext& ctx, const syntax::EnumDecl& decl) {
    std::unordered_set<std::string_view> seen;
    for (const syntax::EnumMember& m : decl.members) {
        if (!seen.insert(m.name).second)
            // A field always carries its own location in this tree.
            push_error(ctx.diagnostics, m.loc,
                       fmt::format("duplicate enum field `{}' in enum `{}'", m.name, decl.name));
    }
}

void check_subint_range(CheckContext& ctx, const syntax::SubintDecl& decl) {
    if (decl.low > decl.high)
        push_error(ctx.diagnostics, decl.loc,
                   fmt::format("subint `{}' has empty range", decl.name));
}

} // namespace corvane::frontend::check::detail

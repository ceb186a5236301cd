// Interface declaration checks: the interface's name, the types of its body, its events and
// their parameters, and its behaviour with the rule that every event is used there.
#include "frontend/check/detail/model_check.h"
#include "lib/overloaded.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

namespace {

// Parameters may be nameless; messages then show `?' in place of the name.
std::string param_display_name(const syntax::Param& p) {
    return p.name ? *p.name : std::string("?");
}

// A type of an event signature by its text, else by the interface-qualified text, so that a
// type declared in the interface body is found while a global type of that exact name wins.
CheckType signature_type(const CheckContext& ctx, const std::string& iface,
                         const std::string& text) {
    CheckType t = type_of_type_name(ctx.decls.types, text);
    if (t.is<CheckType::Unknown>())
        t = type_of_type_name(ctx.decls.types, syntax::joined_segments(iface, text));
    // An Unknown result means that both lookups failed. check_event reports that itself for a
    // parameter, since no message is added here.
    return t;
}

// What a symbol is when it is no type: the words of "`x' is {}, not a type".
const char* no_type_kind(SymbolKind kind) {
    // A null result means that the symbol is a type and there is nothing to report. With no
    // default label, a compiler that warns about unhandled enumerators will point here when a kind
    // is added.
    switch (kind) {
    case SymbolKind::Enum:
    case SymbolKind::Subint:
    case SymbolKind::Extern:
        return nullptr;
    case SymbolKind::Namespace:
        return "a namespace";
    case SymbolKind::Interface:
        return "an interface";
    case SymbolKind::Component:
        return "a component";
    case SymbolKind::EnumLiteral:
        return "an enum literal";
    case SymbolKind::Function:
        return "a function";
    case SymbolKind::Port:
        return "a port";
    case SymbolKind::PortVariable:
    case SymbolKind::Variable:
        return "a variable";
    }
    return nullptr;
}

// The error must be pushed before its note, so that the note about the first definition follows
// the message it explains.
void report_redefinition(std::vector<Diagnostic>& out, const std::string& name,
                         const syntax::SrcLoc& at, const syntax::SrcLoc& first) {
    push_error(out, at, fmt::format("identifier `{}' defined before", name));
    push_note(out, first, fmt::format("previous `{}' definition here", name));
}

void check_body_types(CheckContext& ctx, const syntax::InterfaceDecl& decl) {
    // Enums and subints share one table, so an enum and a subint of the same name collide as well.
    // The first declaration stays in the table and is the one each later duplicate refers to.
    TextMap<syntax::SrcLoc> nested;
    auto check_duplicate = [&](const std::string& name, const syntax::SrcLoc& loc) {
        if (auto it = nested.find(name); it != nested.end())
            report_redefinition(ctx.diagnostics, name, loc, it->second);
        else
            nested.emplace(name, loc);
    };
    for (const syntax::TypeDecl& td : decl.types) {
        std::visit(lib::overloaded{
                       [&](const syntax::EnumDecl& e) {
                           check_duplicate(e.name, e.loc);
                           check_enum_not_named_like_model(ctx.diagnostics, e, decl.name);
                           check_enum_fields(ctx, e);
                       },
                       [&](const syntax::SubintDecl& s) {
                           check_duplicate(s.name, s.loc);
                           check_subint_range(ctx, s);
                       },
                       // An extern of the body is never compared with the enums and subints.
                       [](const syntax::ExternDecl&) {},
                   },
                   td.kind);
    }
}

// Checks an event's signature in order: return type, parameter directions, then parameter types
// and names. One fault does not stop the rest, so an event can collect several messages.
void check_event(CheckContext& ctx, const syntax::InterfaceDecl& decl, const syntax::Event& ev) {
    auto& out = ctx.diagnostics;
    const std::string ret = syntax::joined_segments(ev.return_type);
    const bool is_out = ev.direction == syntax::EventDirection::Out;

    // The type is resolved through signature_type for display, so a type declared in the interface
    // body is found too. This does not replace the check below: an out-event with an unknown
    // return type is reported by both.
    if (is_out && ret != "void")
        push_error(out, ev.loc,
                   fmt::format("out-event `{}' must be void, found `{}'", ev.name,
                               type_display_name(signature_type(ctx, decl.name, ret))));

    // The three built-in names need no symbol and skip the lookup. Anything else must resolve to
    // an enum, a subint or an extern.
    if (ret != "int" && ret != "void" && ret != "bool") {
        syntax::SrcLoc at = ev.loc;
        if (ev.return_type.loc) {
            at = *ev.return_type.loc;
            if (at.file.empty())
                at.file = ev.loc.file;
        }
        // The lookup goes by the id of the name, not by its text. No symbol at all means an
        // unknown name; a symbol of the wrong kind gets its own wording, such as "`I' is an
        // interface, not a type" for an interface `I`.
        const std::optional<SymbolId> sym = ctx.symbols.name_symbol(ev.return_type.id);
        const std::size_t from = out.size();
        if (!sym)
            push_error(out, at, fmt::format("unknown type name `{}'", ret));
        // A reply of a model's or a function's name would hold a value of no type.
        else if (const char* what = no_type_kind(ctx.symbols.symbol(*sym).kind))
            push_error(out, at, fmt::format("`{}' is {}, not a type", ret, what));
        // Runs even when the name turned out to be a type; `from` then equals the size of the list
        // and no message of this block lies beyond it.
        mark_fault(ctx, from);
    }

    if (is_out) {
        for (const syntax::Param& p : ev.params) {
            if (p.direction == syntax::ParamDirection::Out)
                push_error(out, p.loc,
                           fmt::format("cannot use out-parameter on out-event `{}'", ev.name));
            else if (p.direction == syntax::ParamDirection::InOut)
                push_error(out, p.loc,
                           fmt::format("cannot use inout-parameter on out-event `{}'", ev.name));
        }
    }

    TextMap<syntax::SrcLoc> names;
    for (const syntax::Param& p : ev.params) {
        const std::string text = syntax::joined_segments(p.type);
        // Void is handled before the lookup, so it gets its own message and not one about an
        // extern being expected. A type that was replaced by void is accepted silently.
        if (text == "void") {
            if (!p.type_replaced)
                push_error(
                    out, p.loc,
                    fmt::format("parameter `{}' cannot have type `void'", param_display_name(p)));
        } else {
            // Event parameters must have an extern type: an unknown name is reported as such, and
            // a known type of another kind, bool for instance, as a mismatch.
            const CheckType t = signature_type(ctx, decl.name, text);
            if (t.is<CheckType::Unknown>()) {
                const std::size_t from = out.size();
                push_error(out, p.loc, fmt::format("unknown type name `{}'", text));
                mark_type_fault(ctx, from, text);
            } else if (!t.is<CheckType::Extern>())
                push_error(out, p.loc,
                           fmt::format("type mismatch: parameter `{}'; expected extern, found: "
                                       "`{}'",
                                       param_display_name(p), type_display_name(t)));
        }
        // Nameless parameters cannot collide, so they are left out here; their types have been
        // checked above all the same.
        if (p.name) {
            if (auto it = names.find(*p.name); it != names.end())
                report_redefinition(out, *p.name, p.loc, it->second);
            else
                names.emplace(*p.name, p.loc);
        }
    }
}

void report_unused(std::vector<Diagnostic>& out, const syntax::InterfaceDecl& decl,
                   const syntax::Event& ev) {
    push_error(
        out, ev.loc,
        fmt::format("event `{}' is not used in behavior of interface `{}'", ev.name, decl.name));
}

// Finds duplicate event names first, then checks the behaviour's members, and last reports the
// events those members left unused. The context lives just for this call.
void check_behaviour(CheckContext& ctx, const syntax::InterfaceDecl& decl,
                     const syntax::Behavior& behavior, const std::string& prefix) {
    TextMap<syntax::SrcLoc> seen;
    for (const syntax::Event& ev : decl.events) {
        if (auto it = seen.find(ev.name); it != seen.end())
            report_redefinition(ctx.diagnostics, ev.name, ev.loc, it->second);
        else
            seen.emplace(ev.name, ev.loc);
    }

    ModelCheckContext mcx = new_interface_check_context(ctx, decl, prefix);
    check_declarations(mcx, behavior.members, true);

    // used_names is meaningful only after check_declarations has gone through the members; read
    // earlier, it would make used events look unused. The test goes by name, so two events sharing
    // a name are either both reported or both accepted.
    for (const syntax::Event& ev : decl.events)
        if (!mcx.used_names.contains(ev.name))
            report_unused(ctx.diagnostics, decl, ev);
}

} // namespace

ModelCheckContext new_interface_check_context(CheckContext& ctx, const syntax::InterfaceDecl& decl,
                                              const std::string& prefix) {
    ModelCheckContext mcx = new_model_check_context(ctx, decl.name, true, prefix);
    // The interface's own events are registered under its name. The context keeps a pointer to the
    // table that event_table returns, so that table must outlive the context.
    mcx.interfaces.put(decl.name, &event_table(ctx, decl));
    for (const syntax::TypeDecl& td : decl.types) {
        std::visit(
            [&](const auto& t) {
                using T = std::decay_t<decltype(t)>;
                // The kind is chosen at compile time from the type of the declaration. Whatever is
                // neither an enum nor a subint is labelled as an extern, so a new kind of type
                // declaration needs a branch of its own here.
                const std::string_view kind = std::is_same_v<T, syntax::EnumDecl> ? "outer-enum"
                                              : std::is_same_v<T, syntax::SubintDecl>
                                                  ? "outer-subint"
                                                  : "outer-extern";
                declare_name(mcx.scopes, t.name, kind, t.loc);
            },
            td.kind);
    }
    return mcx;
}

// Names and literals inside an expression keep the raw place of their text, which carries no
// file: every such place lies in the model being checked, whose file it takes.
void fill_missing_files(std::vector<Diagnostic>& out, std::size_t from,
                        const syntax::SrcLoc& model_loc) {
    // Starts at `from` because earlier messages may belong to other models and must not take this
    // file. A message that already names a file keeps it, and `from` equal to the size changes
    // nothing.
    for (std::size_t i = from; i < out.size(); ++i)
        if (out[i].file.empty())
            out[i].file = model_loc.file;
}

void check_interface_model(CheckContext& ctx, const syntax::InterfaceDecl& decl,
                           const std::string& prefix) {
    const std::size_t first_diagnostic = ctx.diagnostics.size();
    auto& out = ctx.diagnostics;
    // The table holds one location per name. The declaration at that location finds itself and
    // stays silent; another one of the same name differs in `loc` and is reported, with a note
    // pointing to the location in the table.
    if (auto it = ctx.decls.definitions.find(decl.name);
        it != ctx.decls.definitions.end() && it->second.loc != decl.loc)
        report_redefinition(out, decl.name, decl.loc, it->second.loc);

    check_body_types(ctx, decl);
    for (const syntax::Event& ev : decl.events)
        check_event(ctx, decl, ev);

    // Independent of the behaviour check below: an interface with neither events nor a behaviour
    // gets both messages.
    if (decl.events.empty())
        push_error(out, decl.loc, "interface must define an event");

    // Without a behaviour no event can be used, so each is reported as unused before the error
    // about the missing behaviour itself.
    if (!decl.behavior) {
        for (const syntax::Event& ev : decl.events)
            report_unused(out, decl, ev);
        push_error(out, decl.loc, "interface must define a behavior");
    } else {
        check_behaviour(ctx, decl, *decl.behavior, prefix);
    }
    // Must stay last: the checks above append to the same list, and a message added after this
    // call would keep its empty file name.
    fill_missing_files(ctx.diagnostics, first_diagnostic, decl.loc);
}

} // namespace corvane::frontend::check::detail

// Name and reference checks: what a name in an expression denotes and which type it has, the
// type of a call, and the "undefined identifier" pass over an expression's names.
#include "frontend/check/detail/model_check.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

const VarEntry* lookup_in_scope_stack(const ModelCheckContext& mcx, std::string_view name) {
    for (auto it = mcx.scopes.rbegin(); it != mcx.scopes.rend(); ++it)
        if (const VarEntry* v = it->vars.find(name))
            return v;
    return nullptr;
}

const syntax::FunctionDecl* lookup_in_frame_stack(const ModelCheckContext& mcx,
                                                  std::string_view name) {
    for (auto it = mcx.scopes.rbegin(); it != mcx.scopes.rend(); ++it)
        if (const syntax::FunctionDecl* const* f = it->functions.find(name))
            return *f;
    return nullptr;
}

const syntax::Event* lookup_model_member(const ModelCheckContext& mcx, std::string_view name) {
    const EventTable* events = events_of(mcx, mcx.model_name);
    if (!events)
        return nullptr;
    const syntax::Event* const* ev = events->find(name);
    return ev ? *ev : nullptr;
}

std::optional<syntax::SrcLoc> name_loc_or_current(const std::optional<syntax::SrcLoc>& loc,
                                                  const ModelCheckContext& mcx) {
    return loc ? loc : mcx.current_loc;
}

namespace {

// The variable declarations of a behaviour, searched by name.
bool behaviour_declares_variable(const std::vector<syntax::BehaviorMember>& members,
                                 std::string_view name) {
    for (const syntax::BehaviorMember& m : members)
        if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind); v && v->name == name)
            return true;
    return false;
}

const syntax::VarDecl* behaviour_variable(const std::vector<syntax::BehaviorMember>& members,
                                          std::string_view name) {
    for (const syntax::BehaviorMember& m : members)
        if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind); v && v->name == name)
            return v;
    return nullptr;
}

// The type of an interface's variable as the interface declares it: through the symbol its
// type name resolved to, else among the interface's own types, else the model-wide ones.
CheckType interface_variable_type(const ModelCheckContext& mcx, const std::string& interface,
                                  const syntax::VarDecl& v) {
    if (auto sym = mcx.symbols().name_symbol(v.type.id))
        if (const CheckType* t = declared_type_of_symbol(mcx.context, *sym))
            return *t;
    const std::string text = syntax::joined_segments(v.type);
    if (text == "bool")
        return CheckType::boolean();
    const auto& types = mcx.context.decls.types;
    if (auto it = types.find(join_prefix(interface, text)); it != types.end())
        return it->second;
    if (auto it = types.find(text); it != types.end())
        return it->second;
    return CheckType::unknown();
}

std::optional<syntax::SrcLoc> first_variable_loc(const std::vector<syntax::BehaviorMember>& members,
                                                 std::string_view name) {
    for (const syntax::BehaviorMember& m : members)
        if (const auto* v = std::get_if<syntax::VarDecl>(&m.kind); v && v->name == name && v->loc)
            return v->loc;
    return std::nullopt;
}

std::string literal_list(const CheckType::Enum& e) {
    std::string out;
    for (std::size_t i = 0; i < e.literals.size(); ++i) {
        if (i)
            out += ", ";
        out += fmt::format("`{}'", e.literals[i]);
    }
    return out;
}

std::string_view after_last_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

bool has_literal(const CheckType::Enum& e, std::string_view literal) {
    for (const std::string& l : e.literals)
        if (l == literal)
            return true;
    return false;
}

// "no field" for a literal the enum lacks, with the note at the enum; nothing without a place.
void report_missing_field(ModelCheckContext& mcx, const syntax::SrcLoc& at, std::string_view field,
                          std::string_view enum_name, const CheckType::Enum& e) {
    // The run would hold a literal the enumeration lacks.
    const std::size_t from = mcx.diagnostics().size();
    push_error(
        mcx.diagnostics(), at,
        fmt::format("no field `{}' in enum `{}'; expected: {}", field, enum_name, literal_list(e)));
    if (e.loc)
        push_note(mcx.diagnostics(), *e.loc, "enum defined here");
    mark_fault(mcx.context, from);
}

// The declaration table's type of a symbol found in the symbol table.
const CheckType* type_of_symbol(const ModelCheckContext& mcx, SymbolId sym) {
    return declared_type_of_symbol(mcx.context, sym);
}

// What a name of one segment that is no variable denotes, when that is no value: the words of
// "`x' is {}, not a value". A type's name read as a value would run as the text of its name, a
// port's or a function's as no value at all.
} // namespace

std::optional<std::string_view> what_is_no_value(const ModelCheckContext& mcx, std::string_view x) {
    if (x == "reply")
        return "an action";
    if (mcx.ports.contains(x))
        return "a port";
    if (lookup_in_frame_stack(mcx, x))
        return "a function";
    if (find_type(mcx, x))
        return "a type";
    const std::optional<SymbolId> sym = lookup_from_model(mcx, x);
    if (!sym)
        return std::nullopt;
    switch (mcx.symbols().symbol(*sym).kind) {
    case SymbolKind::Namespace:
        return "a namespace";
    case SymbolKind::Interface:
        return "an interface";
    case SymbolKind::Component:
        return "a component";
    case SymbolKind::Enum:
    case SymbolKind::Subint:
    case SymbolKind::Extern:
        return "a type";
    case SymbolKind::Function:
        return "a function";
    case SymbolKind::Port:
        return "a port";
    case SymbolKind::EnumLiteral:
    case SymbolKind::PortVariable:
    case SymbolKind::Variable:
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

CheckType check_one_segment(ModelCheckContext& mcx, const std::string& x,
                            const std::optional<syntax::SrcLoc>& loc) {
    auto& out = mcx.diagnostics();
    if (const VarEntry* v = lookup_in_scope_stack(mcx, x)) {
        if (mcx.in_member_initializer && !v->type.is<CheckType::Enum>())
            if (auto at = name_loc_or_current(loc, mcx))
                push_error(out, *at, "variable reference in member variable initializer");
        return v->type;
    }
    if (mcx.is_interface) {
        if (const syntax::Event* ev = lookup_model_member(mcx, x)) {
            mcx.used_names.put(x, true);
            if (ev->direction == syntax::EventDirection::In && mcx.in_on) {
                if (const auto& at = loc ? loc : mcx.on_loc) {
                    push_error(out, *at, fmt::format("cannot use in-event `{}' as action", x));
                    push_note(out, ev->loc, fmt::format("event `{}' defined here", x));
                }
            }
            return type_of_type_ref(mcx, ev->return_type);
        }
    }
    if (x == "true" || x == "false")
        return CheckType::boolean();
    // A global function's names it does not declare are its callers' (`callers_functions`).
    if (!mcx.callers_functions)
        if (std::optional<std::string_view> what = what_is_no_value(mcx, x)) {
            if (auto at = name_loc_or_current(loc, mcx)) {
                const std::size_t from = out.size();
                push_error(out, *at, fmt::format("`{}' is {}, not a value", x, *what));
                mark_fault(mcx.context, from);
            }
            return CheckType::unknown();
        }
    if (const CheckType* t = find_type(mcx, x))
        return *t;
    if (mcx.in_member_initializer)
        if (auto at = name_loc_or_current(loc, mcx))
            push_error(out, *at, fmt::format("undefined identifier `{}'", x));
    return CheckType::unknown();
}

CheckType check_two_segments(ModelCheckContext& mcx, const std::string& a, const std::string& b,
                             const std::optional<syntax::SrcLoc>& loc) {
    auto& out = mcx.diagnostics();
    const std::optional<syntax::SrcLoc> at = name_loc_or_current(loc, mcx);

    // The enum named by `a` as seen from the model, then as written.
    if (auto sym = lookup_from_model(mcx, a)) {
        const CheckType* t = type_of_symbol(mcx, *sym);
        if (t && t->is<CheckType::Enum>()) {
            const auto& e = t->as<CheckType::Enum>();
            if (has_literal(e, b))
                return *t;
            if (at) {
                report_missing_field(mcx, *at, b, after_last_dot(e.name), e);
                return CheckType::unknown();
            }
        }
    }
    if (const CheckType* t = find_type(mcx, a); t && t->is<CheckType::Enum>()) {
        const auto& e = t->as<CheckType::Enum>();
        if (has_literal(e, b))
            return *t;
        if (at)
            report_missing_field(mcx, *at, b, after_last_dot(e.name), e);
        return CheckType::unknown();
    }
    if (const CheckType* t = find_type(mcx, syntax::joined_segments(a, b)))
        return *t;

    if (const VarEntry* v = lookup_in_scope_stack(mcx, a)) {
        if (!v->type.is<CheckType::Enum>()) {
            if (at)
                push_error(out, *at,
                           fmt::format("type mismatch: expected enum, found: `{}'",
                                       type_display_name(v->type)));
            return CheckType::unknown();
        }
        const auto& e = v->type.as<CheckType::Enum>();
        if (has_literal(e, b))
            return CheckType::boolean();
        if (at)
            report_missing_field(mcx, *at, b, e.name, e);
        return CheckType::unknown();
    }

    // A member of what has none as a value (a type that is no enumeration, a model, a
    // function): the run finds no such name.
    if (!mcx.callers_functions && !mcx.ports.contains(a) &&
        !(mcx.is_interface && lookup_model_member(mcx, a)))
        if (std::optional<std::string_view> what = what_is_no_value(mcx, a);
            what && *what != "a namespace" && at) {
            const std::size_t from = out.size();
            push_error(out, *at,
                       fmt::format("undefined identifier `{}'", syntax::joined_segments(a, b)));
            mark_fault(mcx.context, from);
            return CheckType::unknown();
        }

    if (mcx.is_interface) {
        if (const syntax::Event* ev = lookup_model_member(mcx, a)) {
            mcx.used_names.put(a, true);
            return type_of_type_ref(mcx, ev->return_type);
        }
        return CheckType::unknown();
    }

    if (const PortRecord* port = mcx.ports.find(a)) {
        const auto& ifaces = mcx.context.decls.interfaces;
        auto it = ifaces.find(port->interface);
        const syntax::InterfaceDecl* iface = it == ifaces.end() ? nullptr : it->second;
        const syntax::VarDecl* var =
            iface && iface->behavior ? behaviour_variable(iface->behavior->members, b) : nullptr;
        if (var) {
            if (port->external || port->injected) {
                std::optional<syntax::SrcLoc> var_at =
                    first_variable_loc(iface->behavior->members, b);
                if (const auto& where = var_at ? var_at : at)
                    push_error(out, *where,
                               fmt::format("using shared variable `{}.{}' with {} port `{}'", a, b,
                                           port->external ? "external" : "injected", a));
                return CheckType::unknown();
            }
            return interface_variable_type(mcx, port->interface, *var);
        }
        if (at)
            push_error(out, *at, fmt::format("undefined variable `{}'", b));
        return CheckType::unknown();
    }
    return CheckType::unknown();
}

// The enum a three-segment name's first two segments denote: as written, under the model's name,
// then through the symbol table from the model's scope outward.
const CheckType* enum_of_prefix(const ModelCheckContext& mcx,
                                std::span<const std::string> segments) {
    const std::string ab = syntax::joined_segments(segments[0], segments[1]);
    if (const CheckType* t = find_type(mcx, ab))
        return t;
    if (const CheckType* t = find_type(mcx, syntax::joined_segments(mcx.model_name, ab)))
        return t;
    const SymbolTable& st = mcx.symbols();
    std::optional<SymbolId> sym;
    if (segments[0].empty()) {
        sym = st.lookup_path(st.root, segments.subspan(1, 1));
    } else if (mcx.model_scope) {
        for (std::optional<ScopeId> s = mcx.model_scope; s && !sym; s = st.scope(*s).parent)
            sym = st.lookup_path(*s, segments.first(2));
    }
    return sym ? type_of_symbol(mcx, *sym) : nullptr;
}

CheckType check_three_segments(ModelCheckContext& mcx, std::span<const std::string> segments,
                               const std::optional<syntax::SrcLoc>& loc) {
    const std::optional<syntax::SrcLoc> at = name_loc_or_current(loc, mcx);
    const CheckType* t = enum_of_prefix(mcx, segments);
    if (t && t->is<CheckType::Enum>()) {
        const auto& e = t->as<CheckType::Enum>();
        if (has_literal(e, segments[2]))
            return *t;
        if (at)
            report_missing_field(mcx, *at, segments[2], after_last_dot(e.name), e);
        return CheckType::unknown();
    }

    const std::string& a = segments[0];
    if (!at || a.empty())
        return CheckType::unknown();
    auto first = lookup_from_model(mcx, a);
    if (!first || !mcx.symbols().symbol(*first).inner_scope)
        return CheckType::unknown();
    const std::string ab = syntax::joined_segments(a, segments[1]);
    if (mcx.ports.contains(a) || resolve_from_model(mcx, segments) || find_type(mcx, ab) ||
        lookup_in_scope_stack(mcx, a))
        return CheckType::unknown();
    push_error(mcx.diagnostics(), *at, fmt::format("undefined identifier `{}'", ab));
    return CheckType::unknown();
}

} // namespace

CheckType check_names(ModelCheckContext& mcx, const syntax::CompoundName& name,
                      const std::optional<syntax::SrcLoc>& loc) {
    const auto& s = name.segments;
    switch (s.size()) {
    case 1:
        return check_one_segment(mcx, s[0], loc);
    case 2:
        return check_two_segments(mcx, s[0], s[1], loc);
    case 3:
        return check_three_segments(mcx, s, loc);
    default:
        return CheckType::unknown();
    }
}

CheckType type_of_call(ModelCheckContext& mcx, const syntax::CompoundName& callee,
                       const std::vector<syntax::Expr>& args,
                       const std::optional<syntax::SrcLoc>& loc) {
    const auto& s = callee.segments;
    if (s.size() == 1 && s[0] == "reply") {
        check_reply(mcx, args.empty() ? nullptr : &args.front(), std::nullopt);
        return CheckType::void_type();
    }
    if (s.size() == 2) {
        if (const PortRecord* port = mcx.ports.find(s[0])) {
            const EventTable* events = events_of(mcx, port->interface);
            if (!events)
                return CheckType::unknown();
            if (const syntax::Event* const* ev = events->find(s[1])) {
                // The events a component may not send, as in a call statement.
                const bool in = (*ev)->direction == syntax::EventDirection::In;
                const std::size_t from = mcx.diagnostics().size();
                // A guard or an initializer refuses any action already.
                if (loc && (mcx.in_on || mcx.in_function) &&
                    in == (port->direction == syntax::PortDirection::Provides)) {
                    push_error(mcx.diagnostics(), *loc,
                               fmt::format(fmt::runtime(
                                               in ? "cannot use provides in-event `{}' as action"
                                                  : "cannot use requires out-event `{}' as action"),
                                           s[1]));
                    push_note(mcx.diagnostics(), port->loc,
                              fmt::format("port `{}' defined here", s[0]));
                    push_note(mcx.diagnostics(), (*ev)->loc,
                              fmt::format("event `{}' defined here", s[1]));
                    mark_fault(mcx.context, from);
                }
                return type_of_type_ref(mcx, (*ev)->return_type);
            }
            if (loc) {
                const std::size_t from = mcx.diagnostics().size();
                push_error(mcx.diagnostics(), *loc,
                           fmt::format("event `{}' not defined for port `{}'", s[1], s[0]));
                push_note(mcx.diagnostics(), port->loc,
                          fmt::format("port `{}' defined here", s[0]));
                mark_fault(mcx.context, from);
            }
            return CheckType::unknown();
        }
    }
    // A function of the behaviour, else a global one (also by a qualified name).
    if (const syntax::FunctionDecl* f = called_function(mcx, s))
        return type_of_type_ref(mcx, f->return_type);
    // A call of what is no function (a variable, a port, a type, ...) has no value to run; a
    // global function's calls may be its callers' functions, and an interface calls its own
    // events.
    const bool own_event = mcx.is_interface && s.size() == 1 && lookup_model_member(mcx, s[0]);
    if (loc && !mcx.callers_functions && !own_event && !s.empty() &&
        !(s.size() == 2 && mcx.ports.contains(s[0])) && !has_error_at(mcx.context, *loc))
        push_error(mcx.diagnostics(), *loc,
                   fmt::format("undefined function call: \"{}\"", syntax::joined_segments(s)));
    return CheckType::unknown();
}

void resolve_expr_names(ModelCheckContext& mcx, const syntax::Expr& e) {
    visit(lib::overloaded{
              [&](const syntax::Expr::Name& n) {
                  resolve_compound_name(mcx, n.name.segments, n.loc);
              },
              [&](const syntax::Expr::Call& c) {
                  resolve_compound_name(mcx, c.callee.segments, c.loc);
              },
              // Literals and `otherwise` name nothing; operators only hold operands.
              [](const lib::one_of<syntax::Expr::BoolLiteral, syntax::Expr::IntLiteral,
                                   syntax::Expr::Otherwise, syntax::Expr::DollarLiteral,
                                   syntax::Expr::Unary, syntax::Expr::Binary> auto&) {},
          },
          e.kind);
    syntax::for_each_child_expr(e, [&](const syntax::Expr& c) { resolve_expr_names(mcx, c); });
}

namespace {

bool always_accepted(std::string_view name) {
    return name == "true" || name == "false" || name == "reply" || name == "optional" ||
           name == "otherwise" || name == "inevitable";
}

} // namespace

void resolve_compound_name(ModelCheckContext& mcx, std::span<const std::string> segments,
                           const std::optional<syntax::SrcLoc>& loc) {
    // A global function's undeclared names are its callers' (see `callers_functions`).
    if (segments.empty() || mcx.callers_functions)
        return;
    const std::string* checked = &segments[0];
    if (checked->empty()) {
        if (segments.size() == 1)
            return;
        checked = &segments[1];
    }
    const std::string& x = *checked;
    if (always_accepted(x) || lookup_in_scope_stack(mcx, x) || lookup_in_frame_stack(mcx, x) ||
        mcx.ports.contains(x) || (mcx.is_interface && lookup_model_member(mcx, x)) ||
        lookup_from_model(mcx, x))
        return;
    const std::optional<syntax::SrcLoc>& at = loc               ? loc
                                              : mcx.current_loc ? mcx.current_loc
                                                                : mcx.on_loc;
    if (!at)
        return;
    // One report per place: the typing may already have reported this name. The file is compared
    // too, so that an error in another file at the same line and column hides nothing.
    if (has_error_at(mcx.context, *at))
        return;
    const std::size_t from = mcx.diagnostics().size();
    push_error(mcx.diagnostics(), *at, fmt::format("undefined identifier `{}'", x));
    // A component's handlers stop at such a name when they run; an interface's behaviour and an
    // invariant would read it as false.
    if (mcx.is_interface || mcx.in_invariant)
        mark_fault(mcx.context, from);
}

void check_assignment_target(ModelCheckContext& mcx, const syntax::CompoundName& target,
                             const std::optional<syntax::SrcLoc>& loc) {
    const auto& s = target.segments;
    // A name of one segment that is a variable is the one case an assignment writes.
    if (s.empty() || (s.size() == 1 && lookup_in_scope_stack(mcx, s[0])))
        return;
    const std::optional<syntax::SrcLoc> at =
        loc ? loc : static_cast<std::optional<syntax::SrcLoc>>(target.loc);
    if (!at || has_error_at(mcx.context, *at))
        return;
    const std::string joined = syntax::joined_segments(s);
    // Else it names something else (a function, a port, an event, a type, a model): the
    // interpreter would bind a local of that name, gone at the end of the block.
    if (s.size() == 1) {
        const std::size_t from = mcx.diagnostics().size();
        push_error(mcx.diagnostics(), *at, fmt::format("undefined variable `{}'", joined));
        if (mcx.is_interface)
            mark_fault(mcx.context, from);
        return;
    }
    std::string message = fmt::format("undefined variable `{}'", joined);
    const PortRecord* port = lookup_in_scope_stack(mcx, s[0]) ? nullptr : mcx.ports.find(s[0]);
    if (port) {
        const auto& ifaces = mcx.context.decls.interfaces;
        auto it = ifaces.find(port->interface);
        const syntax::InterfaceDecl* iface = it == ifaces.end() ? nullptr : it->second;
        if (!iface || !iface->behavior ||
            !behaviour_declares_variable(iface->behavior->members, s[1]))
            message = fmt::format("undefined variable `{}'", s[1]);
        else if (s.size() == 2)
            message = fmt::format("cannot use port variable `{}' as assignment target", joined);
    }
    push_error(mcx.diagnostics(), *at, std::move(message));
}

} // namespace corvane::frontend::check::detail

// Behaviour member and variable checks: the behaviour's own types, functions and variables are
// made known, then every member is checked in source order and the on-clauses, guarded blocks
// and functions go to their own rules.
#include "frontend/check/detail/behaviour_checks.h"
#include "lib/overloaded.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

namespace {

// For a type `E` in model `M` this gives `M.E`, the key under which the shared type table holds
// it.
std::string member_name(const ModelCheckContext& mcx, std::string_view name) {
    return syntax::joined_segments(mcx.model_name, name);
}

// Local types are known under their qualified member name to every later model, and under their
// plain name to this behaviour only, so that no global type of that name is shadowed elsewhere.
void enter_local_type(ModelCheckContext& mcx, const std::string& plain, CheckType type) {
    // The shared table must get its copy first, since the next line moves the type away.
    mcx.context.decls.types[member_name(mcx, plain)] = type;
    mcx.local_types[plain] = std::move(type);
}

// This runs before any member is checked, so a member may use an enum or subint that is declared
// further down.
void enter_local_types(ModelCheckContext& mcx, const std::vector<syntax::BehaviorMember>& members) {
    for (const syntax::BehaviorMember& m : members) {
        if (const auto* e = std::get_if<syntax::EnumDecl>(&m.kind)) {
            CheckType::Enum t;
            t.loc = e->loc;
            // The qualified name is also the enum's identity: initializer_fits compares it, so
            // `M.E` and `N.E` differ even with equal literals. The place serves the "enum defined
            // here" note, and the literals decide which fields exist.
            t.name = member_name(mcx, e->name);
            t.literals = enum_literal_names(*e);
            enter_local_type(mcx, e->name, CheckType{std::move(t)});
        } else if (const auto* s = std::get_if<syntax::SubintDecl>(&m.kind)) {
            // The type carries just its name. The range is looked at later, when
            // check_declarations reaches the member.
            enter_local_type(mcx, s->name, CheckType{CheckType::Subint{member_name(mcx, s->name)}});
        }
    }
}

// Functions are entered ahead of the member checks so that a call may precede the declaration. The
// scope keeps pointers into `members`, which must therefore stay alive and unchanged while the
// scope is in use.
void enter_functions(ModelCheckContext& mcx, const std::vector<syntax::BehaviorMember>& members) {
    for (const syntax::BehaviorMember& m : members) {
        const auto* f = std::get_if<syntax::FunctionDecl>(&m.kind);
        if (!f)
            continue;
        // This call comes first because it stops with an internal error when there is no scope;
        // the next line relies on one being there.
        declare_name(mcx.scopes, f->name, "function", loc_or_unknown(f->loc));
        mcx.scopes.back().functions.put(f->name, f);
    }
}

bool is_otherwise(const syntax::Expr& e) {
    return e.is<syntax::Expr::Otherwise>();
}

// Works on the whole member list, since the clash is between members in any order. The first pass
// records the first `otherwise` and whether an on-clause without a guard exists; the second pass
// adds the notes.
void check_behaviour_otherwise(ModelCheckContext& mcx,
                               const std::vector<syntax::BehaviorMember>& members) {
    // On-clauses and guarded blocks share this one record, so an `otherwise` on each of them
    // counts as two in the same list.
    std::optional<syntax::SrcLoc> first;
    bool unguarded_on = false;
    for (const syntax::BehaviorMember& m : members) {
        if (const auto* on = std::get_if<syntax::OnClause>(&m.kind)) {
            if (!on->guard)
                unguarded_on = true;
            else if (is_otherwise(*on->guard))
                record_otherwise(first, on->loc, mcx.diagnostics());
        } else if (const auto* g = std::get_if<syntax::GuardedBlock>(&m.kind)) {
            if (is_otherwise(g->cond))
                record_otherwise(first, g->loc, mcx.diagnostics());
        }
    }
    // Either one alone is fine. For `on a`, `[otherwise]`, `on b` there is one error at the
    // `otherwise` and a note at each of the two on-clauses.
    if (!first || !unguarded_on)
        return;
    push_error(mcx.diagnostics(), *first, "cannot use otherwise guard with non-guard statements");
    for (const syntax::BehaviorMember& m : members)
        if (const auto* on = std::get_if<syntax::OnClause>(&m.kind); on && !on->guard)
            push_note(mcx.diagnostics(), on->loc, "non-guard statement here");
}

// Whatever is neither enum nor subint is called extern, so pass only types that a declaration
// made; `bool` would be misnamed.
const char* type_kind_word(const CheckType& t) {
    if (t.is<CheckType::Enum>())
        return "enum";
    if (t.is<CheckType::Subint>())
        return "subint";
    return "extern";
}

// Whether a variable of type `declared` may be initialised with a value of type `value`.
bool initializer_fits(const CheckType& declared, const CheckType& value) {
    if (declared.is<CheckType::Bool>())
        return value.is<CheckType::Bool>();
    // Any integer type fits any other here. Ranges are not compared, so a value outside a subint's
    // range is not noticed by this function.
    if (is_integer_type(declared))
        return is_integer_type(value);
    if (declared.is<CheckType::Enum>())
        return value.is<CheckType::Enum>() &&
               value.as<CheckType::Enum>().name == declared.as<CheckType::Enum>().name;
    // Names of extern types are not compared. A void value is accepted as well.
    if (declared.is<CheckType::Extern>())
        return value.is<CheckType::Void>() || value.is<CheckType::Extern>();
    return true;
}

// The variable is declared at the very end, so its own initializer cannot see it. It is declared
// even after errors, so that later uses do not add follow-up reports about an unknown name.
void check_member_variable(ModelCheckContext& mcx, const syntax::VarDecl& v, bool is_interface) {
    auto& out = mcx.diagnostics();
    const syntax::SrcLoc loc = loc_or_unknown(v.loc);
    check_duplicate_definition(mcx, v.name, "variable", loc);
    check_variable_decl(out, v);
    if (v.name == mcx.model_name)
        push_error(out, loc,
                   fmt::format("variable `{}' must not have the same name as the model it is "
                               "defined in",
                               v.name));

    // A type outside the model with the variable's name.
    const SymbolTable& st = mcx.symbols();
    // Without a scope for the model there is nothing to look outside of. A symbol of the same name
    // that has no entry in the type table is let through; one that has is reported at the
    // initializer, if that has a place.
    if (auto sym =
            mcx.model_scope ? st.lookup_symbol_outside(mcx.model_name, v.name) : std::nullopt) {
        if (const CheckType* t = declared_type_of_symbol(mcx.context, *sym)) {
            const std::optional<syntax::SrcLoc> init_loc = expr_loc(v.init);
            push_error(out, init_loc ? *init_loc : loc,
                       fmt::format("type mismatch: expected {}, found: `{}'", type_kind_word(*t),
                                   member_name(mcx, v.name)));
        }
    }

    const CheckType declared = type_of_type_ref(mcx, v.type);
    if (declared.is<CheckType::Unknown>()) {
        const std::string text = syntax::joined_segments(v.type);
        // The count is taken before the error is pushed, so that the mark covers the diagnostics
        // from here on and none of the earlier ones.
        const std::size_t from = out.size();
        push_error(out, loc, fmt::format("unknown type name `{}'", text));
        mark_type_fault(mcx.context, from, text);
        mcx.unknown_type_texts[v.name] = text;
    } else if (declared.is<CheckType::Extern>() && is_interface) {
        push_error(out, loc, fmt::format("data variable in interface not supported: `{}'", v.name));
    }

    CheckType value;
    // Inside a function or an on-clause the initializer is only typed here. Anywhere else it is a
    // member initializer, and the flag makes check_one_segment refuse references to variables that
    // are not of an enum type.
    if (mcx.in_function || mcx.in_on) {
        value = type_of_expr(mcx, v.init);
    } else {
        mcx.in_member_initializer = true;
        // Names without a place of their own are reported at the variable instead. The flag and
        // this place must both be cleared afterwards, or later members would be checked as if they
        // were initializers.
        mcx.current_loc = v.loc;
        value = type_of_expr(mcx, v.init);
        resolve_expr_names(mcx, v.init);
        mcx.in_member_initializer = false;
        mcx.current_loc.reset();
    }

    // An unknown type on either side gives no mismatch, since there is nothing to compare. This
    // also keeps an unknown type name from causing a second error for the same variable.
    if (!declared.is<CheckType::Void>() && !declared.is<CheckType::Unknown>() &&
        !value.is<CheckType::Unknown>() && !initializer_fits(declared, value))
        push_error(out, loc,
                   fmt::format("type mismatch: expected `{}', found: `{}'",
                               type_display_name(declared), type_display_name(value)));

    declare_variable(mcx.scopes, v.name, declared, loc);
}

void check_invariant(ModelCheckContext& mcx, const syntax::InvariantDecl& inv) {
    // While this is set, resolve_compound_name marks an undefined name as a fault. It must be
    // cleared on every way out, so an early return added here would leak it into the next member.
    mcx.in_invariant = true;
    if (inv.guard) {
        const CheckType g = type_of_expr(mcx, *inv.guard);
        expect_bool(mcx.diagnostics(), g, *inv.guard);
        resolve_expr_names(mcx, *inv.guard);
        check_function_body_exits(mcx, *inv.guard);
    }
    // An invariant is a truth value: the run would read any other value as false, and report
    // it broken whatever the model holds.
    const CheckType t = type_of_expr(mcx, inv.expr);
    if (!accepts_expect_bool(t)) {
        // The error goes to the expression if that has a place, else to the invariant. With
        // neither, nothing is pushed.
        std::optional<syntax::SrcLoc> where = expr_loc(inv.expr);
        if (!where)
            where = inv.loc;
        const std::size_t from = mcx.diagnostics().size();
        if (where)
            push_error(
                mcx.diagnostics(), *where,
                fmt::format("type mismatch: expected `bool', found: `{}'", type_display_name(t)));
        mark_fault(mcx.context, from);
    }
    resolve_expr_names(mcx, inv.expr);
    check_function_body_exits(mcx, inv.expr);
    mcx.in_invariant = false;
}

} // namespace

// Types and functions of the whole behaviour are entered before the loop, so members may refer to
// later ones. Variables join the scope stack only as the loop reaches them, which makes the source
// order matter for them. The caller must have opened a scope.
void check_declarations(ModelCheckContext& mcx, const std::vector<syntax::BehaviorMember>& members,
                        bool is_interface) {
    enter_local_types(mcx, members);
    enter_functions(mcx, members);
    check_behaviour_otherwise(mcx, members);

    // One map serves all functions of this behaviour, so check_function can see the names it met
    // before.
    FunctionNameMap function_names;
    for (const syntax::BehaviorMember& m : members) {
        // The visitor has no catch-all branch, so a new kind of member does not compile until it
        // gets a rule here.
        std::visit(
            lib::overloaded{
                [&](const syntax::EnumDecl& x) {
                    check_duplicate_definition(mcx, x.name, "enum", x.loc);
                    check_enum_not_named_like_model(mcx.diagnostics(), x, mcx.model_name);
                    check_enum_fields(mcx.context, x);
                },
                [&](const syntax::SubintDecl& x) {
                    check_duplicate_definition(mcx, x.name, "subint", x.loc);
                    check_subint_range(mcx.context, x);
                },
                [&](const syntax::VarDecl& x) { check_member_variable(mcx, x, is_interface); },
                [&](const syntax::FunctionDecl& x) { check_function(mcx, x, function_names); },
                [&](const syntax::InvariantDecl& x) { check_invariant(mcx, x); },
                [&](const syntax::OnClause& x) { check_behavior(mcx, x, is_interface); },
                [&](const syntax::GuardedBlock& x) { check_guard_chain(mcx, x, is_interface); },
            },
            m.kind);
    }
}

} // namespace corvane::frontend::check::detail

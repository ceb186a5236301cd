// Function and parameter checks for the functions declared in a behaviour: one function per name,
// a return type that names a type, the parameters in a scope of their own, and the body (an
// expression function must be a predicate; a statement block is checked statement by statement,
// must return on every path when typed, and must not hold code after a return).
#include "frontend/check/detail/behaviour_checks.h"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::frontend::check::detail {

namespace {

// A type name's own location carries no file; it is the file of the declaration it stands in.
syntax::SrcLoc with_file_of(const syntax::SrcLoc& loc, const syntax::SrcLoc& owner) {
    // Works on a copy, so the location stored in the syntax tree stays as it was. A location that
    // already names a file is returned unchanged.
    syntax::SrcLoc out = loc;
    if (out.file.empty())
        out.file = owner.file;
    return out;
}

// Everything except Out yields "inout", In included, so the caller must rule out In first, as
// check_parameters does.
const char* direction_word(syntax::ParamDirection d) {
    return d == syntax::ParamDirection::Out ? "out" : "inout";
}

// Extern, Void and Unknown are not in the list, so an `out` parameter of an unknown type gets the
// unknown-type message without a second one about its direction.
bool is_value_type(const CheckType& t) {
    return t.is<CheckType::Bool>() || t.is<CheckType::Int>() || t.is<CheckType::Enum>() ||
           t.is<CheckType::Subint>();
}

// Declares the parameters in mcx.scopes, so the function's own scope must have been pushed
// beforehand; check_function does so just before the call. Parameters without a name are skipped
// entirely, type included.
void check_parameters(ModelCheckContext& mcx, const syntax::FunctionDecl& fn) {
    auto& out = mcx.diagnostics();
    TextMap<syntax::SrcLoc> seen;
    for (const syntax::Param& p : fn.params) {
        if (!p.name)
            continue;
        const std::string& name = *p.name;
        const syntax::SrcLoc& ploc = p.loc;
        // The first declaration stays in `seen`, so with three parameters of one name the second
        // and the third both point back to the first.
        if (auto it = seen.find(name); it != seen.end()) {
            push_error(out, ploc, fmt::format("identifier `{}' defined before", name));
            push_note(out, it->second, fmt::format("previous `{}' definition here", name));
        } else {
            seen.emplace(name, ploc);
        }
        const CheckType t = type_of_type_ref(mcx, p.type);
        const std::string text = syntax::joined_segments(p.type);
        if (t.is<CheckType::Unknown>()) {
            const std::size_t from = out.size();
            push_error(out, ploc, fmt::format("unknown type name `{}'", text));
            mark_type_fault(mcx.context, from, text);
        }
        // A type erased to void from something else passes; the error is for void as the source
        // has it.
        if (text == "void" && !p.type_replaced)
            push_error(out, ploc, fmt::format("parameter `{}' cannot have type `void'", name));
        // The comparison is on text: a parameter `T` of type `T` is reported, while a type name of
        // several segments joins to a different text and passes.
        if (text == name)
            push_error(
                out, ploc,
                fmt::format("formal parameter {} must not have the same name as its type", name));
        // A parameter without a direction is treated like an `in` parameter. For example, `out
        // bool b` in function `f` is refused because bool is a value type, whereas an extern type
        // may be used for `out` and `inout`.
        if (p.direction && *p.direction != syntax::ParamDirection::In && is_value_type(t))
            push_error(out, ploc,
                       fmt::format("type `{}' cannot be used for `{}' parameter `{}' in function "
                                   "`{}'",
                                   type_display_name(t), direction_word(*p.direction), name,
                                   fn.name));
        // The parameter is declared even after an error, so that uses of its name in the body
        // still find it and do not cause further messages.
        declare_variable(mcx.scopes, name, t, ploc);
    }
}

} // namespace

// Shared by behaviour functions and global ones. An Unknown on either side returns quietly, since
// that problem is reported elsewhere. A body without a location of its own is reported at the
// function.
void check_expression_value(ModelCheckContext& mcx, const syntax::FunctionDecl& fn,
                            const syntax::Expr& body, const CheckType& value) {
    const CheckType expected = type_of_type_ref(mcx, fn.return_type);
    if (expected.is<CheckType::Unknown>() || value.is<CheckType::Unknown>() ||
        reply_accepts(expected, value))
        return;
    const std::optional<syntax::SrcLoc> at = expr_loc(body);
    push_error(mcx.diagnostics(), at ? *at : loc_or_unknown(fn.loc),
               fmt::format("type mismatch: expected `{}', found: `{}'", type_display_name(expected),
                           type_display_name(value)));
}

namespace {

void check_expression_body(ModelCheckContext& mcx, const syntax::FunctionDecl& fn,
                           const syntax::Expr& body, const syntax::SrcLoc& floc) {
    auto& out = mcx.diagnostics();
    // The body is typed while the arguments of this call are evaluated, so typing errors come
    // first, then a return mismatch, then whatever resolve_expr_names adds.
    check_expression_value(mcx, fn, body, type_of_expr(mcx, body));
    resolve_expr_names(mcx, body);
    // Tests the written return type, independently of the value check above: an int function with
    // an int body passes that check and is still reported here.
    if (syntax::joined_segments(fn.return_type) != "bool")
        push_error(
            out, floc,
            fmt::format("expression function `{}' does not have bool as return type", fn.name));
    if (!fn.params.empty())
        push_error(out, floc, fmt::format("expression function `{}' has arguments", fn.name));
    // The walk starts at the function and looks for the function itself, so a cycle through other
    // functions counts as well as a direct call.
    NameSet visited;
    if (check_function_calls_recursion(mcx, fn.name, fn.name, visited))
        push_error(out, floc, fmt::format("expression function `{}' is recursive", fn.name));
    // All offending calls are gathered first, so that the function gets one error followed by a
    // note for each call.
    std::vector<ContextCallError> calls;
    check_stmt_context_calls(mcx, body, calls);
    if (calls.empty())
        return;
    push_error(out, floc,
               fmt::format("expression of expression function `{}' is not a predicate", fn.name));
    for (ContextCallError& c : calls)
        push_note(out, c.loc, std::move(c.message));
}

void check_block_body(ModelCheckContext& mcx, const syntax::FunctionDecl& fn,
                      const syntax::StmtList& body, const syntax::SrcLoc& floc) {
    auto& out = mcx.diagnostics();
    // A function counts as typed when its return type is anything but void. Only typed functions
    // get the recursion check on calls and the missing-return check below.
    const bool typed = syntax::joined_segments(fn.return_type) != "void";
    check_recursion(mcx, fn.name, typed, body);
    if (typed) {
        std::vector<CallRecord> calls;
        for (const syntax::Stmt& s : body)
            collect_called_functions(s, calls);
        for (const CallRecord& c : calls) {
            // Each call starts with a fresh set, so names met while following one call do not cut
            // short the next. If `f` calls `g` twice and `g` calls `f`, both calls to `g` are
            // reported, each at its own place.
            NameSet visited;
            if (c.callee == fn.name ||
                check_function_calls_recursion(mcx, c.callee, fn.name, visited))
                push_error(out, c.loc, "cannot use typed function in recursion");
        }
    }
    for (const syntax::Stmt& s : body)
        check_statement_dispatch(mcx, s);

    // One top-level statement that exits on every path is enough to satisfy this check. For an
    // empty body none_of is true and no ends are collected, so a single error is placed at the
    // function.
    if (typed && std::none_of(body.begin(), body.end(), stmt_always_exits)) {
        std::vector<syntax::SrcLoc> ends;
        check_function_returns(body, ends);
        if (ends.empty())
            push_error(out, floc, "missing return");
        for (const syntax::SrcLoc& at : ends)
            push_error(out, at, "missing return");
    }

    // Looks at neighbouring pairs, hence the start at 1; bodies of zero or one statement skip the
    // loop. In `return; a; b;` the pair at i = 1 reports `a`, and the break keeps `b` from being
    // reported too.
    for (std::size_t i = 1; i < body.size(); ++i) {
        if (stmt_always_exits_2(body[i - 1])) {
            push_error(out, body[i].loc, "code will never be executed");
            break;
        }
    }
}

} // namespace

// The caller passes the same `seen` for all functions that must differ in name; the first location
// is kept for the notes. A redefined function is still checked in full.
void check_function(ModelCheckContext& mcx, const syntax::FunctionDecl& fn, FunctionNameMap& seen) {
    auto& out = mcx.diagnostics();
    const syntax::SrcLoc floc = loc_or_unknown(fn.loc);

    if (auto it = seen.find(fn.name); it != seen.end()) {
        push_error(out, floc, fmt::format("identifier `{}' defined before", fn.name));
        push_note(out, it->second, fmt::format("previous `{}' definition here", fn.name));
    } else {
        seen.emplace(fn.name, floc);
    }

    const std::string return_text = syntax::joined_segments(fn.return_type);
    // The place of the type name is preferred, with its file filled in from the function; without
    // one the error goes to the function itself.
    if (return_text != "void" && type_of_type_ref(mcx, fn.return_type).is<CheckType::Unknown>())
        push_error(out, fn.return_type.loc ? with_file_of(*fn.return_type.loc, floc) : floc,
                   fmt::format("unknown type name `{}'", return_text));

    // The context is shared with the caller, so the function state is saved here and put back at
    // the end. An early return added between these points would leave the scope pushed and
    // function_return_type pointing at this function.
    const bool saved_in_function = mcx.in_function;
    const syntax::CompoundName* saved_return_type = mcx.function_return_type;
    std::optional<std::string> saved_name = std::move(mcx.function_name);
    mcx.in_function = true;
    mcx.function_return_type = &fn.return_type;
    mcx.function_name = fn.name;
    mcx.scopes.emplace_back();

    check_parameters(mcx, fn);
    if (const auto* e = std::get_if<syntax::Expr>(&fn.body.kind))
        check_expression_body(mcx, fn, *e, floc);
    else
        check_block_body(mcx, fn, std::get<syntax::FunctionBody::Statements>(fn.body.kind).stmts,
                         floc);

    mcx.scopes.pop_back();
    mcx.in_function = saved_in_function;
    mcx.function_return_type = saved_return_type;
    mcx.function_name = std::move(saved_name);
}

namespace {

// Filled on first use and kept in ctx, so components and interfaces must be complete by then;
// later additions are not seen. The returned reference points into ctx, and check_global_function
// stores its address in its own context.
const NameSet& behaviour_function_names(CheckContext& ctx) {
    if (ctx.behaviour_function_names)
        return *ctx.behaviour_function_names;
    NameSet& names = ctx.behaviour_function_names.emplace();
    const auto add = [&](const std::vector<syntax::BehaviorMember>& members) {
        for (const syntax::BehaviorMember& m : members)
            if (const auto* f = std::get_if<syntax::FunctionDecl>(&m.kind))
                names.insert(f->name);
    };
    for (const auto& entry : ctx.decls.components)
        if (const auto* b = std::get_if<syntax::Behavior>(&entry.second->body.kind))
            add(b->members);
    for (const auto& entry : ctx.decls.interfaces)
        if (entry.second->behavior)
            add(entry.second->behavior->members);
    return names;
}

} // namespace

// A lighter pass than check_function: parameters are declared without checks of their own, and
// there are no tests for duplicates, recursion or missing returns. The context is local, so
// nothing has to be restored.
void check_global_function(CheckContext& ctx, const syntax::FunctionDecl& fn,
                           const std::string& prefix) {
    // Taken before any check runs, so that the file name filled in at the end reaches just the
    // messages of this function.
    const std::size_t first_diagnostic = ctx.diagnostics.size();
    ModelCheckContext mcx = new_model_check_context(ctx, prefix, false, prefix);
    mcx.callers_functions = &behaviour_function_names(ctx);
    mcx.in_function = true;
    mcx.function_return_type = &fn.return_type;
    mcx.function_name = fn.name;
    for (const syntax::Param& p : fn.params)
        if (p.name)
            declare_variable(mcx.scopes, *p.name, type_of_type_ref(mcx, p.type), p.loc);
    if (const auto* e = std::get_if<syntax::Expr>(&fn.body.kind))
        check_expression_value(mcx, fn, *e, type_of_expr(mcx, *e));
    else if (const auto* body = std::get_if<syntax::FunctionBody::Statements>(&fn.body.kind))
        for (const syntax::Stmt& s : body->stmts)
            check_global_statement(mcx, s);
    if (fn.loc)
        fill_missing_files(ctx.diagnostics, first_diagnostic, *fn.loc);
}

} // namespace corvane::frontend::check::detail

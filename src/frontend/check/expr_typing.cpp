// Expression typing: every expression gets a type, and every problem found on the way is
// appended; `Unknown` silences the follow-up messages of an error already reported.
#include "frontend/check/detail/behaviour_checks.h"
#include "lib/overloaded.h"

#include <fmt/format.h>

namespace corvane::frontend::check::detail {

namespace {

// Picks the operators whose operands must both be integers. Eq and Ne are left out because they
// accept other types too, as long as the two sides match; type_of_binary tests that separately.
bool is_arithmetic_or_order(syntax::BinaryOp op) {
    switch (op) {
    case syntax::BinaryOp::Add:
    case syntax::BinaryOp::Sub:
    case syntax::BinaryOp::Lt:
    case syntax::BinaryOp::Le:
    case syntax::BinaryOp::Gt:
    case syntax::BinaryOp::Ge:
        return true;
    default:
        return false;
    }
}

// Implies belongs with And and Or: both operands must be bool, and the result is bool through the
// default case of type_of_binary.
bool is_logical(syntax::BinaryOp op) {
    return op == syntax::BinaryOp::And || op == syntax::BinaryOp::Or ||
           op == syntax::BinaryOp::Implies;
}

std::string extern_operand_message(const CheckType& t) {
    return fmt::format("extern data-type `{}' expression in binary operator", type_display_name(t));
}

// An interface's own event named as a value, whose type is void as written (not erased from an
// extern type): no value at all, so it equals nothing of another type. Other void operands may
// be data erased from an extern type, which compare with anything.
bool void_event_name(const ModelCheckContext& mcx, const syntax::Expr& e) {
    const auto* n = get_if<syntax::Expr::Name>(&e.kind);
    // The scope lookup comes before the event lookup because a variable or parameter in scope
    // hides an event of the same name; such a name has a value and must not count as void.
    if (!mcx.is_interface || !n || n->name.segments.size() != 1 ||
        lookup_in_scope_stack(mcx, n->name.segments[0]))
        return false;
    const syntax::Event* ev = lookup_model_member(mcx, n->name.segments[0]);
    return ev && syntax::joined_segments(ev->return_type) == "void" && !ev->return_type_replaced;
}

// A call of an event or a function whose return type is void as written: it returns no value,
// which equals nothing of another type either.
bool void_call(const ModelCheckContext& mcx, const syntax::Expr& e) {
    const auto* call = get_if<syntax::Expr::Call>(&e.kind);
    if (!call)
        return false;
    const auto& segs = call->callee.segments;
    const auto written_void = [](const syntax::CompoundName& type, bool replaced) {
        return !replaced && syntax::joined_segments(type) == "void";
    };
    // When the first of two segments names a port, the port's interface decides the answer and the
    // function lookup below is not reached. An interface without a table, or an event missing from
    // it, gives false, so nothing is claimed about a callee that cannot be found.
    if (segs.size() == 2)
        if (const PortRecord* port = mcx.ports.find(segs[0])) {
            const EventTable* events = events_of(mcx, port->interface);
            const syntax::Event* const* ev = events ? events->find(segs[1]) : nullptr;
            return ev && written_void((*ev)->return_type, (*ev)->return_type_replaced);
        }
    const syntax::FunctionDecl* f = called_function(mcx, segs);
    return f && written_void(f->return_type, f->return_type_replaced);
}

// Decides whether an operand takes part in the type match of == and !=. A type held back by
// excluded_from_equality is let in again if it is void and the expression itself is known to yield
// no value. Both operands must pass before type_of_binary compares them.
bool compared(const ModelCheckContext& mcx, const CheckType& t, const syntax::Expr& e) {
    return !excluded_from_equality(t) ||
           (t.is<CheckType::Void>() && (void_event_name(mcx, e) || void_call(mcx, e)));
}

// Types both operands before testing either, so messages from inside the operands come ahead of
// those about this operator, left before right. The result is int for + and -, bool for the other
// operators, and Unknown when an integer operator got an operand it cannot use.
CheckType type_of_binary(ModelCheckContext& mcx, const syntax::Expr::Binary& b) {
    const CheckType left = type_of_expr(mcx, *b.left);
    const CheckType right = type_of_expr(mcx, *b.right);
    auto& out = mcx.diagnostics();

    // Found only for a message: an operand's first location is as deep as its left spine, and
    // a guard's operands are nested chains.
    std::optional<syntax::SrcLoc> left_loc;
    std::optional<syntax::SrcLoc> right_loc;
    // A flag of its own is needed because both locations may still be empty after the search;
    // testing them instead would walk the operands again for each message.
    bool located = false;
    const auto locate = [&] {
        if (!located) {
            left_loc = expr_loc(*b.left);
            right_loc = expr_loc(*b.right);
            located = true;
        }
    };
    // An operand of the wrong kind, at its place; in a behaviour a literal, which has none of its
    // own, takes the operator's (its other operand's).
    const auto expect = [&](bool integer, const CheckType& t, const syntax::Expr& operand) {
        if (integer ? accepts_expect_int(t) : accepts_expect_bool(t))
            return;
        locate();
        // The side is recognised by address, so expect must be handed *b.left or *b.right itself.
        // A copy of the left operand would be taken for the right one.
        const std::optional<syntax::SrcLoc>& own = &operand == &*b.left ? left_loc : right_loc;
        const std::optional<syntax::SrcLoc> none;
        // callers_functions is set by check_global_function; there an operand without a place of
        // its own gets no message from here. In a behaviour, with `x && 1` and no place for the
        // literal, right_loc is empty and the error lands on left_loc, the place of `x`.
        const std::optional<syntax::SrcLoc>& other = mcx.callers_functions ? none
                                                     : left_loc            ? left_loc
                                                                           : right_loc;
        if (const auto& at = own ? own : other)
            push_error(out, *at,
                       integer ? "<int> expression expected" : "<bool> expression expected");
    };

    if (is_arithmetic_or_order(b.op)) {
        expect(true, left, *b.left);
        expect(true, right, *b.right);
        // Both operands have been reported by now, so two bad operands give two messages.
        // Returning here also skips the extern checks below, which would report a rejected operand
        // a second time, and the Unknown result keeps enclosing operators quiet.
        if (!accepts_expect_int(left) || !accepts_expect_int(right))
            return CheckType::unknown();
    } else if (is_logical(b.op)) {
        // Unlike the integer case, a rejected operand does not end the work: the extern checks
        // below still run and the result stays bool.
        expect(false, left, *b.left);
        expect(false, right, *b.right);
    }
    if (left.is<CheckType::Extern>()) {
        locate();
        if (const auto& at = left_loc ? left_loc : right_loc)
            push_error(out, *at, extern_operand_message(left));
    }
    if (right.is<CheckType::Extern>()) {
        locate();
        // The right operand has one more place to fall back on than the left: after the left
        // operand's location comes on_loc. The same fallback also lends its file name when the
        // right location exists but has an empty file.
        const std::optional<syntax::SrcLoc>& fallback = left_loc ? left_loc : mcx.on_loc;
        if (right_loc) {
            syntax::SrcLoc at = *right_loc;
            if (at.file.empty() && fallback)
                at.file = fallback->file;
            push_error(out, at, extern_operand_message(right));
        } else if (fallback) {
            push_error(out, *fallback, extern_operand_message(right));
        }
    }

    switch (b.op) {
    case syntax::BinaryOp::Add:
    case syntax::BinaryOp::Sub:
        return CheckType::integer();
    case syntax::BinaryOp::Eq:
    case syntax::BinaryOp::Ne:
        // A mismatch needs four things: both operands take part in the comparison, their types do
        // not match, and they are not both void. Comparing a bool with an int is reported, while
        // two calls that both return void pass without a message.
        if (compared(mcx, left, *b.left) && compared(mcx, right, *b.right) &&
            !types_match(left, right) &&
            !(left.is<CheckType::Void>() && right.is<CheckType::Void>())) {
            locate();
            // The count is taken before the push so that marking starts at the message added here.
            // The push may add nothing when no location can be found, and then there is no new
            // entry from that index on.
            const std::size_t from = out.size();
            push_error_with_fallback(
                left_loc ? left_loc : right_loc, mcx,
                fmt::format("type mismatch in binary operator: `{}' versus `{}'",
                            type_display_name(left), type_display_name(right)));
            // No value equals what returns none: the run would compare as unequal.
            if (left.is<CheckType::Void>() || right.is<CheckType::Void>())
                mark_fault(mcx.context, from);
        }
        // The result is bool even after a mismatch, so an enclosing `&&` or `!` does not complain
        // about the same comparison again.
        return CheckType::boolean();
    default:
        return CheckType::boolean();
    }
}

} // namespace

// Recurses through the tree by the kind of node; binary nodes go through type_of_binary, which
// calls back here for each operand. Diagnostics are appended along the way, so calling this twice
// on one expression can report its errors twice.
CheckType type_of_expr(ModelCheckContext& mcx, const syntax::Expr& e) {
    return visit(lib::overloaded{
                     [](const syntax::Expr::BoolLiteral&) { return CheckType::boolean(); },
                     [](const syntax::Expr::IntLiteral&) { return CheckType::integer(); },
                     [](const syntax::Expr::Otherwise&) { return CheckType::boolean(); },
                     [](const syntax::Expr::DollarLiteral&) { return CheckType::dollar(); },
                     [&](const syntax::Expr::Name& n) { return check_names(mcx, n.name, n.loc); },
                     [&](const syntax::Expr::Call& c) {
                         // Arguments are typed first and in order, so their own errors precede
                         // those about the call. arg_types runs parallel to c.args: entry i is the
                         // type of argument i, and check_call_arguments receives both.
                         std::vector<CheckType> arg_types;
                         arg_types.reserve(c.args.size());
                         for (const syntax::Expr& a : c.args)
                             arg_types.push_back(type_of_expr(mcx, a));
                         check_call_arguments(mcx, c.callee.segments, arg_types, c.args, c.loc);
                         return type_of_call(mcx, c.callee, c.args, c.loc);
                     },
                     [&](const syntax::Expr::Unary& u) {
                         const CheckType t = type_of_expr(mcx, *u.operand);
                         // The result type follows from the operator alone, even after a bad
                         // operand. Negating a bool reports that an int was expected and still
                         // yields int, whereas binary arithmetic would yield Unknown.
                         if (u.op == syntax::UnaryOp::Not) {
                             expect_bool(mcx.diagnostics(), t, *u.operand);
                             return CheckType::boolean();
                         }
                         expect_int(mcx.diagnostics(), t, *u.operand);
                         return CheckType::integer();
                     },
                     [&](const syntax::Expr::Binary& b) { return type_of_binary(mcx, b); },
                 },
                 e.kind);
}

// An expression without a location is rejected silently, because there is no place to put the
// message. The expect lambda of type_of_binary differs here: in a behaviour it can borrow the
// other operand's place.
void expect_bool(std::vector<Diagnostic>& out, const CheckType& t, const syntax::Expr& e) {
    if (accepts_expect_bool(t))
        return;
    if (auto loc = expr_loc(e))
        push_error(out, *loc, "<bool> expression expected");
}

// Follows the same rule as expect_bool: without a location no message is added, and the caller is
// not told that the test failed.
void expect_int(std::vector<Diagnostic>& out, const CheckType& t, const syntax::Expr& e) {
    if (accepts_expect_int(t))
        return;
    if (auto loc = expr_loc(e))
        push_error(out, *loc, "<int> expression expected");
}

void push_error_with_fallback(const std::optional<syntax::SrcLoc>& loc, ModelCheckContext& mcx,
                              std::string message) {
    // The first location that is set wins: the given one, then current_loc, on_loc and
    // blocking_loc. The last is taken untested, which is why it is checked again below; if all
    // four are empty the message is dropped.
    const std::optional<syntax::SrcLoc>* at = loc               ? &loc
                                              : mcx.current_loc ? &mcx.current_loc
                                              : mcx.on_loc      ? &mcx.on_loc
                                                                : &mcx.blocking_loc;
    if (*at)
        push_error(mcx.diagnostics(), **at, std::move(message));
}

} // namespace corvane::frontend::check::detail

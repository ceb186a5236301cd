/*
 * Classifies, compares and prints `CheckType` values, turns a written type name into one, and
 * finds a source location for an expression. A name that is neither built in nor in the type table
 * becomes Unknown; Unknown then passes the bool and integer expectations and matches every type,
 * so one unresolved name does not cause further mismatches here. The functions keep no state and
 * report nothing themselves.
 */
#include "frontend/check/detail/checktypes.h"

namespace corvane::frontend::check::detail {

bool is_integer_type(const CheckType& t) {
    return t.is<CheckType::Int>() || t.is<CheckType::Subint>();
}

bool accepts_expect_bool(const CheckType& t) {
    return t.is<CheckType::Bool>() || t.is<CheckType::Unknown>();
}

bool accepts_expect_int(const CheckType& t) {
    return is_integer_type(t) || t.is<CheckType::Unknown>();
}

bool excluded_from_equality(const CheckType& t) {
    return t.is<CheckType::Void>() || t.is<CheckType::Extern>() || t.is<CheckType::Unknown>();
}

// Int and Subint are interchangeable, whatever the subint's name or range, so two differently
// named subints match. Enums match by name alone.
bool types_match(const CheckType& a, const CheckType& b) {
    if (a.is<CheckType::Unknown>() || b.is<CheckType::Unknown>())
        return true;
    if (a.is<CheckType::Bool>() && b.is<CheckType::Bool>())
        return true;
    if (is_integer_type(a) && is_integer_type(b))
        return true;
    if (a.is<CheckType::Enum>() && b.is<CheckType::Enum>())
        return a.as<CheckType::Enum>().name == b.as<CheckType::Enum>().name;
    // Two voids or two externs also end here, so they do not match each other, even when the
    // externs share a name.
    return false;
}

std::string type_display_name(const CheckType& t) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, CheckType::Bool>)
                return "bool";
            else if constexpr (std::is_same_v<T, CheckType::Void>)
                return "void";
            else if constexpr (std::is_same_v<T, CheckType::Int>)
                return "<int>";
            else if constexpr (std::is_same_v<T, CheckType::Enum> ||
                               std::is_same_v<T, CheckType::Subint>)
                return x.name;
            else if constexpr (std::is_same_v<T, CheckType::Extern>)
                return x.name == kDollarTypeName ? std::string("<unknown type>") : x.name.str();
            else
                return "<unknown type>";
        },
        t.kind);
}

CheckType type_of_type_name(const TextMap<CheckType>& types, std::string_view name) {
    if (name == "bool")
        return CheckType::boolean();
    if (name == "void")
        return CheckType::void_type();
    auto it = types.find(name);
    if (it == types.end())
        return CheckType::unknown();
    return it->second;
}

// Only dollar literals, names and calls are asked for a location of their own; operators borrow
// one from their operands, left before right. When the left side of `a + b` yields none, the
// result is that of `b`, and it is nullopt when neither side has one.
std::optional<syntax::SrcLoc> expr_loc(const syntax::Expr& e) {
    return visit(
        [](const auto& x) -> std::optional<syntax::SrcLoc> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, syntax::Expr::DollarLiteral> ||
                          std::is_same_v<T, syntax::Expr::Name> ||
                          std::is_same_v<T, syntax::Expr::Call>)
                return x.loc;
            else if constexpr (std::is_same_v<T, syntax::Expr::Unary>)
                return expr_loc(*x.operand);
            else if constexpr (std::is_same_v<T, syntax::Expr::Binary>) {
                auto l = expr_loc(*x.left);
                return l ? l : expr_loc(*x.right);
            } else
                return std::nullopt;
        },
        e.kind);
}

syntax::SrcLoc unknown_loc() {
    return syntax::SrcLoc{"<unknown>", 0, 0, std::nullopt};
}

syntax::SrcLoc loc_or_unknown(const std::optional<syntax::SrcLoc>& loc) {
    return loc ? *loc : unknown_loc();
}

} // namespace corvane::frontend::check::detail

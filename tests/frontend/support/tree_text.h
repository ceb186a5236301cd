/*
 * Renders names, expressions and statements as short strings that a test can compare with
 * literals. The functions call each other along the shape of the tree: `stmt_text` uses
 * `list_text` for blocks and `expr_text` for values, and both end in `name_text` for names. They
 * keep no state and return new strings. Source positions do not appear in the result.
 */
#pragma once
// Compact text of syntax-tree values, so tests can state whole shapes in one line.
#include <string>

#include <fmt/format.h>

#include "frontend/support/op_text.h"
#include "frontend/syntax/ast.h"

namespace corvane::frontend::testing {

// The dot goes only between segments: `a` and `b` give `a.b`, and a name without segments gives an
// empty string.
inline std::string name_text(const syntax::CompoundName& n) {
    std::string out;
    for (std::size_t i = 0; i < n.segments.size(); ++i) {
        if (i > 0)
            out += '.';
        out += n.segments[i];
    }
    return out;
}

// A binary expression gets its own parentheses, so the text shows how operators were grouped: a +
// b * c reads `(a + (b * c))` when the product is the right operand. A unary operator adds none,
// as a binary operand already brings its own.
inline std::string expr_text(const syntax::Expr& e) {
    // The lambda states its return type because some branches return `const char*` and others
    // `std::string`, while a visit needs one type for all kinds.
    return visit(
        [](const auto& k) -> std::string {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, syntax::Expr::BoolLiteral>)
                return k.value ? "true" : "false";
            else if constexpr (std::is_same_v<T, syntax::Expr::IntLiteral>)
                return std::to_string(k.value);
            else if constexpr (std::is_same_v<T, syntax::Expr::Otherwise>)
                return "otherwise";
            else if constexpr (std::is_same_v<T, syntax::Expr::DollarLiteral>)
                return k.text;
            else if constexpr (std::is_same_v<T, syntax::Expr::Name>)
                return name_text(k.name);
            else if constexpr (std::is_same_v<T, syntax::Expr::Call>) {
                std::string out = name_text(k.callee) + "(";
                for (std::size_t i = 0; i < k.args.size(); ++i)
                    out += (i > 0 ? ", " : "") + expr_text(k.args[i]);
                return out + ")";
            } else if constexpr (std::is_same_v<T, syntax::Expr::Unary>)
                return fmt::format("{}{}", op_text(k.op), expr_text(*k.operand));
            else
                return fmt::format("({} {} {})", expr_text(*k.left), op_text(k.op),
                                   expr_text(*k.right));
        },
        e.kind);
}

// Declared ahead because `list_text` and `stmt_text` call each other.
inline std::string stmt_text(const syntax::Stmt& s);

// An empty list gives `[]`, so an empty block reads `Compound[]`.
inline std::string list_text(const syntax::StmtList& l) {
    std::string out = "[";
    for (std::size_t i = 0; i < l.size(); ++i)
        out += (i > 0 ? ", " : "") + stmt_text(l[i]);
    return out + "]";
}

inline std::string stmt_text(const syntax::Stmt& s) {
    // The last branch has no test of its own: a new kind of statement with a `body` would read as
    // `Blocking`, and one without it would not compile.
    return visit(
        [](const auto& k) -> std::string {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, syntax::Stmt::Compound>)
                return "Compound" + list_text(k.stmts);
            else if constexpr (std::is_same_v<T, syntax::VarDecl>)
                return fmt::format("VarDecl({} {} = {})", name_text(k.type), k.name,
                                   expr_text(k.init));
            else if constexpr (std::is_same_v<T, syntax::Stmt::Assign>)
                return fmt::format("Assign({}, {})", name_text(k.target), expr_text(k.value));
            else if constexpr (std::is_same_v<T, syntax::Stmt::Call>) {
                std::string out = "Call(" + name_text(k.callee);
                for (const syntax::Expr& a : k.args)
                    out += ", " + expr_text(a);
                return out + ")";
            } else if constexpr (std::is_same_v<T, syntax::Stmt::NameStmt>)
                return "Name(" + name_text(k.name) + ")";
            else if constexpr (std::is_same_v<T, syntax::Stmt::If>)
                return fmt::format("If({}, {}{})", expr_text(k.cond), stmt_text(*k.then_branch),
                                   k.else_branch ? ", " + stmt_text(**k.else_branch) : "");
            else if constexpr (std::is_same_v<T, syntax::OnClause>) {
                // With guard `g` and triggers `a` and `b` this reads `On([g] a,b: Empty)`; without
                // a guard the brackets vanish.
                std::string out = "On(";
                if (k.guard)
                    out += "[" + expr_text(*k.guard) + "] ";
                for (std::size_t i = 0; i < k.triggers.size(); ++i)
                    out += (i > 0 ? "," : "") + name_text(k.triggers[i].name);
                return out + ": " + stmt_text(*k.body) + ")";
            } else if constexpr (std::is_same_v<T, syntax::GuardedBlock>)
                return fmt::format("Guard([{}] {})", expr_text(k.cond), stmt_text(*k.body));
            else if constexpr (std::is_same_v<T, syntax::Stmt::Defer>) {
                // Three cases stay distinct: no capture list gives `-`, an empty one gives `()`,
                // and one with `a` and `b` gives `(a,b)`.
                std::string caps = "-";
                if (k.captures) {
                    caps = "(";
                    for (std::size_t i = 0; i < k.captures->size(); ++i)
                        caps += (i > 0 ? "," : "") + (*k.captures)[i].name;
                    caps += ")";
                }
                return fmt::format("Defer({} {})", caps, stmt_text(*k.body));
            } else if constexpr (std::is_same_v<T, syntax::Stmt::Return>)
                return k.value ? "Return(" + expr_text(*k.value) + ")" : "Return";
            else if constexpr (std::is_same_v<T, syntax::Stmt::Reply>)
                return k.value ? "Reply(" + expr_text(*k.value) + ")" : "Reply";
            else if constexpr (std::is_same_v<T, syntax::Stmt::Illegal>)
                return "Illegal";
            else if constexpr (std::is_same_v<T, syntax::Stmt::DeclarativeIllegal>)
                return "DeclarativeIllegal";
            else if constexpr (std::is_same_v<T, syntax::Stmt::Empty>)
                return "Empty";
            else
                return "Blocking(" + stmt_text(*k.body) + ")";
        },
        s.kind);
}

} // namespace corvane::frontend::testing

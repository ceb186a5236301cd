#pragma once
// Operators as the source writes them, for the tests' own printing of trees.
#include "frontend/syntax/ast.h"

namespace corvane::frontend::testing {

inline const char* op_text(syntax::UnaryOp op) {
    return op == syntax::UnaryOp::Not ? "!" : "-";
}

inline const char* op_text(syntax::BinaryOp op) {
    using B = syntax::BinaryOp;
    switch (op) {
    case B::And:
        return "&&";
    case B::Or:
        return "||";
    case B::Eq:
        return "==";
    case B::Ne:
        return "!=";
    case B::Lt:
        return "<";
    case B::Le:
        return "<=";
    case B::Gt:
        return ">";
    case B::Ge:
        return ">=";
    case B::Add:
        return "+";
    case B::Sub:
        return "-";
    case B::Implies:
        return "=>";
    }
    return "?";
}

} // namespace corvane::frontend::testing

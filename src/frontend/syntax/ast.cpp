#include "frontend/syntax/ast.h"

namespace corvane::frontend {

namespace {
std::atomic<AstId> g_next_ast_id{1};
thread_local AstId t_next_decl_id = 1;
} // namespace

AstId next_ast_id() {
    return g_next_ast_id.fetch_add(1, std::memory_order_relaxed);
}

AstId next_decl_id() {
    return t_next_decl_id++;
}

std::string joined_segments(std::span<const std::string> segments) {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i)
            out += '.';
        out += segments[i];
    }
    return out;
}

const char* unary_op_text(UnaryOp op) {
    return op == UnaryOp::Not ? "!" : "-";
}

const char* binary_op_text(BinaryOp op) {
    switch (op) {
    case BinaryOp::And:
        return "&&";
    case BinaryOp::Or:
        return "||";
    case BinaryOp::Eq:
        return "==";
    case BinaryOp::Ne:
        return "!=";
    case BinaryOp::Lt:
        return "<";
    case BinaryOp::Le:
        return "<=";
    case BinaryOp::Gt:
        return ">";
    case BinaryOp::Ge:
        return ">=";
    case BinaryOp::Add:
        return "+";
    case BinaryOp::Sub:
        return "-";
    case BinaryOp::Implies:
        return "=>";
    }
    return "?";
}

} // namespace corvane::frontend

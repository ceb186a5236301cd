#include "frontend/syntax/ast.h"

namespace corvane::frontend::syntax {

std::string joined_segments(std::span<const std::string> segments, std::string_view last) {
    std::size_t size = last.size();
    for (const std::string& s : segments)
        size += s.size() + 1;
    std::string out;
    out.reserve(size);
    for (const std::string& s : segments)
        out.append(s).push_back('.');
    out.append(last);
    return out;
}

std::string joined_segments(std::span<const std::string> segments) {
    if (segments.empty())
        return {};
    return joined_segments(segments.first(segments.size() - 1), segments.back());
}

std::string joined_segments(std::string_view first, std::string_view last) {
    std::string out;
    out.reserve(first.size() + 1 + last.size());
    out.append(first).push_back('.');
    out.append(last);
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

} // namespace corvane::frontend::syntax

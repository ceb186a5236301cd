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

// Each arm's else branch is taken out before the arm goes, so that no destructor meets more than
// one arm; the next arm is the branch itself or the last statement of its block. A block others
// still share ends the chain here: dropping the branch only lets go of it.
void Stmt::drop_else_chain(If& first) noexcept {
    std::optional<Box<Stmt>> rest = std::exchange(first.else_branch, std::nullopt);
    while (rest && rest->has_value()) {
        Stmt* next = &**rest;
        if (Compound* block = next->kind.get_if_held<Compound>()) {
            StmtList& list = block->stmts;
            next = list.owned_alone() && list[list.size() - 1].is<If>()
                       ? &list.make_unshared().back()
                       : nullptr;
        }
        std::optional<Box<Stmt>> after;
        if (If* i = next ? next->kind.get_if_held<If>() : nullptr)
            after = std::exchange(i->else_branch, std::nullopt);
        rest = std::move(after);
    }
}

} // namespace corvane::frontend::syntax

/*
 * Splits text into parentheses and atoms, then builds nested expressions from those tokens by
 * recursive descent. sexpr_tokens runs first; parse_sexpr then reads one expression from the
 * tokens and moves the caller's position along.
 */
#include "replay/cascade/sexpr.h"

#include "lib/utf8.h"

#include <utility>

namespace corvane::replay::cascade {

namespace {

// The code point at `i` and its length; a byte that starts no sequence counts alone.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size())
        return {0xfffd, 1};
    // The lead byte gives its low bits and each following byte six more: C3 A9 yields 3, then 3 *
    // 64 + 41 = 233.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 2)
            return {0xfffd, 1};
        cp = cp << 6 | (c & 0x3f);
    }
    return {cp, len};
}

std::optional<Sexpr> parse_at(std::span<const std::string> tokens, std::size_t& pos,
                              std::size_t depth) {
    if (pos >= tokens.size())
        return std::nullopt;
    const std::string& t = tokens[pos];
    if (t == ")")
        return std::nullopt;
    if (t != "(") {
        ++pos;
        return Sexpr::make_atom(t);
    }
    // Bounds the recursion; the outermost list has depth 0. The position still points at the
    // refused parenthesis.
    if (depth >= kMaxSexprDepth)
        return std::nullopt;
    ++pos;
    std::vector<Sexpr> children;
    for (;;) {
        if (pos >= tokens.size())
            return std::nullopt;
        if (tokens[pos] == ")") {
            ++pos;
            return Sexpr::make_list(std::move(children));
        }
        std::optional<Sexpr> child = parse_at(tokens, pos, depth + 1);
        if (!child)
            return std::nullopt;
        children.push_back(std::move(*child));
    }
}

} // namespace

// For "(a (b))" the tokens are (, a, (, b, ) and ). Bytes that do not decode are kept unchanged in
// their atom.
std::vector<std::string> sexpr_tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (!current.empty())
            out.push_back(std::exchange(current, {}));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = code_point_at(text, i);
        if (cp == '(' || cp == ')') {
            flush();
            out.emplace_back(1, static_cast<char>(cp));
        } else if (lib::is_white_space(cp)) {
            flush();
        } else {
            current.append(text.substr(i, len));
        }
        i += len;
    }
    flush();
    return out;
}

// Tokens after the expression are left for the caller. On failure `pos` stays where parsing
// stopped and is not rewound.
std::optional<Sexpr> parse_sexpr(std::span<const std::string> tokens, std::size_t& pos) {
    return parse_at(tokens, pos, 0);
}

} // namespace corvane::replay::cascade

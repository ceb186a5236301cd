#include "frontend/syntax/parser.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "frontend/syntax/detail/builder.h"
#include "frontend/syntax/detail/grammar.h"
#include "frontend/syntax/source_text.h"
#include "lib/utf8.h"

namespace corvane::frontend::syntax {

namespace {

std::string join_rules(const std::vector<detail::Rule>& rules) {
    std::string out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0)
            out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
        out += detail::rule_name(rules[i]);
    }
    return out;
}

// Characters of a line, as the column counts them: every byte that does not continue a
// UTF-8 sequence starts one.
bool starts_char(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The byte offset of character `k` (from 0) of `text`, or its size when it has fewer.
std::size_t char_offset(std::string_view text, std::uint64_t k) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (starts_char(text[i]) && k-- == 0)
            return i;
    return text.size();
}

// A line longer than this is shown as a window of this many characters around the failing
// column, cut ends marked "...": a huge line (a whole file without a line end behind an
// unclosed comment) must not make the message as large as the file.
constexpr std::uint64_t kShownChars = 160;
constexpr std::uint64_t kShownBefore = 80;

std::string error_text(std::string_view file_name, std::string_view line_text, std::uint64_t line,
                       std::uint64_t col, std::string_view message) {
    const std::uint64_t at = col > 0 ? col - 1 : 0; // characters in front of the caret
    const std::uint64_t chars =
        static_cast<std::uint64_t>(std::count_if(line_text.begin(), line_text.end(), starts_char));
    if (chars <= kShownChars) {
        const std::string indent(at, ' ');
        return fmt::format("{}:{}:{}: error\n{}\n{}^\n{}{}", file_name, line, col, line_text,
                           indent, indent, message);
    }
    const std::uint64_t first = at > kShownBefore ? at - kShownBefore : 0;
    const std::uint64_t last = std::min(chars, first + kShownChars);
    const std::size_t from = char_offset(line_text, first);
    const std::size_t to = char_offset(line_text, last);
    std::string shown = first > 0 ? "..." : "";
    shown += line_text.substr(from, to - from);
    if (last < chars)
        shown += "...";
    const std::string indent(at - first + (first > 0 ? 3 : 0), ' ');
    return fmt::format("{}:{}:{}: error\n{}\n{}^\n{}{}", file_name, line, col, shown, indent,
                       indent, message);
}

// The text of a failed parse: the furthest failure, with the "<-" special case.
std::string runtime_error_text(std::string_view file_name, std::string_view text,
                               const detail::GrammarOutcome& g) {
    const LineIndex index(text);
    auto [line, col] = index.line_col(g.fail_pos);
    const std::string_view line_text = index.line_text(line);
    // Only the characters around the column matter here: the one before it, at it and after it.
    const std::uint64_t near_first = col >= 2 ? col - 2 : 0;
    const std::size_t near_from = char_offset(line_text, near_first);
    const std::vector<char32_t> near = lib::decode_utf8_lossy(
        line_text.substr(near_from, char_offset(line_text.substr(near_from), 3)));
    auto char_at = [&](std::uint64_t k) -> char32_t {
        return k >= near_first && k - near_first < near.size() ? near[k - near_first] : 0;
    };
    std::string message;
    if (col >= 1 && char_at(col - 1) == U'<' && char_at(col) == U'-') {
        message = "`comma' expected";
        if (col >= 2 && lib::is_white_space(char_at(col - 2)))
            col -= 1;
    } else if (!g.unexpected.empty() && !g.expected.empty()) {
        message = fmt::format("unexpected {}; expected {}", join_rules(g.unexpected),
                              join_rules(g.expected));
    } else if (!g.unexpected.empty()) {
        message = "unexpected " + join_rules(g.unexpected);
    } else if (!g.expected.empty()) {
        message = "expected " + join_rules(g.expected);
    } else {
        message = "unknown parsing error";
    }
    return error_text(file_name, line_text, line, col, message);
}

} // namespace

std::string format_grammar_error(std::string_view file_name, std::string_view parsed_text,
                                 std::size_t pos, std::string_view message) {
    const LineIndex index(parsed_text);
    auto [line, col] = index.line_col(pos);
    return error_text(file_name, index.line_text(line), line, col, message);
}

namespace {

ParseResult parse_text(std::string_view text, std::string_view file_name, detail::BuildScope scope,
                       ParseIds& ids) {
    ParseResult result;
    PreparedText prepared;
    std::string_view parsed_text;
    if (const auto plain = unprepared_text(text)) {
        parsed_text = *plain;
        prepared.line_map.push_back(LineMapEntry{std::string(file_name), 1, 1});
    } else {
        prepared = prepare_text(text, file_name);
        parsed_text = prepared.text;
    }
    // Parse nodes hold 32-bit offsets.
    if (parsed_text.size() >= UINT32_MAX) {
        result.error = format_grammar_error(file_name, parsed_text, 0, "text too long");
        return result;
    }
    detail::BuiltFile built = detail::parse_and_build(parsed_text, prepared.line_map, scope, ids);
    const detail::GrammarOutcome& g = built.grammar;
    if (g.too_deep) {
        result.error = format_grammar_error(file_name, parsed_text, g.fail_pos, "nesting too deep");
        return result;
    }
    if (!g.ok) {
        result.error = runtime_error_text(file_name, parsed_text, g);
        return result;
    }
    if (built.error) {
        result.error =
            format_grammar_error(file_name, parsed_text, built.error->pos, built.error->message);
        return result;
    }
    result.file = std::move(built.file);
    result.file.next_stmt_id = ids.stmts.peek();
    result.ok = true;
    return result;
}

} // namespace

ParseResult parse_model(std::string_view text, std::string_view file_name, ParseIds& ids) {
    return parse_text(text, file_name, detail::BuildScope::Everything, ids);
}

ParseResult parse_model(std::string_view text, std::string_view file_name) {
    ParseIds ids;
    return parse_model(text, file_name, ids);
}

ParseResult parse_model_imports(std::string_view text, std::string_view file_name) {
    ParseIds ids; // the declarations are dropped: their ids are never read
    return parse_text(text, file_name, detail::BuildScope::ImportsOnly, ids);
}

} // namespace corvane::frontend::syntax

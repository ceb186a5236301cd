#include "frontend/syntax/parser.h"

#include <cstdint>

#include <fmt/format.h>

#include "frontend/syntax/detail/builder.h"
#include "frontend/syntax/detail/grammar.h"
#include "frontend/syntax/source_text.h"
#include "lib/utf8.h"

namespace corvane::frontend {

namespace {

std::string join_rules(const std::vector<Rule>& rules) {
    std::string out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0)
            out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
        out += rule_name(rules[i]);
    }
    return out;
}

std::string error_text(std::string_view file_name, std::string_view line_text, std::uint64_t line,
                       std::uint64_t col, std::string_view message) {
    const std::string indent(col > 0 ? col - 1 : 0, ' ');
    return fmt::format("{}:{}:{}: error\n{}\n{}^\n{}{}", file_name, line, col, line_text, indent,
                       indent, message);
}

// The text of a failed parse: the furthest failure, with the "<-" special case.
std::string runtime_error_text(std::string_view file_name, std::string_view text,
                               const GrammarOutcome& g) {
    const LineIndex index(text);
    auto [line, col] = index.line_col(g.fail_pos);
    const std::string_view line_text = index.line_text(line);
    const std::vector<char32_t> chars = lib::decode_utf8_lossy(line_text);
    std::string message;
    if (col >= 1 && col < chars.size() && chars[col - 1] == U'<' && chars[col] == U'-') {
        message = "`comma' expected";
        if (col >= 2 && lib::is_white_space(chars[col - 2]))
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

ParseResult parse_model(std::string_view text, std::string_view file_name) {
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
    BuiltFile built = parse_and_build(parsed_text, prepared.line_map);
    const GrammarOutcome& g = built.grammar;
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
    result.ok = true;
    return result;
}

} // namespace corvane::frontend

#include "frontend/syntax/parser.h"

#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "frontend/syntax/builder.h"
#include "frontend/syntax/grammar.h"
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

std::string_view line_of(std::string_view text, std::uint64_t line) {
    std::size_t start = 0;
    for (std::uint64_t l = 1; l < line; ++l) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos)
            return {};
        start = nl + 1;
    }
    const std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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
    auto [line, col] = text_line_col(text, g.fail_pos);
    const std::string_view line_text = line_of(text, line);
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

std::pair<std::uint64_t, std::uint64_t> text_line_col(std::string_view text, std::size_t offset) {
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::uint64_t col = 1;
    for (std::size_t i = line_start; i < offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++col;
    return {line, col};
}

std::optional<std::string> directive_name(std::string_view line, bool file_only) {
    std::string_view rest;
    if (line.size() >= 6 && line.substr(0, 6) == "#file ")
        rest = line.substr(6);
    else if (!file_only && line.size() >= 10 && line.substr(0, 10) == "#imported ")
        rest = line.substr(10);
    else
        return std::nullopt;
    rest = lib::trim_white_space_start(rest);
    if (rest.empty() || rest.front() != '"')
        return std::nullopt;
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(rest.substr(1, close - 1));
}

std::string join_directive_path(std::string_view file_name, std::string_view name) {
    const std::filesystem::path dir = std::filesystem::path(file_name).parent_path();
    const std::filesystem::path p(name);
    if (dir.empty() || p.is_absolute())
        return std::string(name);
    return (dir / p).string();
}

bool is_flattened_text(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.starts_with("#file ") || line.starts_with("#imported "))
            return true;
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return false;
}

PreparedText prepare_text(std::string_view input, std::string_view file_name) {
    PreparedText out;
    out.text.reserve(input.size());
    std::size_t start = 0;
    std::uint64_t index = 0;
    while (start < input.size()) {
        const std::size_t nl = input.find('\n', start);
        std::string_view line;
        if (nl == std::string_view::npos) {
            line = input.substr(start);
            start = input.size();
        } else {
            line = input.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            start = nl + 1;
        }
        if (index > 0)
            out.text += '\n';
        if (!line.empty() && line.front() == '#') {
            if (auto name = directive_name(line))
                out.line_map.push_back(
                    LineMapEntry{join_directive_path(file_name, *name), index + 2, 1});
        } else {
            out.text += line;
        }
        ++index;
    }
    if (out.line_map.empty())
        out.line_map.push_back(LineMapEntry{std::string(file_name), 1, 1});
    return out;
}

std::string format_grammar_error(std::string_view file_name, std::string_view parsed_text,
                                 std::size_t pos, std::string_view message) {
    auto [line, col] = text_line_col(parsed_text, pos);
    return error_text(file_name, line_of(parsed_text, line), line, col, message);
}

ParseResult parse_model(std::string_view text, std::string_view file_name) {
    ParseResult result;
    const PreparedText prepared = prepare_text(text, file_name);
    // Parse nodes hold 32-bit offsets.
    if (prepared.text.size() >= UINT32_MAX) {
        result.error = format_grammar_error(file_name, prepared.text, 0, "text too long");
        return result;
    }
    GrammarOutcome g = run_grammar(prepared.text);
    if (g.too_deep) {
        result.error =
            format_grammar_error(file_name, prepared.text, g.fail_pos, "nesting too deep");
        return result;
    }
    if (!g.ok) {
        result.error = runtime_error_text(file_name, prepared.text, g);
        return result;
    }
    try {
        result.file = build_file(g.tree, prepared.line_map);
    } catch (const BuildError& e) {
        result.error = format_grammar_error(file_name, prepared.text, e.pos, e.message);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace corvane::frontend

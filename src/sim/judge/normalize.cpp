// The normalizers of the golden judge: each rewrites one line in place, and the whole text is
// normalized line by line into one buffer, so a large output costs one pass and no per-line
// allocation besides the enum rewrite of state lines.
#include "sim/judge/detail/judge_tables.h"
#include "sim/judge/detail/lines.h"

#include "lib/utf8.h"
#include "replay/enum_qualifier.h"

#include <algorithm>
#include <vector>

namespace corvane::sim::judge {
namespace detail {

namespace {

constexpr std::string_view eligible_head = "(eligible";
constexpr std::string_view state_head = "(state";
constexpr std::string_view tmp_head = "(tvn_tmp";

bool begins_with_white_space(std::string_view text) {
    return !text.empty() && lib::trim_white_space_start(text).size() != text.size();
}

// The white-space separated words of `text`.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    for (;;) {
        text = lib::trim_white_space_start(text);
        if (text.empty())
            return words;
        std::size_t end = 1;
        while (end < text.size() && !begins_with_white_space(text.substr(end)))
            ++end;
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

} // namespace

void strip_trailing_ws(std::string& line, std::string&) {
    line.resize(lib::trim_white_space_end(line).size());
}

void normalize_loc_paths(std::string& line, std::string&) {
    if (line.find("error:") == std::string::npos)
        return;
    // Left to right over non-overlapping pairs, so "///" keeps two slashes.
    std::size_t to = 0;
    for (std::size_t from = 0; from < line.size();) {
        const bool pair = line[from] == '/' && from + 1 < line.size() && line[from + 1] == '/';
        line[to++] = line[from];
        from += pair ? 2 : 1;
    }
    line.resize(to);
}

void sort_eligible(std::string& line, std::string& scratch) {
    std::string_view rest = line;
    if (!rest.starts_with(eligible_head))
        return;
    while (rest.starts_with(eligible_head))
        rest.remove_prefix(eligible_head.size());
    while (rest.ends_with(')'))
        rest.remove_suffix(1);
    std::vector<std::string_view> tokens = split_words(rest);
    std::sort(tokens.begin(), tokens.end());
    scratch.assign(eligible_head);
    for (std::string_view token : tokens) {
        scratch += ' ';
        scratch += token;
    }
    scratch += ')';
    line.swap(scratch);
}

void drop_tvn_tmp(std::string& line, std::string& scratch) {
    if (!line.starts_with(state_head) || line.find("tvn_tmp") == std::string::npos)
        return;
    scratch.clear();
    std::string_view rest = line;
    for (;;) {
        const std::size_t at = rest.find(tmp_head);
        const std::size_t close =
            at == std::string_view::npos ? at : rest.find(')', at + tmp_head.size());
        if (close == std::string_view::npos) {
            scratch += rest;
            break;
        }
        scratch += rest.substr(0, at);
        rest.remove_prefix(close + 1);
        if (rest.starts_with(' '))
            rest.remove_prefix(1);
    }
    // A temporary that closed its group leaves the blank before it; only the line's end is
    // trimmed again.
    scratch.resize(lib::trim_white_space_end(scratch).size());
    line.swap(scratch);
}

void strip_enum_qualifier_in_state(std::string& line, std::string&) {
    if (line.starts_with(state_head))
        line = replay::strip_enum_qualifier(line);
}

} // namespace detail

std::string normalize_judge_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string line;
    std::string scratch;
    for (detail::LineCursor lines{text}; auto raw = lines.next();) {
        line.assign(*raw);
        for (const detail::Normalizer& n : detail::normalizers)
            n.apply(line, scratch);
        out += line;
        out += '\n';
    }
    // Trailing empty lines and the final line feed are noise too.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace corvane::sim::judge

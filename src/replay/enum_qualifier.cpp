/*
 * Scans the text once, left to right, copying characters outside names as they are and cutting a
 * name token back to its last dotted part when a colon and a name start follow.
 */
#include "replay/enum_qualifier.h"

namespace corvane::replay {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts_name(char c) { return is_ascii_letter(c) || c == '_'; }
bool in_token(char c) { return starts_name(c) || (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string strip_enum_qualifier(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!starts_name(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && in_token(text[end])) ++end;
        std::string_view token = text.substr(i, end - i);
        // The character after the colon must start a name, so "a.b:3" and "a.b: C" keep their
        // dots.
        const bool field_follows =
            end + 1 < text.size() && text[end] == ':' && starts_name(text[end + 1]);
        const std::size_t last_dot = token.rfind('.');
        if (field_follows && last_dot != std::string_view::npos) token.remove_prefix(last_dot + 1);
        out.append(token);
        i = end;
    }
    return out;
}

}  // namespace corvane::replay

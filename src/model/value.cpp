/*
 * Renders model values and source locations as text. Values have two forms: the short one drops
 * detail, while the debug one keeps the variant, the full enum type and the quoted texts. Both
 * resolve ids through the given pool, which must be the one that interned them. The location
 * helpers build on location_text, so they share its slash handling.
 */
#include "model/value.h"

#include "lib/utf8.h"
#include "lts/label_rows.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::model {

void append_value_text(std::string& out, const TextPool& pool, const ModelValue& v) {
    switch (v.kind()) {
    case ValueKind::Bool:
        out += v.as_bool() ? "true" : "false";
        return;
    case ValueKind::Int:
        fmt::format_to(std::back_inserter(out), "{}", v.as_int());
        return;
    case ValueKind::Enum:
        // Type "ns.Color" with literal "Red" gives "Color:Red", so equally named types of
        // different namespaces read alike here.
        out += last_name_segment(pool.text(v.enum_type()));
        out += ':';
        out += pool.text(v.enum_literal());
        return;
    case ValueKind::Void:
    case ValueKind::Extern:
        // All externs and Void share one text, so equal text does not mean equal values.
        out += lts::text::reply;
        return;
    }
}

std::string value_text(const TextPool& pool, const ModelValue& v) {
    std::string out;
    append_value_text(out, pool, v);
    return out;
}

std::string value_debug_text(const TextPool& pool, const ModelValue& v) {
    std::string out;
    switch (v.kind()) {
    case ValueKind::Bool:
        out = v.as_bool() ? "Bool(true)" : "Bool(false)";
        break;
    case ValueKind::Int:
        out = fmt::format("Int({})", v.as_int());
        break;
    case ValueKind::Enum:
        out = "Enum(";
        lib::append_quoted_bytes(out, pool.text(v.enum_type()));
        out += ", ";
        lib::append_quoted_bytes(out, pool.text(v.enum_literal()));
        out += ')';
        break;
    case ValueKind::Void:
        out = "Void";
        break;
    case ValueKind::Extern:
        out = "Extern(";
        lib::append_quoted_bytes(out, pool.text(v.extern_text()));
        out += ')';
        break;
    }
    return out;
}

// The result is a view into the argument and lives no longer than its characters.
std::string_view last_name_segment(std::string_view text) {
    auto dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

namespace {

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

} // namespace

std::string location_text(const frontend::syntax::SrcLoc& loc) {
    return fmt::format("{}:{}:{}", slashes(loc.file), loc.line, loc.col);
}

std::string location_prefix(const frontend::syntax::SrcLoc& loc) {
    return location_text(loc) + ": ";
}

std::string error_line_text(const frontend::syntax::SrcLoc& loc, std::string_view message) {
    return fmt::format("{}: error: {}", location_text(loc), message);
}

} // namespace corvane::model

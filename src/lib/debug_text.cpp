/*
 * Writes text as a quoted literal in which hidden characters become visible. The input is first
 * decoded to code points, then each one takes a short escape, a hex escape or its own UTF-8 bytes,
 * the two predicates deciding between the last two. The other quoting functions wrap
 * append_debug_quoted.
 */
#include "lib/debug_text.h"

#include "lib/utf8.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <iterator>
#include <vector>

namespace corvane::lib {

bool is_printable_code_point(char32_t cp) {
    // Space separators (ZS) are not listed, so a plain space or U+00A0 counts as printable. So do
    // combining marks, which is why the quoting also asks is_grapheme_extend.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return false;
    default:
        return true;
    }
}

bool is_grapheme_extend(char32_t cp) {
    // The grapheme break class Extend also holds the emoji skin-tone modifiers, which are
    // visible characters of their own and not Grapheme_Extend.
    if (cp >= 0x1F3FB && cp <= 0x1F3FF)
        return false;
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass ==
           UTF8PROC_BOUNDCLASS_EXTEND;
}

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char32_t cp : decode_utf8_lossy(text)) {
        switch (cp) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (!is_printable_code_point(cp) || is_grapheme_extend(cp))
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                               static_cast<std::uint32_t>(cp));
            else
                append_utf8(out, cp);
        }
    }
    out += '"';
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

std::string debug_optional_quoted(const std::optional<std::string_view>& text) {
    // A present but empty text gives Some(""), distinct from None.
    if (!text)
        return "None";
    std::string out = "Some(";
    append_debug_quoted(out, *text);
    out += ')';
    return out;
}

} // namespace corvane::lib

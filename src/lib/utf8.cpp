/*
 * Checks, repairs, trims and quotes text that may hold invalid UTF-8. Decoding goes through one
 * helper that reports a bad sequence as length 0, and each caller decides what that means:
 * validation fails, lossy decoding substitutes a character, trimming stops. Quoting works on bytes
 * and does not decode at all.
 */
#include "lib/utf8.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace corvane::lib {

namespace {

// Decodes the character at the start of `text`; returns its byte length, or 0 when invalid.
std::size_t decode_one(std::string_view text, char32_t& out) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                         static_cast<utf8proc_ssize_t>(text.size()), &cp);
    // utf8proc reports an invalid sequence as a negative length; `out` is then left untouched.
    if (n <= 0) {
        return 0;
    }
    out = static_cast<char32_t>(cp);
    return static_cast<std::size_t>(n);
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        // Runs of ASCII (the bulk of model texts) are valid eight bytes at a time.
        if (text.size() >= 8) {
            std::uint64_t w;
            std::memcpy(&w, text.data(), 8);
            // A byte outside ASCII has its top bit set, so one mask tests all eight. In "abcdefgé"
            // the eighth byte is 0xC3, so the loop decodes single characters until the next eight
            // bytes are clean or fewer remain. `memcpy` allows the load at any alignment.
            if ((w & 0x8080808080808080ULL) == 0) {
                text.remove_prefix(8);
                continue;
            }
        }
        char32_t c = 0;
        const std::size_t n = decode_one(text, c);
        if (n == 0) {
            return false;
        }
        text.remove_prefix(n);
    }
    return true;
}

bool is_white_space(char32_t c) {
    // White_Space is exactly the controls 9-13 and U+0085 plus the separators (Zs, Zl, Zp).
    if ((c >= 9 && c <= 13) || c == 0x20 || c == 0x85) {
        return true;
    }
    // U+00A0 is the lowest separator after the space, so smaller values need no table lookup. The
    // upper bound keeps values that are no code point out of the signed cast.
    if (c < 0xA0 || c > 0x10FFFF) {
        return false;
    }
    const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
           cat == UTF8PROC_CATEGORY_ZP;
}

std::vector<char32_t> decode_utf8_lossy(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        std::size_t n = decode_one(text, c);
        if (n == 0) {
            // Each undecodable byte becomes its own U+FFFD, and decoding resumes at the very next
            // byte: "a", 0xE2, 0x82 gives three characters. Advancing by one also guarantees that
            // the loop ends.
            c = 0xFFFD;
            n = 1;
        }
        out.push_back(c);
        text.remove_prefix(n);
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    utf8proc_uint8_t buf[4];
    // Four bytes hold the longest encoding; a value above U+10FFFF encodes to length 0 and appends
    // nothing.
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    std::string out;
    // Only a first guess: a replaced byte grows to the three bytes of U+FFFD, so the result can be
    // longer than the input.
    out.reserve(text.size());
    for (char32_t cp : decode_utf8_lossy(text)) {
        append_utf8(out, cp);
    }
    return out;
}

std::string_view trim_white_space_start(std::string_view text) {
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = decode_one(text, c);
        if (n == 0 || !is_white_space(c)) {
            break;
        }
        text.remove_prefix(n);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

std::string_view trim_white_space_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes (10xxxxxx) to where the last character should begin:
        // for 0x78 0xC2 0xA0 it stops at 0xC2.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t c = 0;
        const std::string_view last = text.substr(start);
        // The character must span the whole tail. A space followed by a stray 0x80 decodes to
        // length 1 out of 2, so trimming stops and the space stays.
        if (decode_one(last, c) != last.size() || !is_white_space(c)) {
            break;
        }
        text.remove_suffix(last.size());
    }
    return text;
}

void append_quoted_bytes(std::string& out, std::string_view bytes) {
    out += '"';
    for (const char ch : bytes) {
        // Where `char` is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test
        // below; unsigned, they are copied unchanged, valid UTF-8 or not.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
}

} // namespace corvane::lib

/*
 * Builds compact JSON text in memory. Each value or member name first passes through value_start,
 * which works out from after_key_, depth_ and first_ whether a comma is due; the bytes then go in
 * through append, or through quoted for strings. Brackets are counted but not matched, so the
 * caller must pair begin and end calls and follow each key with one value. Passing the limit drops
 * the text and leaves failed_ set, so check failed() or error() before using take().
 */
#include "sim/json_writer.h"

#include "lib/utf8.h"

#include <charconv>

namespace corvane::sim {

namespace {

// The escape of each byte below 0x20 (and of '"' and '\\'); empty: written as it is.
std::string_view short_escape(unsigned char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        return {};
    }
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    // JSON text is UTF-8: bytes of a broken sequence (from a file in another encoding) are
    // written as U+FFFD, so that every document stays readable.
    if (!lib::is_valid_utf8(text)) {
        append_json_string(out, lib::to_valid_utf8(text));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would be
    // taken for control characters.
    const auto plain = [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c != '"' && c != '\\';
    };
    out += '"';
    std::size_t from = 0; // start of the run of bytes copied as they are
    for (;;) {
        std::size_t i = from;
        while (i < text.size() && plain(text[i]))
            ++i;
        out.append(text.data() + from, i - from);
        if (i == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (const std::string_view e = short_escape(c); !e.empty()) {
            out += e;
        } else {
            const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(u, sizeof u);
        }
        from = i + 1;
    }
    out += '"';
}

void JsonWriter::append(std::string_view bytes) {
    if (failed_)
        return;
    if (out_.size() + bytes.size() > limit_) {
        failed_ = true;
        // A fresh string lets the large buffer go, which clear() need not do.
        out_ = std::string();
        return;
    }
    out_.append(bytes);
}

void JsonWriter::value_start() {
    // A member's value takes no comma: key has already written the one due before the name.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ > 0 && !first_)
        append(",");
    first_ = false;
}

void JsonWriter::open(std::string_view bracket) {
    value_start();
    append(bracket);
    ++depth_;
    first_ = true;
}

// The container just closed is an element of the one around it.
void JsonWriter::close(std::string_view bracket) {
    --depth_;
    first_ = false;
    append(bracket);
}

void JsonWriter::begin_object() { open("{"); }
void JsonWriter::end_object() { close("}"); }
void JsonWriter::begin_array() { open("["); }
void JsonWriter::end_array() { close("]"); }

void JsonWriter::key(std::string_view name) {
    value_start();
    quoted(name);
    append(":");
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    value_start();
    quoted(text);
}

// Escapes straight into the text; the limit is checked after (one string past it at most).
void JsonWriter::quoted(std::string_view text) {
    if (failed_)
        return;
    append_json_string(out_, text);
    // Adds nothing, but runs the limit check on the text just grown.
    append({});
}

void JsonWriter::elements(std::string_view written) {
    if (written.empty())
        return;
    // One comma at most is needed, as the elements carry their own: after `[1`, "2,3" gives
    // `[1,2,3`.
    value_start();
    append(written);
}

std::size_t JsonWriter::elements_at(std::string_view written) {
    if (!written.empty())
        value_start();
    // A comma due before the kept elements is already in the text, so the place lies after it.
    return out_.size();
}

void JsonWriter::cut(std::size_t size) {
    if (failed_ || size > out_.size())
        return;
    out_.resize(size);
    after_key_ = false;
    // Read back from the text: no comma is due right after the bracket, one is due after an
    // element. depth_ stays as it is, so the cut must not leave the array still open.
    first_ = !out_.empty() && out_.back() == '[';
}

void JsonWriter::uint(std::uint64_t value) {
    value_start();
    // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonWriter::boolean(bool value) {
    value_start();
    append(value ? "true" : "false");
}

void JsonWriter::null() {
    value_start();
    append("null");
}

std::optional<std::string> JsonWriter::error() const {
    if (!failed_)
        return std::nullopt;
    return "document larger than 1 GiB";
}

void serialize_uint_member(JsonWriter& w, std::string_view name, std::uint64_t value) {
    w.key(name);
    w.uint(value);
}

void serialize_location(JsonWriter& w, const std::optional<JsonLocation>& location) {
    w.key("location");
    if (!location) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("file-name");
    w.string(location->file_name);
    serialize_uint_member(w, "line", location->line);
    serialize_uint_member(w, "column", location->column);
    w.end_object();
}

} // namespace corvane::sim

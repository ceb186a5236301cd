#include "report/anonymize.h"

#include "lib/hash.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace corvane::report {
namespace {

// The words the grammar reserves, which keep their meaning only when they keep their spelling.
constexpr std::array<std::string_view, 33> keywords = {
    "if",        "in",        "on",        "out",       "bool",      "else",      "enum",
    "true",      "void",      "defer",     "false",     "inout",     "reply",     "extern",
    "import",    "return",    "subint",    "system",    "illegal",   "behavior",  "blocking",
    "external",  "injected",  "optional",  "provides",  "requires",  "behaviour", "component",
    "interface", "invariant", "namespace", "otherwise", "inevitable"};

bool is_keyword(std::string_view name) {
    // Short names are most of a model: leave after the length test without comparing bytes.
    if (name.size() < 2 || name.size() > 10) {
        return false;
    }
    return std::find(keywords.begin(), keywords.end(), name) != keywords.end();
}

bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// Names that a model may already hold in generated form, or that carry no meaning: kept as they
// are and never numbered.
bool is_kept_form(std::string_view name) {
    if (name.find_first_not_of('_') == std::string_view::npos) {
        return true; // underscores only
    }
    return name.size() > 1 && name[0] == '_' &&
           name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// The number a kept name spells as a generated one would ("_4" is 4; "_04" and "_" are none).
std::optional<std::uint32_t> generated_number(std::string_view name) {
    if (name.size() < 2 || name.size() > 11 || name[0] != '_' || (name[1] == '0' && name.size() > 2) ||
        name.find_first_not_of("0123456789", 1) != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (char c : name.substr(1)) {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

// Keys are views into the text being rewritten, which outlives the table. Only looked up, never
// iterated: the numbering follows the text.
struct NameTable {
    std::unordered_map<std::string_view, std::uint32_t, lib::FastTextHash, lib::FastTextEq> numbers;
    // The numbers the text's own kept names spell, sorted: a user's "_4" stays "_4", so no other
    // name may become "_4" too, or two names would be one.
    std::vector<std::uint32_t> taken;
    std::uint32_t next = 0;
};

template <class Out> void anonymize_identifier(std::string_view name, Out& out, NameTable& table) {
    if (is_keyword(name) || is_kept_form(name)) {
        out += name;
        return;
    }
    auto [it, inserted] = table.numbers.try_emplace(name, 0);
    if (inserted) {
        while (std::binary_search(table.taken.begin(), table.taken.end(), table.next)) {
            ++table.next;
        }
        it->second = table.next++;
    }
    out += '_';
    out += std::to_string(it->second);
}

// Every number a name of the pieces spells in kept form, read as the rewrite reads names; a
// "_4" inside a comment or a string is counted too, which only skips a number.
std::vector<std::uint32_t> taken_numbers(std::span<const std::string_view> pieces) {
    std::vector<std::uint32_t> taken;
    for (std::string_view text : pieces) {
        std::size_t p = 0;
        while (p < text.size()) {
            if (!is_name_start(text[p])) {
                ++p;
                continue;
            }
            std::size_t end = p + 1;
            while (end < text.size() && is_name_char(text[end])) {
                ++end;
            }
            if (std::optional<std::uint32_t> n = generated_number(text.substr(p, end - p))) {
                taken.push_back(*n);
            }
            p = end;
        }
    }
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    return taken;
}

} // namespace

namespace {

// Whether the pieces can be rewritten one after the other as if joined: each boundary between
// two of them is next to a line feed, so that no name, comment mark or escape straddles it and
// nothing looks across it but a block comment (carried over) and the check after one.
bool cut_at_line_feeds(std::span<const std::string_view> pieces) {
    char before = '\n';
    for (std::string_view piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        if (before != '\n' && piece.front() != '\n') {
            return false;
        }
        before = piece.back();
    }
    return true;
}

// The words of the flattened form's directive lines ("#file", "#imported" at the start of a
// line): no names of the model, and the only sign by which a loader reads a text as flattened,
// its imports already inside it. Renamed, they would make the loader look for the imported files
// under their anonymized names.
bool is_directive_word(std::string_view word) {
    return word == "file" || word == "imported";
}

// Rewrites the text the pieces make when joined; they must be cut at line feeds.
template <class Out> void anonymize_into(std::span<const std::string_view> pieces, Out& out) {
    NameTable table;
    table.taken = taken_numbers(pieces);
    bool in_string = false;
    bool in_comment = false;    // in a block comment begun in an earlier piece
    bool after_comment = false; // a block comment ended where an earlier piece ended
    bool line_start = true;     // an earlier piece ended with a line feed (or there is none)
    for (std::string_view text : pieces) {
        const std::size_t n = text.size();
        std::size_t p = 0;
        const bool piece_starts_line = line_start;
        if (n > 0)
            line_start = text.back() == '\n';
        if (in_comment) {
            const std::size_t close = text.find("*/");
            if (close == std::string_view::npos) {
                continue;
            }
            p = close + 2;
            in_comment = false;
            after_comment = true;
        }
        // A comment that separated two names (or a name and a number) must still separate
        // them, or the rewrite would fuse two words into one.
        const auto separate = [&] {
            if (p < n) {
                if (!out.empty() && is_name_char(out.back()) && is_name_char(text[p])) {
                    out += ' ';
                }
                after_comment = false;
            }
        };
        if (after_comment) {
            separate();
        }
        while (p < n) {
            const char c = text[p];
            if (in_string) {
                if (c == '\\' && p + 1 < n) {
                    out += text.substr(p, 2);
                    p += 2;
                    continue;
                }
                if (c == '"') {
                    out += c;
                    ++p;
                    in_string = false;
                    continue;
                }
            } else if (c == '"') {
                out += c;
                ++p;
                in_string = true;
                continue;
            } else if (c == '/' && p + 1 < n && text[p + 1] == '*') {
                const std::size_t close = text.find("*/", p + 2);
                if (close == std::string_view::npos) {
                    in_comment = true; // an unclosed comment takes the rest of the text
                    break;
                }
                p = close + 2;
                after_comment = true;
                separate();
                continue;
            } else if (c == '/' && p + 1 < n && text[p + 1] == '/') {
                const std::size_t eol = text.find('\n', p + 2);
                p = eol == std::string_view::npos ? n : eol;
                continue;
            } else if (c == '#' && (p == 0 ? piece_starts_line : text[p - 1] == '\n')) {
                out += c;
                std::size_t end = ++p;
                while (end < n && is_name_char(text[end])) {
                    ++end;
                }
                if (is_directive_word(text.substr(p, end - p))) {
                    out += text.substr(p, end - p);
                    p = end;
                }
                continue;
            }
            if (is_name_start(c)) {
                std::size_t end = p + 1;
                while (end < n && is_name_char(text[end])) {
                    ++end;
                }
                anonymize_identifier(text.substr(p, end - p), out, table);
                p = end;
                continue;
            }
            out += c;
            ++p;
        }
    }
}

// The rewritten text, made in pieces of about `kPiece` bytes that go to `put` as they fill; the
// last character is kept to tell whether a comment separated two words.
class PieceOut {
  public:
    static constexpr std::size_t kPiece = std::size_t{1} << 16;
    explicit PieceOut(const std::function<bool(std::string_view)>& put) : put_(put) {
        buf_.reserve(kPiece + 64);
    }
    PieceOut& operator+=(char c) {
        buf_ += c;
        return spill();
    }
    PieceOut& operator+=(std::string_view text) {
        buf_ += text;
        return spill();
    }
    bool empty() const { return buf_.empty() && !any_; }
    char back() const { return buf_.empty() ? last_ : buf_.back(); }
    bool finish() {
        flush();
        return ok_;
    }

  private:
    PieceOut& spill() {
        if (buf_.size() >= kPiece)
            flush();
        return *this;
    }
    void flush() {
        if (buf_.empty())
            return;
        any_ = true;
        last_ = buf_.back();
        if (ok_)
            ok_ = put_(buf_);
        buf_.clear();
    }
    const std::function<bool(std::string_view)>& put_;
    std::string buf_;
    char last_ = 0;
    bool any_ = false;
    bool ok_ = true;
};

} // namespace

std::string anonymize_source(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    anonymize_into(std::span(&text, 1), out);
    return out;
}

bool anonymize_source(std::string_view text, const std::function<bool(std::string_view)>& put) {
    return anonymize_pieces(std::span(&text, 1), put);
}

bool anonymize_pieces(std::span<const std::string_view> pieces,
                      const std::function<bool(std::string_view)>& put) {
    PieceOut out(put);
    if (cut_at_line_feeds(pieces)) {
        anonymize_into(pieces, out);
    } else {
        std::string joined;
        for (std::string_view piece : pieces) {
            joined += piece;
        }
        const std::string_view whole = joined;
        anonymize_into(std::span(&whole, 1), out);
    }
    return out.finish();
}

} // namespace corvane::report

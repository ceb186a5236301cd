#include "lib/hash.h"
#include "lib/utf8.h"
#include "lts/aut.h"
#include "lts/detail/aut_text.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace corvane::lts {

namespace detail {

std::optional<std::uint64_t> aut_header_numbers(std::span<const std::string_view> pieces,
                                                std::size_t& next) {
    while (next < pieces.size())
        if (auto n = parse_aut_number(trim_aut(pieces[next++])))
            return n;
    return std::nullopt;
}

} // namespace detail

namespace {

bool is_utf8(std::string_view text) {
    // Plain ASCII is the common case; check eight bytes at a time before the full decoder.
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if (w & 0x8080808080808080ULL)
            break;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return lib::is_valid_utf8(text.substr(i));
    return true;
}

// Lines end with "\n", optionally preceded by a "\r" that is dropped; the last needs no "\n".
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        if (pos_ >= text_.size())
            return std::nullopt;
        const std::size_t nl = text_.find('\n', pos_);
        const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The number of line ends, eight bytes at a time: counting byte by byte took a fifth of reading
// a large file.
std::size_t line_count(std::string_view text) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        w ^= 0x0A0A0A0A0A0A0A0AULL; // a line end becomes a zero byte
        const std::uint64_t nonzero = ((w & low7) + low7) | w;
        // One bit per line end at the top of its byte; a multiply adds the eight bytes up.
        const std::uint64_t ends = (~nonzero & ~low7) >> 7;
        count += static_cast<std::size_t>((ends * 0x0101010101010101ULL) >> 56);
    }
    for (; i < text.size(); ++i)
        count += text[i] == '\n' ? 1 : 0;
    return count;
}

} // namespace

std::uint64_t aut_state_limit(std::size_t text_size) {
    return std::max<std::uint64_t>(std::uint64_t{1} << 20, text_size);
}

std::optional<Lts> read_aut(std::string_view text) {
    using detail::parse_aut_number;
    using detail::trim_aut;
    if (!is_utf8(text))
        return std::nullopt;
    Lines lines(text);
    std::optional<std::string_view> header = lines.next();
    if (!header)
        return std::nullopt;
    std::string_view h = *header;
    while (h.starts_with("des ("))
        h.remove_prefix(5);
    // Some generators pad the header with blanks or tabs after its closing parenthesis.
    while (h.ends_with(' ') || h.ends_with('\t'))
        h.remove_suffix(1);
    while (h.ends_with(')'))
        h.remove_suffix(1);
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t comma = h.find(',', from);
        pieces.push_back(h.substr(from, comma == std::string_view::npos ? h.npos : comma - from));
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    std::size_t next = 0;
    const auto initial = detail::aut_header_numbers(pieces, next);
    const auto edges = detail::aut_header_numbers(pieces, next);
    const auto states = detail::aut_header_numbers(pieces, next);
    if (!initial || !edges || !states || *states > aut_state_limit(text.size()))
        return std::nullopt;

    // Labels interned once per text: most files use few labels on many lines.
    std::unordered_map<std::string_view, LabelId, lib::FastTextHash, lib::FastTextEq> labels;
    Lts out;
    out.initial = *initial;
    out.num_states = *states;
    out.transitions.reserve(line_count(text));
    while (const auto raw = lines.next()) {
        std::string_view line = trim_aut(*raw);
        if (line.empty())
            continue;
        while (line.starts_with('('))
            line.remove_prefix(1);
        while (line.ends_with(')'))
            line.remove_suffix(1);
        const std::size_t first = line.find(',');
        const std::size_t last = line.rfind(',');
        if (first == std::string_view::npos || first == last)
            return std::nullopt;
        const auto source = parse_aut_number(trim_aut(line.substr(0, first)));
        const auto target = parse_aut_number(trim_aut(line.substr(last + 1)));
        if (!source || !target)
            return std::nullopt;
        std::string_view label = trim_aut(line.substr(first + 1, last - first - 1));
        while (label.starts_with('"'))
            label.remove_prefix(1);
        while (label.ends_with('"'))
            label.remove_suffix(1);
        auto [it, fresh] = labels.try_emplace(label);
        if (fresh)
            it->second = intern_label(label);
        out.transitions.push_back({*source, *target, it->second});
    }
    return out;
}

} // namespace corvane::lts

/*
 * Formats a list of transitions as `.aut` text and hands it in pieces to a sink, which either
 * writes to a stream or appends to a string. `emit_aut` goes over the transitions twice, because
 * the header states the edge count before the first edge. Both passes ask the same `LabelTexts`,
 * so the count agrees with the lines written.
 */
#include "lts/aut.h"

#include "lts/core/label_lists.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace corvane::lts {

namespace {

// The written text of each label met, by label id: computed once per label, not per edge.
class LabelTexts {
  public:
    // An empty result means the edge is left out. `known_` is separate because an empty entry in
    // `texts_` could also mean "not looked up yet". The stored views need label text that outlives
    // this table.
    std::optional<std::string_view> operator()(LabelId label) {
        if (label.value >= known_.size()) {
            known_.resize(label.value + 1, 0);
            texts_.resize(label.value + 1);
        }
        if (!known_[label.value]) {
            known_[label.value] = 1;
            texts_[label.value] = aut_label_text(label_text(label));
        }
        return texts_[label.value];
    }

  private:
    std::vector<char> known_;
    std::vector<std::optional<std::string_view>> texts_;
};

// Emits the text in pieces of about `flush_at` bytes to `sink`.
template <typename Sink>
void emit_aut(std::span<const Transition> transitions, std::uint64_t initial,
              std::uint64_t num_states, std::size_t flush_at, Sink&& sink) {
    LabelTexts texts;
    std::uint64_t edges = 0;
    // Adds 1 for an edge with a text and 0 for one without: three transitions, one left out, from
    // state 0 of 4 give "des (0,2,4)".
    for (const Transition& t : transitions)
        edges += texts(t.label).has_value();
    fmt::memory_buffer buf;
    fmt::format_to(std::back_inserter(buf), "des ({},{},{})\n", initial, edges, num_states);
    for (const Transition& t : transitions) {
        std::optional<std::string_view> text = texts(t.label);
        if (!text)
            continue;
        buf.push_back('(');
        fmt::format_int source(t.source);
        buf.append(source.data(), source.data() + source.size());
        buf.push_back(',');
        buf.push_back('"');
        buf.append(text->data(), text->data() + text->size());
        buf.push_back('"');
        buf.push_back(',');
        fmt::format_int target(t.target);
        buf.append(target.data(), target.data() + target.size());
        buf.push_back(')');
        buf.push_back('\n');
        // Checked after a complete line, so pieces break between lines and may run past `flush_at`
        // by part of one.
        if (buf.size() >= flush_at) {
            if (!sink(std::string_view(buf.data(), buf.size())))
                return;
            buf.clear();
        }
    }
    // Sends the remainder, which is the header alone when no edge is written.
    sink(std::string_view(buf.data(), buf.size()));
}

} // namespace

lib::Result<bool> write_lts_aut(std::span<const Transition> transitions, std::uint64_t initial,
                                std::uint64_t num_states, std::FILE* out,
                                std::string_view stream_name) {
    int error = 0;
    emit_aut(transitions, initial, num_states, std::size_t{1} << 16, [&](std::string_view piece) {
        // The fallback to `EIO` keeps `error` non-zero when `errno` is not set, since zero stands
        // for success here.
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
            error = errno ? errno : EIO;
        return error == 0;
    });
    // Buffered bytes may fail only when flushed. After a failed write the flush is skipped, which
    // keeps the first error.
    if (error == 0 && std::fflush(out) != 0)
        error = errno ? errno : EIO;
    if (error != 0)
        return lib::Error{
            fmt::format("failed printing to {}: {}", stream_name, std::strerror(error)), 1};
    return true;
}

std::string lts_aut_text(std::span<const Transition> transitions, std::uint64_t initial,
                         std::uint64_t num_states) {
    std::string text;
    emit_aut(transitions, initial, num_states, std::size_t{1} << 16, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

} // namespace corvane::lts

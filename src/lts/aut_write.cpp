#include "lib/huge_vector.h"
#include "lib/process.h"
#include "lts/aut.h"
#include "lts/label_lists.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace corvane::lts {

namespace {

// The written text of each label, by label id: computed once per label, not per edge. Filled
// before the edges are formatted, so that formatting only reads it (and may run on many
// threads); the edges of each label and the largest state id are counted on many threads too.
class LabelTexts {
  public:
    LabelTexts(std::span<const Transition> transitions, AutLabels labels) {
        const Scan scan = tbb::parallel_reduce(
            tbb::blocked_range<std::size_t>(0, transitions.size(), std::size_t{1} << 16), Scan{},
            [&](const tbb::blocked_range<std::size_t>& range, Scan part) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    const Transition& t = transitions[i];
                    if (t.label.value >= part.edges.size())
                        part.edges.resize(t.label.value + 1, 0);
                    ++part.edges[t.label.value];
                    part.largest_id = std::max({part.largest_id, t.source, t.target});
                }
                return part;
            },
            [](Scan a, const Scan& b) {
                if (a.edges.size() < b.edges.size())
                    a.edges.resize(b.edges.size(), 0);
                for (std::size_t l = 0; l < b.edges.size(); ++l)
                    a.edges[l] += b.edges[l];
                a.largest_id = std::max(a.largest_id, b.largest_id);
                return a;
            });
        largest_id_ = scan.largest_id;
        texts_.resize(scan.edges.size());
        for (std::size_t l = 0; l < scan.edges.size(); ++l) {
            if (scan.edges[l] == 0)
                continue;
            const std::string_view text = label_text(LabelId{static_cast<std::uint32_t>(l)});
            texts_[l] = labels == AutLabels::verbatim ? text : aut_label_text(text);
            if (texts_[l]) {
                longest_ = std::max(longest_, texts_[l]->size());
                edges_ += scan.edges[l];
            }
        }
    }
    // Only for labels of the transitions given.
    const std::optional<std::string_view>& operator()(LabelId label) const {
        return texts_[label.value];
    }
    std::uint64_t edges() const { return edges_; }
    // The length of the longest text written, and the largest state id.
    std::size_t longest() const { return longest_; }
    std::uint64_t largest_id() const { return largest_id_; }

  private:
    struct Scan {
        std::vector<std::uint64_t> edges; // by label id
        std::uint64_t largest_id = 0;
    };
    std::vector<std::optional<std::string_view>> texts_;
    std::uint64_t edges_ = 0;
    std::size_t longest_ = 0;
    std::uint64_t largest_id_ = 0;
};

// Writes the edges' lines from `out` on; returns their end. `out` has room for `edge_room`
// bytes per edge.
char* format_edges(std::span<const Transition> transitions, const LabelTexts& texts, char* out) {
    auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    for (const Transition& t : transitions) {
        const std::optional<std::string_view>& text = texts(t.label);
        if (!text)
            continue;
        *out++ = '(';
        const fmt::format_int source(t.source);
        put({source.data(), source.size()});
        *out++ = ',';
        *out++ = '"';
        put(*text);
        *out++ = '"';
        *out++ = ',';
        const fmt::format_int target(t.target);
        put({target.data(), target.size()});
        *out++ = ')';
        *out++ = '\n';
    }
    return out;
}

// Emits the text in pieces to `sink`, in order. Pieces are formatted a round at a time, in
// parallel when the library's default arena has more than one thread; a round holds a few
// pieces per thread, so the text is never held whole. Each piece has room for its longest
// possible text, in a block per round in flight made once: buffers that grew as they filled
// would fault fresh pages in again and again.
template <typename Sink>
void emit_aut(const AutGraph& graph, AutLabels labels, Sink&& sink) {
    const std::span<const Transition> transitions = graph.transitions;
    const LabelTexts texts(transitions, labels);
    fmt::memory_buffer header;
    fmt::format_to(std::back_inserter(header), "des ({},{},{})\n", graph.initial, texts.edges(),
                   graph.num_states);
    if (!sink(std::string_view(header.data(), header.size())))
        return;
    constexpr std::size_t per_piece = std::size_t{1} << 14;
    const std::size_t pieces = (transitions.size() + per_piece - 1) / per_piece;
    if (pieces == 0)
        return;
    const auto threads =
        static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    // With more than one thread the pool formats the next round into a second block while the
    // sink takes the last one: handing the text on (for a file, a copy into the system's cache)
    // then overlaps the formatting instead of following it.
    const bool overlap = threads > 1;
    const std::size_t round = std::min(pieces, overlap ? threads * 2 : threads * 4);
    // "(", two numbers, ",\"", the label, "\",", ")" and a newline.
    const std::size_t digits = fmt::format_int(texts.largest_id()).size();
    const std::size_t piece_room = per_piece * (2 * digits + 7 + texts.longest());
    struct Round {
        lib::UnwrittenVector<char> block;
        std::vector<std::size_t> sizes;
        std::size_t count = 0;
    };
    Round rounds[2];
    for (Round& r : std::span(rounds, overlap ? 2 : 1)) {
        r.block = lib::zeroed_vector<char>(round * piece_room);
        r.sizes.resize(round);
    }
    auto format_round = [&](Round& r, std::size_t first) {
        r.count = std::min(round, pieces - first);
        auto format = [&](std::size_t k) {
            const std::size_t begin = (first + k) * per_piece;
            char* out = r.block.data() + k * piece_room;
            r.sizes[k] = static_cast<std::size_t>(
                format_edges(
                    transitions.subspan(begin, std::min(per_piece, transitions.size() - begin)),
                    texts, out) -
                out);
        };
        if (threads == 1 || r.count == 1) {
            for (std::size_t k = 0; k < r.count; ++k)
                format(k);
        } else {
            tbb::parallel_for(std::size_t{0}, r.count, format);
        }
    };
    auto sink_round = [&](const Round& r) {
        for (std::size_t k = 0; k < r.count; ++k)
            if (!sink(std::string_view(r.block.data() + k * piece_room, r.sizes[k])))
                return false;
        return true;
    };
    if (!overlap) {
        for (std::size_t first = 0; first < pieces; first += round) {
            format_round(rounds[0], first);
            if (!sink_round(rounds[0]))
                return;
        }
        return;
    }
    format_round(rounds[0], 0);
    tbb::task_group group;
    for (std::size_t first = 0, k = 0; first < pieces; first += round, k ^= 1) {
        if (const std::size_t next = first + round; next < pieces)
            group.run([&, next, k] { format_round(rounds[k ^ 1], next); });
        const bool sunk = sink_round(rounds[k]);
        group.wait();
        if (!sunk)
            return;
    }
}

} // namespace

lib::Result<void> write_aut(const Lts& lts, AutLabels labels, std::FILE* out,
                            std::string_view stream_name) {
    return write_aut(AutGraph{lts.transitions, lts.initial, lts.num_states}, labels, out,
                     stream_name);
}

lib::Result<void> write_aut(const AutGraph& graph, AutLabels labels, std::FILE* out,
                            std::string_view stream_name) {
    int error = 0;
    emit_aut(graph, labels, [&](std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
            error = errno ? errno : EIO;
        return error == 0;
    });
    if (error == 0 && std::fflush(out) != 0)
        error = errno ? errno : EIO;
    if (error != 0)
        return lib::Error{
            out == stdout
                ? lib::stdout_write_error(error)
                : fmt::format("failed printing to {}: {}", stream_name, std::strerror(error)),
            1};
    return {};
}

std::string aut_text(const Lts& lts, AutLabels labels) {
    return aut_text(AutGraph{lts.transitions, lts.initial, lts.num_states}, labels);
}

std::string aut_text(const AutGraph& graph, AutLabels labels) {
    std::string text;
    emit_aut(graph, labels, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

} // namespace corvane::lts

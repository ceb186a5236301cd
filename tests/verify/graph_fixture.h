#pragma once
// Small verify graphs written as edge lists of label texts, and their edges read back as texts;
// a graph as the `.aut` text verify writes for the external tool, and such a text read back.
#include "lts/aut.h"
#include "verify/graph.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::verify::testing {

struct TextEdge {
    std::uint64_t source;
    std::string label;
    std::uint64_t target;
    friend bool operator==(const TextEdge&, const TextEdge&) = default;
    friend std::ostream& operator<<(std::ostream& os, const TextEdge& e) {
        return os << "(" << e.source << ", " << e.label << ", " << e.target << ")";
    }
};

inline VerifyGraph graph_of(std::uint64_t num_states, const std::vector<TextEdge>& edges,
                            std::uint64_t initial = 0) {
    GraphEdges out;
    for (const TextEdge& e : edges)
        out.push_back(GraphEdge{e.source, e.target, lts::intern_label(e.label)});
    VerifyGraph g = graph_from_edges(std::move(out), num_states);
    g.initial = initial;
    return g;
}

inline std::vector<TextEdge> text_edges(const VerifyGraph& g) {
    std::vector<TextEdge> out;
    for (const GraphEdge& e : g.edges)
        out.push_back(TextEdge{e.source, std::string(lts::label_text(e.label)), e.target});
    return out;
}

inline std::vector<TextEdge> text_adjacency(const VerifyGraph& g, std::uint64_t s) {
    std::vector<TextEdge> out;
    for (const GraphEdge& e : g.adjacency(s))
        out.push_back(TextEdge{s, std::string(lts::label_text(e.label)), e.target});
    return out;
}

using Labels = std::vector<std::string>;

// Every edge with its label as it is, as the compliance run writes it.
inline std::string aut_of(const VerifyGraph& g) {
    return lts::aut_text(lts::AutGraph{g.edges, g.initial, g.num_states}, lts::AutLabels::verbatim);
}

// The graph of an `.aut` text (both sets empty); an edge whose source is not below the state
// count stays in `edges` only. Nothing when the text does not read.
inline std::optional<VerifyGraph> graph_of_aut(std::string_view text) {
    std::optional<lts::Lts> read = lts::read_aut(text);
    if (!read)
        return std::nullopt;
    VerifyGraph g = graph_from_edges(std::move(read->transitions), read->num_states);
    g.initial = read->initial;
    return g;
}

} // namespace corvane::verify::testing

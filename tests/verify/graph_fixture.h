#pragma once
// Small verify graphs written as edge lists of label texts, and their edges read back as texts.
#include "verify/graph.h"

#include <cstdint>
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

} // namespace corvane::verify::testing

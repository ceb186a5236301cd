/*
 * Each function scans the flat transition list afresh and keeps nothing between calls; a state
 * that no edge touches gives an empty result, or just `from` for the back path.
 */
#include "search/diagnose.h"

#include <algorithm>

namespace corvane::search {

std::optional<lts::Transition> diagnose_in_edge(std::span<const lts::Transition> transitions,
                                                std::uint64_t state) {
    std::optional<lts::Transition> any;
    for (const lts::Transition& t : transitions) {
        if (t.target != state)
            continue;
        if (t.label != lts::known_label::tau)
            return t;
        // A tau edge is only the fallback, so the scan goes on: with tau, a, b entering the state
        // in that order, a is returned.
        if (!any)
            any = t;
    }
    return any;
}

std::vector<std::uint64_t> diagnose_back_path(std::span<const lts::Transition> transitions,
                                              std::uint64_t from) {
    // One pass counts the in-edges of every target and keeps the source of the first.
    struct In {
        std::uint64_t count = 0;
        std::uint64_t source = 0;
    };
    std::uint64_t top = from;
    for (const lts::Transition& t : transitions)
        top = std::max(top, t.target);
    std::vector<In> in(top + 1);
    for (const lts::Transition& t : transitions)
        if (in[t.target].count++ == 0)
            in[t.target].source = t.source;
    std::vector<std::uint64_t> path{from};
    // 33 entries are `from` plus at most 32 sources; the bound also ends the walk on a cycle of
    // single in-edges. With edges 0 to 5 and 5 to 7, `from` 7 gives 7, 5, 0.
    while (path.back() != 0 && path.size() < 33) {
        const In& e = in[path.back()];
        if (e.count != 1)
            break;
        path.push_back(e.source);
    }
    return path;
}

std::vector<OutEdge> diagnose_out_edges(std::span<const lts::Transition> transitions,
                                        std::uint64_t state) {
    std::vector<OutEdge> out;
    for (const lts::Transition& t : transitions)
        if (t.source == state)
            out.push_back(OutEdge{std::string(label_text(t.label)), t.target});
    std::sort(out.begin(), out.end(), [](const OutEdge& a, const OutEdge& b) {
        return a.label != b.label ? a.label < b.label : a.target < b.target;
    });
    return out;
}

} // namespace corvane::search

#include "verify/detail/livelock.h"

#include "lib/failure.h"
#include "lts/label_lists.h"

#include <algorithm>
#include <limits>

namespace corvane::verify::detail {

bool internal_step(std::string_view label, const std::vector<std::string>& ports) {
    if (lts::in_label_list(lts::LabelList::LivelockInternal, label))
        return true;
    for (const std::string& port : ports) {
        if (label.size() <= port.size() || label.substr(0, port.size()) != port ||
            label[port.size()] != '.')
            continue;
        const std::string_view rest = label.substr(port.size() + 1);
        if (rest.empty())
            return true;
        return !lts::is_modal_event(rest) && !lts::is_special_label(rest);
    }
    return false;
}

std::optional<LivelockCycle> livelock_cycle(const VerifyGraph& graph,
                                            const std::vector<std::string>& ports) {
    const LabelTable internal =
        LabelTable::of([&](LabelId label) { return internal_step(lts::label_text(label), ports); });
    const std::uint64_t n = graph.num_states;

    // Marks: 0 not yet visited, 1 on the path, 2 finished. A state without an internal step
    // is finished from the start: the search would enter and leave it at once.
    std::vector<std::uint8_t> mark(n, 2);

    // A self-loop is found before any longer cycle: the first in state and adjacency order. One
    // pass over the edges finds it (each state's edges are in edge order), the states with an
    // internal step, and the first internal step beyond the states in the same order, which
    // stops the search where the state-by-state walk would meet it.
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    struct First {
        std::uint64_t state = none, at = none, target = 0;
        bool before(const First& o) const {
            return state < o.state || (state == o.state && at < o.at);
        }
    };
    First loop, beyond;
    bool any_internal = false;
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        const GraphEdge& e = graph.edges[i];
        if (e.source >= n || !internal[e.label])
            continue;
        any_internal = true;
        mark[e.source] = 0;
        const First here{e.source, i, e.target};
        if (e.target == e.source && here.before(loop))
            loop = here;
        else if (e.target >= n && here.before(beyond))
            beyond = here;
    }
    if (loop.state != none && loop.before(beyond))
        return LivelockCycle{loop.state, {loop.state}};
    if (beyond.state != none)
        lib::internal_error("internal step from {} to {}, beyond the {} states", beyond.state,
                            beyond.target, n);
    if (!any_internal)
        return std::nullopt;

    // Depth first on an explicit stack over the internal steps in adjacency order: the frame of
    // a state on the path is the position of its next out-edge.
    const lts::SuccessorIndex& index = graph.successors();
    std::vector<std::uint64_t> path;
    std::vector<std::uint64_t> next;
    for (std::uint64_t root = 0; root < n; ++root) {
        if (mark[root] != 0)
            continue;
        mark[root] = 1;
        path.push_back(root);
        next.push_back(index.row_begin(root));
        while (!path.empty()) {
            const std::uint64_t v = path.back();
            std::uint64_t& k = next.back();
            if (k == index.row_end(v)) {
                mark[v] = 2;
                path.pop_back();
                next.pop_back();
                continue;
            }
            const GraphEdge& e = graph.edges[index.positions()[k++]];
            if (!internal[e.label])
                continue;
            const std::uint64_t w = e.target;
            if (mark[w] == 0) {
                mark[w] = 1;
                path.push_back(w);
                next.push_back(index.row_begin(w));
            } else if (mark[w] == 1) {
                const auto at = std::find(path.begin(), path.end(), w);
                return LivelockCycle{w, std::vector<std::uint64_t>(at, path.end())};
            }
        }
    }
    return std::nullopt;
}

namespace {

// The loop cut to its smallest period, when it is a repetition.
void cut_to_period(std::vector<std::string>& loop) {
    const std::size_t n = loop.size();
    if (n < 2)
        return;
    for (std::size_t p = 1; p <= n / 2; ++p) {
        if (n % p != 0)
            continue;
        bool repeats = true;
        for (std::size_t i = p; i < n && repeats; ++i)
            repeats = loop[i] == loop[i - p];
        if (repeats) {
            loop.resize(p);
            return;
        }
    }
}

} // namespace

std::vector<std::string> livelock_witness(const VerifyGraph& graph, std::uint64_t entry,
                                          const std::vector<std::uint64_t>& states,
                                          const LabelSet& hidden) {
    return livelock_witness(graph, bfs_tree(graph), entry, states, hidden);
}

std::vector<std::string> livelock_witness(const VerifyGraph& graph, const BfsTree& tree,
                                          std::uint64_t entry,
                                          const std::vector<std::uint64_t>& states,
                                          const LabelSet& hidden) {
    std::vector<std::string> prefix;
    std::size_t rotation = 0;
    if (states.empty()) {
        prefix = witness_labels(tree.parents, entry, hidden);
    } else {
        // The lengths of every prefix at once: a long cycle would otherwise walk the tree once
        // per state.
        const std::vector<std::uint64_t> lengths = witness_lengths(tree, hidden);
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (states[i] >= lengths.size())
                lib::internal_error("cycle state {} beyond the {} states", states[i],
                                    lengths.size());
            if (lengths[states[i]] < lengths[states[rotation]])
                rotation = i;
        }
        prefix = witness_labels(tree.parents, states[rotation], hidden);
    }

    std::vector<std::string> loop;
    const std::size_t n = states.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t a = states[(rotation + k) % n];
        const std::uint64_t b = states[(rotation + k + 1) % n];
        for (const GraphEdge& e : graph.adjacency(a)) {
            // The in-process compliance check's own markers stand on self-loops too: no step of
            // the loop, and no label a trail may hold.
            if (e.target == b && e.label != lts::known_label::tau && !hidden.contains(e.label) &&
                !lts::label_in(e.label, lts::LabelList::AutDropped)) {
                loop.emplace_back(lts::label_text(e.label));
                break;
            }
        }
    }
    cut_to_period(loop);
    if (!loop.empty() && prefix.size() >= loop.size() &&
        std::equal(loop.begin(), loop.end(),
                   prefix.end() - static_cast<std::ptrdiff_t>(loop.size())))
        prefix.resize(prefix.size() - loop.size());

    prefix.emplace_back(loop_marker);
    prefix.insert(prefix.end(), loop.begin(), loop.end());
    return prefix;
}

} // namespace corvane::verify::detail

/*
 * Finds the states reachable from the initial one, numbers them densely, then rewrites the edges,
 * the initial id and the unexplored set to match. The forward marks are tried first; the successor
 * index and the depth-first walk follow only when those leave a state unmarked. An empty optional
 * means there is nothing to renumber, so apply_renumbering needs a real value.
 */
#include "lts/prune.h"

#include "lts/successors.h"

namespace corvane::lts::detail {

std::optional<Renumbering> reachable_renumbering(std::span<const Transition> transitions,
                                                 std::uint64_t initial, std::uint64_t n) {
    if (n == 0) {
        return std::nullopt;
    }
    ForwardMarks marks(initial);
    marks.scan(transitions, n);
    if (marks.all_marked(n)) {
        return std::nullopt;
    }
    const SuccessorIndex index(transitions, n);
    std::vector<bool> marked(n, false);
    std::uint64_t reached = 0;
    // An initial id beyond the states reaches nothing: every state is dropped and kept stays 0.
    if (initial < n) {
        std::vector<std::uint64_t> stack{initial};
        while (!stack.empty()) {
            std::uint64_t s = stack.back();
            stack.pop_back();
            // States are marked when popped, so one can be stacked twice; the second copy must not
            // be counted.
            if (marked[s]) {
                continue;
            }
            marked[s] = true;
            ++reached;
            for (const Transition& edge : index.transitions(transitions, s)) {
                if (edge.target < n && !marked[edge.target]) {
                    stack.push_back(edge.target);
                }
            }
        }
    }
    if (reached == n) {
        return std::nullopt;
    }

    Renumbering r;
    r.new_id.assign(n, Renumbering::dropped);
    for (std::uint64_t s = 0; s < n; ++s) {
        if (marked[s]) {
            // With states 0, 2 and 3 of four marked, new_id becomes 0, dropped, 1, 2 and kept ends
            // at 3.
            r.new_id[s] = r.kept++;
        }
    }
    return r;
}

void apply_renumbering(const Renumbering& r, Transitions& transitions, std::uint64_t& initial,
                       IdSet& unexplored) {
    std::uint64_t new_initial = r.new_id_of(initial);
    initial = new_initial == Renumbering::dropped ? 0 : new_initial;

    // Compacts in place, keeping the order.
    std::size_t kept = 0;
    for (const Transition& t : transitions) {
        std::uint64_t source = r.new_id_of(t.source);
        std::uint64_t target = r.new_id_of(t.target);
        if (source != Renumbering::dropped && target != Renumbering::dropped) {
            transitions[kept++] = Transition{source, target, t.label};
        }
    }
    transitions.resize(kept);

    // Needs a set of its own, since a new id can equal an old one not yet read.
    IdSet renumbered;
    for (std::uint64_t id : unexplored) {
        if (std::uint64_t to = r.new_id_of(id); to != Renumbering::dropped) {
            renumbered.insert(to);
        }
    }
    unexplored = std::move(renumbered);
}

} // namespace corvane::lts::detail

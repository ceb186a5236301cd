#include "lts/detail/prune.h"

#include <utility>

namespace corvane::lts::detail {

void ForwardMarks::scan(std::span<const Transition> transitions, std::uint64_t n) {
    if (initial_ >= n) {
        return;
    }
    // The loop works on locals: stores into the bitmap could otherwise alias the members.
    std::vector<bool> marked = std::move(marked_);
    std::uint64_t count = count_;
    if (marked.empty()) {
        marked.resize(n, false);
        marked[initial_] = true;
        count = 1;
    } else if (marked.size() < n) {
        marked.resize(n, false);
    }
    for (const Transition& t : transitions) {
        if (t.source < n && t.target < n && marked[t.source] && !marked[t.target]) {
            marked[t.target] = true;
            ++count;
        }
    }
    marked_ = std::move(marked);
    count_ = count;
}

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
    // Successor lists in one flat array (offsets by source), in transition order.
    std::vector<std::uint64_t> offsets(n + 1, 0);
    for (const Transition& t : transitions) {
        if (t.source < n) {
            ++offsets[t.source + 1];
        }
    }
    for (std::uint64_t s = 0; s < n; ++s) {
        offsets[s + 1] += offsets[s];
    }
    std::vector<std::uint64_t> successors(offsets[n]);
    {
        std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
        for (const Transition& t : transitions) {
            if (t.source < n) {
                successors[fill[t.source]++] = t.target;
            }
        }
    }

    std::vector<bool> marked(n, false);
    std::uint64_t reached = 0;
    if (initial < n) {
        std::vector<std::uint64_t> stack{initial};
        while (!stack.empty()) {
            std::uint64_t s = stack.back();
            stack.pop_back();
            if (marked[s]) {
                continue;
            }
            marked[s] = true;
            ++reached;
            for (std::uint64_t i = offsets[s]; i < offsets[s + 1]; ++i) {
                std::uint64_t t = successors[i];
                if (t < n && !marked[t]) {
                    stack.push_back(t);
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

    IdSet renumbered;
    for (std::uint64_t id : unexplored) {
        if (std::uint64_t to = r.new_id_of(id); to != Renumbering::dropped) {
            renumbered.insert(to);
        }
    }
    unexplored = std::move(renumbered);
}

} // namespace corvane::lts::detail

#pragma once
// The forward pass of reachability: one pass over the transitions in list order that marks a
// target once its source is marked. Every mark is justified by a marked source, so when all
// states end up marked all are reachable. Generators that number states as they reach them (the
// searches) list a state's incoming edge before its outgoing ones, so for them the pass decides
// at the cost of a scan and a bitmap; they may run it a piece at a time as their list grows.
#include "lts/transition.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace corvane::lts {

class ForwardMarks {
  public:
    explicit ForwardMarks(std::uint64_t initial) : initial_(initial) {}
    // Continues the pass over `transitions`, which follow those scanned so far, along those that
    // `keep` admits; ids from `num_states` on are not states. `keep` is asked once about every
    // transition, in order, so that a caller may gather what it needs of the list in the same
    // pass.
    template <class Keep>
    void scan(std::span<const Transition> transitions, std::uint64_t num_states, Keep keep);
    void scan(std::span<const Transition> transitions, std::uint64_t num_states) {
        scan(transitions, num_states, [](const Transition&) { return true; });
    }
    // Whether every one of `num_states` states is marked (the count given to each scan).
    bool all_marked(std::uint64_t num_states) const {
        return initial_ < num_states && count_ == num_states;
    }

  private:
    std::uint64_t initial_;
    std::vector<bool> marked_;
    std::uint64_t count_ = 0;
};

template <class Keep>
void ForwardMarks::scan(std::span<const Transition> transitions, std::uint64_t n, Keep keep) {
    if (initial_ >= n)
        return;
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
        if (keep(t) && t.source < n && t.target < n && marked[t.source] && !marked[t.target]) {
            marked[t.target] = true;
            ++count;
        }
    }
    marked_ = std::move(marked);
    count_ = count;
}

} // namespace corvane::lts

/*
 * Replays a list of labels on a transition system held as flat edge rows, and prints where each
 * entry leads. Labels are first interned into one shared table, so both maps speak the same ids
 * and an edge test is an integer comparison. Each step searches the silent closure of the current
 * state for an edge with the wanted label, then moves to its target. The closure also gives the
 * labels a state offers, which are compared between the two sides after the start and after each
 * step both can take. The maps must be built before the walk, because the walk takes the label
 * table as const.
 */
#include "search/walk.h"

#include "lts/label_lists.h"
#include "lts/lts.h"
#include "lts/successors.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>

namespace corvane::search {

namespace {

std::string quoted_list(const std::vector<std::string_view>& labels) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i)
            out += ' ';
        out += '"';
        out += labels[i];
        out += '"';
    }
    return out;
}

// a without b, both sorted.
std::vector<std::string_view> minus(const std::vector<std::string_view>& a,
                                    const std::vector<std::string_view>& b) {
    // Both inputs must be sorted in the same order, which holds because they come from
    // weak_outgoing_labels.
    std::vector<std::string_view> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

void eligible_line(std::FILE* out, std::uint64_t s, const SuccessorMap& map,
                   const WalkLabels& labels) {
    fmt::print(out, "(eligible {})\n", quoted_list(weak_outgoing_labels(s, map, labels)));
}

// Prints the comparison; false on a difference.
bool compare_refusals(std::FILE* out, const std::string& context, std::uint64_t ours,
                      const SuccessorMap& ours_map, std::uint64_t cmp, const SuccessorMap& cmp_map,
                      const WalkLabels& labels) {
    // The ids of both maps come from the same table, yet the comparison is by text, so state
    // numbers and edge order on either side do not matter.
    const std::vector<std::string_view> a = weak_outgoing_labels(ours, ours_map, labels);
    const std::vector<std::string_view> b = weak_outgoing_labels(cmp, cmp_map, labels);
    if (a == b) {
        fmt::print(out, "(refusal-match {} ours-state={} cmp-state={} count={})\n", context, ours,
                   cmp, a.size());
        return true;
    }
    fmt::print(out, "(refusal-DIFF {} ours-state={} cmp-state={})\n", context, ours, cmp);
    if (const auto only = minus(a, b); !only.empty())
        fmt::print(out, "  ours-only: {}\n", quoted_list(only));
    if (const auto only = minus(b, a); !only.empty())
        fmt::print(out, "  cmp-only:  {}\n", quoted_list(only));
    std::vector<std::string_view> common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    fmt::print(out, "  common:    {}\n", quoted_list(common));
    return false;
}

} // namespace

// Prefixes are tested at the start of the label and fragments anywhere in it. A state call counts
// as silent only when state_as_tau is set.
bool walk_label_silent(std::string_view l, bool state_as_tau) {
    auto has = [&](std::string_view part) { return l.find(part) != std::string_view::npos; };
    return l.empty() || l == lts::text::tau || l.starts_with(lts::text::tag_open_prefix) ||
           has(lts::text::qout_fragment) || has(lts::text::flush_suffix) ||
           l.starts_with(lts::text::handler_entry_prefix) ||
           l.starts_with(lts::text::queue_dispatch_prefix) ||
           (state_as_tau && has(lts::text::state_call_fragment));
}

std::uint32_t WalkLabels::intern(std::string_view text) {
    if (auto it = ids_.find(text); it != ids_.end())
        return it->second;
    // The new id is the index of the next free slot, so texts_ and silent_ must grow together, or
    // text and silent would answer for different labels.
    const auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    silent_.push_back(walk_label_silent(text, state_as_tau_));
    ids_.emplace(std::string(text), id);
    return id;
}

std::optional<std::uint32_t> WalkLabels::find(std::string_view text) const {
    auto it = ids_.find(text);
    return it == ids_.end() ? std::nullopt : std::optional(it->second);
}

SuccessorMap::SuccessorMap(std::span<const lts::Transition> transitions, WalkLabels& labels) {
    constexpr std::uint32_t unset = UINT32_MAX;
    std::vector<std::uint32_t> local; // by label id
    std::uint64_t n = 0;
    for (const lts::Transition& t : transitions) {
        // Rows are counted from sources alone: transitions 0 to 1 and 1 to 7 give n = 2, and state
        // 7 has no row.
        n = std::max(n, t.source + 1);
        if (t.label.value >= local.size())
            local.resize(std::size_t{t.label.value} + 1, unset);
        // Translates the transitions' own label ids to walk ids, so the text lookup runs once per
        // distinct id. Ids 5, 2, 5 grow the table to 6 slots and intern twice.
        if (local[t.label.value] == unset)
            local[t.label.value] = labels.intern(label_text(t.label));
    }
    lts::build_rows(
        n, transitions.size(), [&](std::size_t i) { return transitions[i].source; }, offsets_,
        [&](std::size_t total) { edges_.resize(total); },
        [&](std::size_t k, std::size_t i) {
            const lts::Transition& t = transitions[i];
            edges_[k] = WalkEdge{local[t.label.value], t.target};
        });
}

std::span<const WalkEdge> SuccessorMap::out(std::uint64_t s) const {
    // A state past the last source has no outgoing edges, so it gets an empty span instead of a
    // read beyond offsets_.
    if (s >= num_states())
        return {};
    // With offsets 0, 2, 3, state 1 owns the single edge at index 2.
    return std::span<const WalkEdge>(edges_).subspan(offsets_[s], offsets_[s + 1] - offsets_[s]);
}

std::vector<std::uint64_t> tau_closure(std::uint64_t s, const SuccessorMap& map,
                                       const WalkLabels& labels) {
    // The order is that of discovery; the set only answers membership.
    std::vector<std::uint64_t> order{s};
    lts::IdSet seen{s};
    std::vector<std::uint64_t> stack{s};
    while (!stack.empty()) {
        const std::uint64_t u = stack.back();
        stack.pop_back();
        // A state is marked when it is found, not when it is popped, so silent cycles end and no
        // state is stacked twice. Silent edges 0 to 1, 0 to 2, 1 to 3 and 2 to 4 give the order 0,
        // 1, 2, 4, 3, because the stack takes the latest find first. walk_step depends on this
        // order when several edges match.
        for (const WalkEdge& e : map.out(u))
            if (labels.silent(e.label) && seen.insert(e.target).second) {
                order.push_back(e.target);
                stack.push_back(e.target);
            }
    }
    return order;
}

std::vector<std::string_view> weak_outgoing_labels(std::uint64_t s, const SuccessorMap& map,
                                                   const WalkLabels& labels) {
    std::vector<std::string_view> out;
    for (std::uint64_t u : tau_closure(s, map, labels))
        for (const WalkEdge& e : map.out(u))
            if (!labels.silent(e.label))
                out.push_back(labels.text(e.label));
    // Sorting brings equal texts together for unique, and gives the order that the comparison and
    // the set operations rely on. The views point into the label table.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<WalkMove> walk_step(std::uint64_t s, std::string_view label,
                                  std::optional<std::string_view> look_ahead,
                                  const SuccessorMap& map, const WalkLabels& labels) {
    const std::optional<std::uint32_t> id = labels.find(label);
    if (!id)
        return std::nullopt;
    // Empty both without a look-ahead and when no edge carries the next label, which is why the
    // loop tests look_ahead separately.
    const std::optional<std::uint32_t> next = look_ahead ? labels.find(*look_ahead) : std::nullopt;
    std::optional<WalkMove> first;
    for (std::uint64_t u : tau_closure(s, map, labels))
        for (const WalkEdge& e : map.out(u)) {
            // Only the id is compared, so an entry naming a silent label can be matched too.
            if (e.label != *id)
                continue;
            const WalkMove move{u, e.target};
            if (!look_ahead)
                return move;
            // Kept as the fallback while later candidates are tried. If label a leads to 1 and
            // then to 2, and only 2 can go on with b, a look-ahead of b picks 2, while one that
            // neither allows picks 1.
            if (!first)
                first = move;
            if (!next)
                continue;
            for (std::uint64_t v : tau_closure(e.target, map, labels))
                for (const WalkEdge& f : map.out(v))
                    if (f.label == *next)
                        return move;
        }
    // When no target allows the next entry the step still succeeds, and the walk gets stuck at
    // that next entry. Empty when no edge in the closure has the label.
    return first;
}

// Needs a non-null map on each side given and a callable print_state, which is called without a
// check.
WalkOutcome lts_walk(const WalkRequest& request, const WalkLabels& labels, std::FILE* out) {
    const SuccessorMap& ours = *request.ours.map;
    std::uint64_t current = request.ours.initial;
    fmt::print(out, "(walk-init state-id={})\n", current);
    request.print_state(current);
    if (request.show_eligible)
        eligible_line(out, current, ours, labels);
    // A copy, since the second side is dropped when it cannot follow.
    std::optional<WalkSide> cmp = request.cmp;
    std::uint64_t cmp_state = cmp ? cmp->initial : 0;
    if (cmp && !compare_refusals(out, "init", current, ours, cmp_state, *cmp->map, labels))
        return WalkOutcome::RefusalDiff;
    const std::span<const std::string> trail = request.trail;
    for (std::size_t i = 0; i < trail.size(); ++i) {
        const std::string& label = trail[i];
        const std::optional<std::string_view> next =
            i + 1 < trail.size() ? std::optional<std::string_view>(trail[i + 1]) : std::nullopt;
        const std::optional<WalkMove> move = walk_step(current, label, next, ours, labels);
        if (!move) {
            fmt::print(out, "(walk-stuck label={} from={} eligible={})\n", label, current,
                       quoted_list(weak_outgoing_labels(current, ours, labels)));
            return WalkOutcome::Stuck;
        }
        // The closure starts with the current state, so a matching edge of its own is found before
        // one behind silent steps.
        if (move->via == current)
            fmt::print(out, "(walk-step label={} from={} to={})\n", label, current, move->target);
        else
            fmt::print(out, "(walk-step label={} via-tau-from={} via={} to={})\n", label, current,
                       move->via, move->target);
        current = move->target;
        if (!request.print_state(current))
            fmt::print(out, "(no-state-vector state-id={} -- intermediate, not a BFS state)\n",
                       current);
        if (request.show_eligible)
            eligible_line(out, current, ours, labels);
        if (!cmp)
            continue;
        // The second side picks its edge by its own map with the same look-ahead.
        if (const std::optional<WalkMove> other = walk_step(cmp_state, label, next, *cmp->map, labels)) {
            cmp_state = other->target;
            if (!compare_refusals(out, fmt::format("after {}", label), current, ours, cmp_state,
                                  *cmp->map, labels))
                return WalkOutcome::RefusalDiff;
        } else {
            fmt::print(out,
                       "(cmp-stuck label={} from={} -- golden has no matching step; ours took it. "
                       "Likely OURS-OVER-PRODUCES.)\n",
                       label, cmp_state);
            // The walk goes on through ours alone, without further comparisons, and can still end
            // as Completed.
            cmp.reset();
        }
    }
    fmt::print(out, "(walk-end state-id={})\n", current);
    return WalkOutcome::Completed;
}

} // namespace corvane::search

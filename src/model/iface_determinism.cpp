#include "model/iface_determinism.h"

#include "lib/failure.h"
#include "lts/label_rows.h"

#include <algorithm>
#include <deque>

namespace corvane::model {

namespace {

bool same_values(std::span<const ModelValue> a, std::span<const ModelValue> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The first conflict of the scan and what its reports need.
struct Conflict {
    int test = 0;
    std::uint32_t state = 0;
    std::size_t first = 0; // test 1: the earlier transition; test 2: the spontaneous one; test 3: i
    std::size_t second = 0;          // test 1: the later transition; test 3: j
    bool alike_moves = false;        // test 3: the first case
    std::size_t differing_entry = 0; // test 3, second case: the emission whose values differ
};

bool alike_input(const IfaceTransition& a, const IfaceTransition& b) {
    return a.event == b.event && a.out_events == b.out_events && a.reply == b.reply;
}

std::optional<Conflict> ambiguous_input(const IfaceState& st, std::uint32_t s) {
    for (std::size_t k = 0; k < st.transitions.size(); ++k)
        for (std::size_t e = 0; e < k; ++e)
            if (alike_input(st.transitions[e], st.transitions[k])) {
                if (st.transitions[e].target != st.transitions[k].target)
                    return Conflict{1, s, e, k};
                break; // the key's first transition decides
            }
    return std::nullopt;
}

std::optional<Conflict> silent_change(const InterfaceLts& lts, const IfaceState& st,
                                      std::uint32_t s) {
    for (std::size_t i = 0; i < st.spontaneous.size(); ++i) {
        const std::uint32_t t = st.spontaneous[i].transition.target;
        if (t == s)
            continue;
        const IfaceState& target = lts.checked_state(t);
        if (!target.idle || st.transitions.empty() || target.transitions.empty())
            continue;
        for (const IfaceTransition& a : st.transitions)
            for (const IfaceTransition& b : target.transitions)
                if (a.event == b.event &&
                    (a.out_events != b.out_events || a.reply != b.reply || a.illegal != b.illegal))
                    return Conflict{2, s, i, 0};
    }
    return std::nullopt;
}

// Test 3 on one pair: the first case, or the emission whose values differ, or nothing.
std::optional<Conflict> spontaneous_pair(const InterfaceLts& lts, const IfaceState& st,
                                         std::uint32_t s, std::size_t i, std::size_t j) {
    const SpontaneousTransition& a = st.spontaneous[i];
    const SpontaneousTransition& b = st.spontaneous[j];
    if (a.modality == b.modality && a.transition.out_events == b.transition.out_events &&
        a.transition.reply == b.transition.reply && a.transition.target != b.transition.target) {
        lts.checked_state(a.transition.target);
        lts.checked_state(b.transition.target);
        if (!same_values(lts.vars(a.transition.target), lts.vars(b.transition.target)))
            return Conflict{3, s, i, j, true, 0};
    }
    const auto& va = a.transition.out_event_vars;
    const auto& vb = b.transition.out_event_vars;
    for (std::size_t k = 0; k < va.size() && k < vb.size() && va[k].event == vb[k].event; ++k)
        if (va[k].values != vb[k].values)
            return Conflict{3, s, i, j, false, k};
    return std::nullopt;
}

std::optional<Conflict> first_conflict(const InterfaceLts& lts) {
    for (std::uint32_t s = 0; s < lts.states.size(); ++s) {
        const IfaceState& st = lts.states[s];
        if (!st.idle)
            continue;
        if (auto c = ambiguous_input(st, s))
            return c;
        if (auto c = silent_change(lts, st, s))
            return c;
        for (std::size_t i = 0; i < st.spontaneous.size(); ++i)
            for (std::size_t j = i + 1; j < st.spontaneous.size(); ++j)
                if (auto c = spontaneous_pair(lts, st, s, i, j))
                    return c;
    }
    return std::nullopt;
}

// The labels of a shortest path from state 0 to `goal`, found breadth-first.
std::vector<std::string> path_labels(const InterfaceLts& lts, const TextPool& pool,
                                     std::uint32_t goal) {
    struct Visit {
        bool seen = false;
        std::uint32_t parent = 0;
        std::vector<std::string> labels;
    };
    std::vector<Visit> visits(lts.states.size());
    std::deque<std::uint32_t> queue{0};
    visits[0].seen = true;
    auto visit = [&](std::uint32_t from, std::uint32_t to, std::vector<std::string> labels) {
        if (to >= visits.size() || visits[to].seen)
            return;
        visits[to] = {true, from, std::move(labels)};
        queue.push_back(to);
    };
    auto texts = [&](const std::vector<TextId>& ids, std::vector<std::string> out) {
        for (TextId id : ids)
            out.emplace_back(pool.text(id));
        return out;
    };
    while (!queue.empty() && !visits[goal].seen) {
        const std::uint32_t s = queue.front();
        queue.pop_front();
        const IfaceState& st = lts.states[s];
        for (const IfaceTransition& t : st.transitions)
            visit(s, t.target,
                  texts(t.out_events,
                        {std::string(pool.text(t.event)), std::string(lts::text::reply)}));
        for (const SpontaneousTransition& sp : st.spontaneous)
            visit(s, sp.transition.target, texts(sp.transition.out_events, {}));
        if (const IfaceTransition* f = lts.flush(s))
            visit(s, f->target, {});
    }
    std::vector<std::string> out;
    if (!visits[goal].seen)
        return out;
    std::vector<std::uint32_t> path;
    for (std::uint32_t at = goal; at != 0; at = visits[at].parent)
        path.push_back(at);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        out.insert(out.end(), visits[*it].labels.begin(), visits[*it].labels.end());
    return out;
}

frontend::syntax::SrcLoc moved(frontend::syntax::SrcLoc loc) {
    loc.col += 3;
    return loc;
}

// Latest first, by line then column; a stable order otherwise.
void sort_latest_first(std::vector<frontend::syntax::SrcLoc>& locs) {
    std::stable_sort(locs.begin(), locs.end(),
                     [](const frontend::syntax::SrcLoc& a, const frontend::syntax::SrcLoc& b) {
                         return std::tie(a.line, a.col) > std::tie(b.line, b.col);
                     });
}

std::vector<frontend::syntax::SrcLoc> transition_locations(const InterfaceLts& lts, LocRef a,
                                                           LocRef b) {
    std::vector<frontend::syntax::SrcLoc> out;
    for (LocRef r : {a, b})
        if (const frontend::syntax::SrcLoc* l = lts.location(r))
            out.push_back(moved(*l));
    sort_latest_first(out);
    return out;
}

} // namespace

std::optional<std::string> find_interface_nondeterminism(const InterfaceLts& lts,
                                                         const TextPool& pool) {
    std::optional<Conflict> c = first_conflict(lts);
    if (!c)
        return std::nullopt;
    const IfaceState& st = lts.states[c->state];
    std::vector<std::string> labels;
    auto add = [&](TextId id) { labels.emplace_back(pool.text(id)); };
    if (c->test == 1) {
        const IfaceTransition& t = st.transitions[c->second];
        add(t.event);
        std::for_each(t.out_events.begin(), t.out_events.end(), add);
    } else if (c->test == 2) {
        labels = path_labels(lts, pool, c->state);
    } else if (c->alike_moves) {
        const auto& outs = st.spontaneous[c->first].transition.out_events;
        if (!outs.empty())
            add(outs.front());
    } else {
        const auto& entries = st.spontaneous[c->first].transition.out_event_vars;
        for (std::size_t k = 0; k <= c->differing_entry; ++k)
            add(entries[k].event);
    }
    std::string text = "trace:";
    for (std::size_t i = 0; i < labels.size(); ++i)
        text += (i ? "," : "") + labels[i];
    return text;
}

std::optional<std::vector<frontend::syntax::SrcLoc>>
interface_nondeterminism_locations(const InterfaceLts& lts, const TextPool& pool) {
    if (!find_interface_nondeterminism(lts, pool))
        return std::nullopt;
    std::optional<Conflict> c = first_conflict(lts);
    if (!c)
        return std::nullopt;
    const IfaceState& st = lts.states[c->state];
    if (c->test == 1)
        return transition_locations(lts, st.transitions[c->first].loc,
                                    st.transitions[c->second].loc);
    std::vector<frontend::syntax::SrcLoc> out;
    if (c->test == 2) {
        if (lts.behavior_loc)
            out.push_back(*lts.behavior_loc);
        auto locs = transition_locations(lts, st.spontaneous[c->first].transition.loc, kNone);
        out.insert(out.end(), locs.begin(), locs.end());
        return out;
    }
    // Every conflicting pair of the state.
    std::vector<bool> marked(st.spontaneous.size(), false);
    bool same_location = false;
    for (std::size_t i = 0; i < st.spontaneous.size(); ++i)
        for (std::size_t j = i + 1; j < st.spontaneous.size(); ++j) {
            if (!spontaneous_pair(lts, st, c->state, i, j))
                continue;
            marked[i] = marked[j] = true;
            const frontend::syntax::SrcLoc* a = lts.location(st.spontaneous[i].transition.loc);
            const frontend::syntax::SrcLoc* b = lts.location(st.spontaneous[j].transition.loc);
            same_location = same_location || (!a && !b) || (a && b && *a == *b);
        }
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (marked[i])
            if (const frontend::syntax::SrcLoc* l = lts.location(st.spontaneous[i].transition.loc))
                out.push_back(moved(*l));
    sort_latest_first(out);
    if (lts.behavior_loc && same_location)
        out.push_back(*lts.behavior_loc);
    return out;
}

std::optional<StuckState> interface_stuck_state(const InterfaceLts& lts) {
    if (!lts.behavior_loc)
        return std::nullopt;
    auto stuck_from = [&](std::uint32_t at) -> std::optional<std::uint32_t> {
        for (std::size_t moves = 0; !lts.checked_state(at).idle; ++moves) {
            const IfaceTransition* f = lts.flush(at);
            if (!f || moves >= lts.states.size())
                return std::nullopt;
            at = f->target;
        }
        const IfaceState& st = lts.states[at];
        const bool all_illegal = std::all_of(st.transitions.begin(), st.transitions.end(),
                                             [](const IfaceTransition& t) { return t.illegal; });
        if (st.spontaneous.empty() && !st.transitions.empty() && all_illegal)
            return at;
        return std::nullopt;
    };
    for (std::uint32_t s = 0; s < lts.states.size(); ++s) {
        const IfaceState& st = lts.states[s];
        if (!st.idle)
            continue;
        for (std::size_t i = 0; i < st.spontaneous.size(); ++i)
            for (std::size_t j = i + 1; j < st.spontaneous.size(); ++j) {
                const SpontaneousTransition& a = st.spontaneous[i];
                const SpontaneousTransition& b = st.spontaneous[j];
                if (a.modality != b.modality ||
                    a.transition.out_events != b.transition.out_events ||
                    a.transition.reply != b.transition.reply ||
                    a.transition.target == b.transition.target)
                    continue;
                for (std::uint32_t target : {a.transition.target, b.transition.target})
                    if (auto stuck = stuck_from(target))
                        return StuckState{*lts.behavior_loc, iface_state_vars(lts, *stuck)};
            }
    }
    return std::nullopt;
}

} // namespace corvane::model

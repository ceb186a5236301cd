/*
 * Turns one leaf's explored states into a transition system whose labels are renamed for the
 * composition, with one flag per state. An order of the states, such as operand_state_order gives,
 * fixes their numbers; rtc_product_operand then reads each state's expansion into edges, passing
 * each label through external_queue_label when a model core is given and then through
 * rtc_operand_label. Flags are settled before states are merged and edges sorted, since both steps
 * lose what the flags depend on. end_at_verdicts is a separate pass over a whole system that cuts
 * silent steps out of stopped states and renumbers what is still reachable.
 */
#include "compose/detail/rtc_operand.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "lts/labels.h"
#include "model/state.h"
#include "model/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace corvane::compose::detail {

namespace {

// One edge while the operand is being built. The ends are first raw state numbers and later the
// roots of their merged classes.
struct OperandEdge {
    std::uint64_t source;
    lts::LabelId label;
    std::uint64_t target;
    // A silent step the leaf takes on its own from where it rests (its external queue's
    // delivery): it leaves the state stable.
    bool own = false;
};

// A suffix test rather than an exact match, so it also holds for labels that already carry a
// binding or port prefix.
bool ends_with_modal(std::string_view text) {
    return text.ends_with(lts::text::inevitable_suffix) ||
           text.ends_with(lts::text::optional_suffix);
}

// The text the states of equal port lists are ordered by: the slots' bindings as a list of
// lists, each binding with its name and value.
std::string slot_text(const model::ModelCore& core, const model::DecodedState& state) {
    // Two slots, the first with one binding, give `[[Binding { name: "x", value: ... }], []]`. The
    // result is compared as text, so changing this layout can reorder, and so renumber, the
    // operand's states.
    std::string out = "[";
    for (std::size_t i = 0; i < state.slot_values.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += '[';
        const std::vector<model::Binding>& slot = state.slot_values[i];
        for (std::size_t j = 0; j < slot.size(); ++j)
            out += fmt::format("{}Binding {{ name: \"{}\", value: {} }}", j > 0 ? ", " : "",
                               core.text(slot[j].name),
                               model::value_debug_text(*core.pool, slot[j].value));
        out += ']';
    }
    out += ']';
    return out;
}

// Union-find lookup: the first loop climbs to the state that is its own parent, the second points
// each state on the path straight at it. With parents 1→2→3→3, asking for 1 returns 3 and leaves
// 1→3. The parent list must start with each state as its own parent.
std::uint64_t find_root(std::vector<std::uint64_t>& parent, std::uint64_t s) {
    std::uint64_t root = s;
    while (parent[root] != root)
        root = parent[root];
    while (parent[s] != root) {
        const std::uint64_t up = parent[s];
        parent[s] = root;
        s = up;
    }
    return root;
}

} // namespace

// True for a verdict label other than the three illegal kinds; a label that is no verdict gives
// false.
bool is_final_verdict(std::string_view text) {
    const lts::LabelKindView kind = lts::parse_label_view(text);
    const auto* v = std::get_if<lts::BasicLabelKind<std::string_view>::Verdict>(&kind);
    return v && v->verdict != lts::LabelVerdict::Illegal &&
           v->verdict != lts::LabelVerdict::ExplicitIllegal &&
           v->verdict != lts::LabelVerdict::DeclarativeIllegal;
}

// Decides by exclusion: on a provides port, a name not declared as an in event counts as sent,
// including names the port does not declare at all. A label without a dot or with an unknown port
// gives false.
bool sent_on_provides(const model::ModelCore& core, std::string_view label) {
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view port = label.substr(0, dot), event = label.substr(dot + 1);
    for (const model::ModelPort& p : core.ports)
        if (p.name == port)
            return p.direction == frontend::syntax::PortDirection::Provides &&
                   std::none_of(p.events.begin(), p.events.end(),
                                [&](const frontend::syntax::Event& e) {
                                    return e.name == event &&
                                           e.direction == frontend::syntax::EventDirection::In;
                                });
    return false;
}

// With edges 0 -go-> 1, 1 -verdict-> 1 and 1 -tau-> 2, where the verdict stops the system, the tau
// edge goes, state 2 is no longer reached, and two states remain. Edge targets must be below
// num_states. Passing flags keeps them in step with the renumbering; null is allowed.
void end_at_verdicts(lts::Lts& lts, std::vector<bool>* flags) {
    const std::uint64_t n = lts.num_states;
    auto loop = [&](const lts::Transition& t) {
        return t.source == t.target && stops_the_system(t.label);
    };
    // Sized only at the first stopping loop, so an empty vector means that there is none and the
    // system is left as it is.
    std::vector<std::uint8_t> stop;
    for (const lts::Transition& t : lts.transitions)
        if (t.source < n && loop(t)) {
            stop.resize(n, 0);
            stop[t.source] = 1;
        }
    if (stop.empty() || lts.initial >= n)
        return;
    // Only silent edges that leave a stopped state go; its self-loops and its visible edges stay.
    std::erase_if(lts.transitions, [&](const lts::Transition& t) {
        return t.source < n && stop[t.source] && t.source != t.target &&
               t.label == lts::known_label::tau;
    });
    // The states still reached, by a search over the edges grouped by source.
    std::vector<std::uint64_t> begin(n + 1, 0), by_source(lts.transitions.size());
    for (const lts::Transition& t : lts.transitions)
        if (t.source < n)
            ++begin[t.source + 1];
    // Prefix sums turn the counts into offsets: the edges of s sit in by_source from begin[s] up
    // to, not including, begin[s + 1].
    for (std::uint64_t s = 0; s < n; ++s)
        begin[s + 1] += begin[s];
    // Write cursors are a copy, because the search below still needs begin unchanged.
    std::vector<std::uint64_t> fill(begin.begin(), begin.end() - 1);
    for (std::uint64_t k = 0; k < lts.transitions.size(); ++k)
        if (lts.transitions[k].source < n)
            by_source[fill[lts.transitions[k].source]++] = k;
    std::vector<std::uint8_t> reached(n, 0);
    std::vector<std::uint64_t> todo{lts.initial};
    reached[lts.initial] = 1;
    while (!todo.empty()) {
        const std::uint64_t s = todo.back();
        todo.pop_back();
        for (std::uint64_t i = begin[s]; i < begin[s + 1]; ++i) {
            const std::uint64_t t = lts.transitions[by_source[i]].target;
            if (t < n && !reached[t]) {
                reached[t] = 1;
                todo.push_back(t);
            }
        }
    }
    // New numbers are given in ascending old order, so the surviving states keep their relative
    // order.
    std::vector<std::uint64_t> number(n, UINT64_MAX);
    std::uint64_t kept = 0;
    for (std::uint64_t s = 0; s < n; ++s)
        if (reached[s])
            number[s] = kept++;
    // No state was lost, so numbers and flags still fit; the silent edges erased above stay
    // erased.
    if (kept == n)
        return;
    std::erase_if(lts.transitions,
                  [&](const lts::Transition& t) { return t.source >= n || !reached[t.source]; });
    // Each remaining source was reached, and its edge made the target reached too, so both have a
    // new number.
    for (lts::Transition& t : lts.transitions) {
        t.source = number[t.source];
        t.target = number[t.target];
    }
    if (flags) {
        // A state beyond the end of the old flags gets true.
        std::vector<bool> moved(kept, true);
        for (std::uint64_t s = 0; s < n; ++s)
            if (reached[s] && s < flags->size())
                moved[number[s]] = (*flags)[s];
        *flags = std::move(moved);
    }
    lts.initial = number[lts.initial];
    lts.num_states = kept;
}

// Handles the labels of a leaf's external queue. An empty result means the label is not the
// queue's concern and keeps its text; otherwise the result is either tau or the plain `port.event`
// label, which the caller still has to route.
std::optional<std::string> external_queue_label(std::string_view leaf, std::string_view label,
                                                const std::map<LeafPort, RouteTarget>& routes,
                                                const model::ModelCore& core) {
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view port = label.substr(0, dot), rest = label.substr(dot + 1);
    const auto route = routes.find(LeafPort{std::string(leaf), std::string(port)});
    const bool served = route != routes.end() && route->second.leaf();
    // The fragment loses its first character because rest begins after the label's dot.
    const std::string_view queued = lts::text::qout_fragment.substr(1);
    // Leaving the queue is the visible event when another leaf serves the port, so the queue
    // marker is cut out of the label; on a port no leaf serves it is silent.
    if (rest.starts_with(queued))
        return served ? fmt::format("{}.{}", port, rest.substr(queued.size()))
                      : std::string(lts::text::tau);
    if (!served)
        return std::nullopt;
    for (const model::ModelPort& p : core.ports) {
        if (p.name != port)
            continue;
        if (!p.external || p.direction != frontend::syntax::PortDirection::Requires)
            return std::nullopt;
        // On a served external requires port, the event's arrival itself becomes silent, since the
        // queue-out label above already stands for the event. Labels that are not such arrivals,
        // for example the port's in events, are left alone.
        const bool delivered =
            lts::is_modal_event(rest) || label.ends_with(lts::text::external_suffix) ||
            std::any_of(p.events.begin(), p.events.end(), [&](const frontend::syntax::Event& e) {
                return e.name == rest && e.direction == frontend::syntax::EventDirection::Out;
            });
        return delivered ? std::optional(std::string(lts::text::tau)) : std::nullopt;
    }
    return std::nullopt;
}

// For a label `p.go`, a route to binding 3 gives `__b3.go`, a route to outer port `q` gives
// `q.go`, and a foreign one gives `sut.q.go`. Labels without a route or without a dot pass
// unchanged.
std::string rtc_operand_label(std::string_view leaf, std::string_view label,
                              const std::map<LeafPort, RouteTarget>& routes, bool defer_origin) {
    // Flushes are silent, as on the composer's own road.
    if (label == lts::text::tau ||
        std::holds_alternative<lts::BasicLabelKind<std::string_view>::Flush>(
            lts::parse_label_view(label)))
        return std::string(lts::text::tau);
    if (label == lts::text::defer)
        return defer_origin ? lts::defer_origin_label(leaf) : std::string(label);
    // Tested before the split at the dot, so these labels are never taken for a port and an event.
    if (lts::is_special_label(label) || lts::is_modal_event(label) || label.starts_with("__"))
        return std::string(label);
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos)
        return std::string(label);
    const std::string_view rest = label.substr(dot + 1);
    const auto route = routes.find(LeafPort{std::string(leaf), std::string(label.substr(0, dot))});
    if (route == routes.end())
        return std::string(label);
    if (const RouteTarget::Leaf* to = route->second.leaf())
        return fmt::format("__b{}.{}", to->binding_idx, rest);
    const RouteTarget::External& out = *route->second.external();
    if (out.is_foreign)
        return fmt::format("sut.{}.{}", out.outer_port, rest);
    return fmt::format("{}.{}", out.outer_port, rest);
}

std::vector<LeafStateIndex> operand_state_order(const LeafLts& leaf, const model::ModelCore& core) {
    struct Key {
        std::vector<std::uint64_t> ports;
        std::string slots;
    };
    std::vector<Key> keys;
    keys.reserve(leaf.size());
    for (LeafStateIndex s = 0; s < leaf.size(); ++s) {
        model::DecodedState d = model::decode_state(core, leaf.state(s));
        // Moving the port states out first is harmless, as slot_text reads only the slot values.
        keys.push_back({std::move(d.port_states), slot_text(core, d)});
    }
    std::vector<LeafStateIndex> order(leaf.size());
    std::iota(order.begin(), order.end(), LeafStateIndex{0});
    std::sort(order.begin(), order.end(), [&](LeafStateIndex a, LeafStateIndex b) {
        if (keys[a].ports != keys[b].ports)
            return keys[a].ports < keys[b].ports;
        if (keys[a].slots != keys[b].slots)
            return keys[a].slots < keys[b].slots;
        // The raw words settle ties, so the order does not hang on how the leaf happened to number
        // its states.
        const std::span<const std::uint32_t> wa = leaf.state(a), wb = leaf.state(b);
        return std::lexicographical_compare(wa.begin(), wa.end(), wb.begin(), wb.end());
    });
    return order;
}

// The order must list each leaf state once; only its length is checked. Named states get their
// position in it as number, and intermediate states of the expansions are numbered after them.
RtcOperandLts rtc_product_operand(std::string_view path, const LeafLts& leaf,
                                  std::span<const LeafStateIndex> order, LeafStateIndex start,
                                  const std::map<LeafPort, RouteTarget>& routes,
                                  bool defer_origin, const model::ModelCore* core) {
    CRV_ASSERT(leaf.size() > 0, "the operand of leaf {} has no state", path);
    CRV_ASSERT(order.size() == leaf.size(), "an order of {} of the {} states of leaf {}",
               order.size(), leaf.size(), path);
    // Every state a local id names is a state of the leaf, so the leaf's states are all the
    // named states there are.
    std::vector<std::uint64_t> number(leaf.size(), UINT64_MAX);
    for (std::size_t i = 0; i < order.size(); ++i)
        number[order[i]] = i;
    // Named states start as true, intermediate ones are appended as false; the list's size doubles
    // as the state count.
    std::vector<bool> flags(leaf.size(), true);

    std::unordered_map<std::uint32_t, lts::LabelId> rewritten; // by label id
    std::unordered_set<std::uint32_t> sent; // rewritten binding labels the leaf sends
    std::unordered_set<std::uint32_t> own;  // leaf labels of silent steps of its own
    // Each leaf label is rewritten once and remembered. Note the different keys: own holds leaf
    // label ids, because several leaf labels can become the same tau, while sent holds rewritten
    // ids.
    auto label_of = [&](lts::LabelId label) {
        auto [it, inserted] = rewritten.try_emplace(label.value);
        if (inserted) {
            const std::string_view text = lts::label_text(label);
            const std::optional<std::string> queued =
                core ? external_queue_label(path, text, routes, *core) : std::nullopt;
            if (queued && *queued == lts::text::tau)
                own.insert(label.value);
            const std::string out =
                rtc_operand_label(path, queued ? *queued : text, routes, defer_origin);
            it->second = lts::intern_label(out);
            if (core && out.starts_with("__b") && !text.starts_with("__") &&
                sent_on_provides(*core, text))
                sent.insert(it->second.value);
        }
        return it->second;
    };

    std::vector<OperandEdge> edges;
    std::vector<std::uint64_t> mid; // per local id of the expansion being read
    std::vector<FoldedEdge> drawn;
    for (const LeafStateIndex s : order) {
        const LeafExpansion e = leaf.expansion(s);
        // Local ids mean something only within one expansion, so the table is reset for each
        // state.
        mid.assign(e.local_states.size(), UINT64_MAX);
        auto id_of = [&](std::uint32_t local) -> std::uint64_t {
            CRV_ASSERT(local < e.local_states.size(), "local id {} of leaf {}", local, path);
            // Local id 0 is the expanded state itself.
            if (local == 0)
                return number[s];
            if (const LeafStateIndex named = e.local_states[local]; named != no_leaf_state)
                return number.at(named);
            // Numbered on first use, so an intermediate state seen only in dropped edges never
            // enters the operand.
            if (mid[local] == UINT64_MAX) {
                mid[local] = flags.size();
                flags.push_back(false);
            }
            return mid[local];
        };
        // As on the composer's own road, a verdict stays on the state it stops in.
        folded_edges(e, drawn);
        for (std::size_t k = 0; k < e.transitions.size(); ++k) {
            if (drawn[k] == FoldedEdge::Drop)
                continue;
            const LeafEdge& t = e.transitions[k];
            const std::uint64_t source = id_of(t.source);
            const std::uint64_t target = drawn[k] == FoldedEdge::Loop ? source : id_of(t.target);
            // Braced initialisers run left to right, so label_of has filled own for this label
            // before it is looked up. Swapping the two would miss a label's first edge.
            edges.push_back({source, label_of(t.label), target, own.contains(t.label.value)});
        }
    }

    // Both work on the edge list in place and run before the flags, so flags and merges are drawn
    // from the edges they leave.
    bypass_bound_modal(edges, flags.size());
    unbind_events_into_verdicts(edges, flags.size(), sent);

    // A silent step clears its source's flag unless it is the leaf's own. This has to come before
    // the merge, while sources are still original numbers.
    for (const OperandEdge& e : edges) {
        const std::string_view text = lts::label_text(e.label);
        if (text == lts::text::tau && !e.own)
            flags[e.source] = false;
    }

    // Equal modal events from one state lead to one state: groups by (source, label).
    std::vector<std::uint64_t> parent(flags.size());
    std::iota(parent.begin(), parent.end(), std::uint64_t{0});
    std::map<std::pair<std::uint64_t, std::string_view>, std::vector<std::uint64_t>> groups;
    for (const OperandEdge& e : edges)
        if (const std::string_view text = lts::label_text(e.label); ends_with_modal(text))
            groups[{e.source, text}].push_back(e.target);
    // Neighbouring targets are joined pairwise, which joins the whole group: targets 7 and 9 make
    // 9 the parent of 7, and edges at 7 move to 9. Groups use the sources as they were before any
    // join.
    for (const auto& [key, targets] : groups)
        for (std::size_t i = 0; i + 1 < targets.size(); ++i) {
            const std::uint64_t a = find_root(parent, targets[i]);
            const std::uint64_t b = find_root(parent, targets[i + 1]);
            if (a != b)
                parent[a] = b;
        }
    for (OperandEdge& e : edges) {
        e.source = find_root(parent, e.source);
        e.target = find_root(parent, e.target);
    }

    // Labels compare by text rather than id, so the edge order does not depend on the order in
    // which labels were interned.
    std::sort(edges.begin(), edges.end(), [](const OperandEdge& a, const OperandEdge& b) {
        if (a.source != b.source)
            return a.source < b.source;
        if (a.label != b.label) {
            const std::string_view x = lts::label_text(a.label), y = lts::label_text(b.label);
            if (x != y)
                return x < y;
        }
        return a.target < b.target;
    });
    // Merging can make edges equal. The own mark is left out of the comparison, as nothing reads
    // it after the flags.
    edges.erase(std::unique(edges.begin(), edges.end(),
                            [](const OperandEdge& a, const OperandEdge& b) {
                                return a.source == b.source && a.label == b.label &&
                                       a.target == b.target;
                            }),
                edges.end());

    RtcOperandLts out;
    for (const OperandEdge& e : edges)
        out.lts.transitions.push_back({e.source, e.target, e.label});
    // A start outside the leaf's states falls back to state 0, and either is mapped to its merged
    // root.
    out.lts.initial = find_root(parent, start < number.size() ? number[start] : 0);
    // Numbers are not closed up after merging: a state joined into another still counts but has no
    // edges.
    out.lts.num_states = flags.size();
    out.flags = std::move(flags);
    return out;
}

} // namespace corvane::compose::detail

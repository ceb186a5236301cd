#pragma once
// One leaf as an operand of the run-to-completion product: an explicit LTS with a stability flag
// per state (1 between run-to-completion steps, 0 inside one). The leaf's states come first,
// in the order `operand_state_order` gives; every point inside a step of a state becomes a state
// of its own, so that the product can interleave leaves and keep run-to-completion through the
// flags.
//
// The labels are prepared for the fold: an event of a port bound to another leaf becomes
// "__b{binding}.{event}" (the fold synchronises exactly those), an event of a port routed out of
// the leaves takes the outer port's name ("sut.{outer}.{event}" when it leads to a component
// without behaviour). Modal events of internally bound ports are bypassed, the targets of equal
// modal events from one state merged, and the transitions sorted and made unique.
#include "compose/flatten.h"
#include "compose/leaf_cache.h"
#include "lts/label_table.h"
#include "lts/lts.h"
#include "model/core.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::compose::detail {

// A modal event of a port bound to another leaf ("__b{binding}.optional" or ".inevitable"): the
// peer's own spontaneous event, not a step the leaf takes apart from it.
inline bool is_bound_modal(std::string_view text) {
    return text.starts_with("__b") && (text.ends_with(lts::text::inevitable_suffix) ||
                                       text.ends_with(lts::text::optional_suffix));
}

// Bypasses the modal events of internally bound ports in `edges` (each with `source`, `label`,
// `target`): each is replaced by the steps of its target, pass by pass, for at most `passes`
// passes (a cycle of them keeps the rest). Left alone, the modal step would be a silent step of
// its own into a state that waits for an event the peer may never send.
template <class Edges> void bypass_bound_modal(Edges& edges, std::size_t passes) {
    using Edge = typename Edges::value_type;
    if (std::none_of(edges.begin(), edges.end(),
                     [](const Edge& e) { return is_bound_modal(lts::label_text(e.label)); }))
        return;
    std::unordered_map<std::uint64_t, std::vector<std::pair<lts::LabelId, std::uint64_t>>> from;
    auto index = [&] {
        from.clear();
        for (const Edge& e : edges)
            from[e.source].emplace_back(e.label, e.target);
    };
    index();
    for (std::size_t pass = 0; pass < passes; ++pass) {
        bool met = false;
        Edges next;
        next.reserve(edges.size());
        for (const Edge& e : edges) {
            if (!is_bound_modal(lts::label_text(e.label))) {
                next.push_back(e);
                continue;
            }
            met = true;
            if (auto it = from.find(e.target); it != from.end())
                for (const auto& [label, target] : it->second) {
                    Edge step = e;
                    step.label = label;
                    step.target = target;
                    next.push_back(step);
                }
        }
        edges = std::move(next);
        if (!met)
            return;
        index();
    }
}

// A verdict that ends the path it stands on (the illegal ones return to a waiting caller).
bool is_final_verdict(std::string_view text);

// Whether a leaf of model `core` sends `label`, its own text of it, on one of its provides ports:
// an out event or a reply.
bool sent_on_provides(const model::ModelCore& core, std::string_view label);

// An event a leaf sends on a binding straight into a verdict that ends its path (an out event or
// a reply its interface forbids) needs no partner: whether the peer takes it or not, the path
// ends in the verdict. Synchronising it would leave a dead end where the leaf's verdict stands.
// Every edge of `edges` (of states below `states`) labelled with one of `sent` that leads into a
// state whose only moves are such verdicts' self-loops becomes "tau".
template <class Edges>
void unbind_events_into_verdicts(Edges& edges, std::size_t states,
                                 const std::unordered_set<std::uint32_t>& sent) {
    if (sent.empty())
        return;
    // 1: only final verdict self-loops leave the state; 2: anything else does.
    std::vector<std::uint8_t> sink(states, 0);
    for (const auto& e : edges) {
        const bool final_loop = e.source == e.target && is_final_verdict(lts::label_text(e.label));
        if (!final_loop)
            sink[e.source] = 2;
        else if (sink[e.source] == 0)
            sink[e.source] = 1;
    }
    for (auto& e : edges)
        if (sink[e.target] == 1 && e.source != e.target && sent.contains(e.label.value))
            e.label = lts::known_label::tau;
}

// Nothing goes on silently in a product after a verdict that stops the system
// (`stops_the_system`), as on the composer's own road, where the verdict ends the step: a state
// with a self-loop of one loses its "tau" steps (another leaf's moves, or the leaf's own step
// with a partner, such as a reply the caller whose queue overflowed would take), and the states
// no longer reached from the initial state go, the others numbered in their order; `flags`, one
// per state when given, follow. A visible step stays: a leaf's reply out of the leaves at its
// overflow is the default road's too.
void end_at_verdicts(lts::Lts& lts, std::vector<bool>* flags = nullptr);

// A label of leaf `leaf` (model `core`) on an external requires port, as the folds draw it: an
// event the port's queue takes in ("{port}.qout.{event}") is, where another leaf serves the port,
// the binding's event "{port}.{event}" that leaf sends, and elsewhere silent; the queue's later
// delivery of it to a port another leaf serves (the port's modal word, the event, its
// "<external>") is the leaf's own silent step, "tau". Nothing for every other label.
std::optional<std::string> external_queue_label(std::string_view leaf, std::string_view label,
                                                const std::map<LeafPort, RouteTarget>& routes,
                                                const model::ModelCore& core);

struct RtcOperandLts {
    lts::Lts lts;
    std::vector<bool> flags; // one per state
};

// The label of `label` of leaf `leaf` in its operand.
std::string rtc_operand_label(std::string_view leaf, std::string_view label,
                              const std::map<LeafPort, RouteTarget>& routes, bool defer_origin);

// The leaf's states ascending by their ports' interface states, then by the text of their
// variable slots, then by their packed words.
std::vector<LeafStateIndex> operand_state_order(const LeafLts& leaf, const model::ModelCore& core);

// The operand of leaf `leaf` (path `path`) starting in `start`, its states numbered in `order`
// (every state of `leaf` once). With the leaf's model, the events it sends on a binding that lead
// straight into a verdict ending its path are its own steps, without a partner.
RtcOperandLts rtc_product_operand(std::string_view path, const LeafLts& leaf,
                                  std::span<const LeafStateIndex> order, LeafStateIndex start,
                                  const std::map<LeafPort, RouteTarget>& routes,
                                  bool defer_origin, const model::ModelCore* core = nullptr);

} // namespace corvane::compose::detail

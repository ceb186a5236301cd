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
#include "lts/lts.h"
#include "model/core.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::compose::detail {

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

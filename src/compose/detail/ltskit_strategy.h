#pragma once
// The ltskit strategy: every leaf as an explicit LTS whose labels name the bindings instead of
// the leaf's ports, folded one leaf at a time in byte order of the leaf paths with the serial
// product, each intermediate product reduced modulo divergence-blind branching bisimulation.
// The two ends of a binding carry the same label "b{binding}.{event}", so they synchronise once
// the second end is folded in, and become "tau"; a label of that binding only one end writes is
// blocked from then on.
//
// The serial product knows no run-to-completion, so this road may show interleavings the
// default composer does not; it is a cross-check and a way out for products too large to search
// flat. It composes leaves only: passthrough ports and foreign calls are not part of it.
#include "compose/flatten.h"
#include "compose/leaf_cache.h"
#include "lts/lts.h"
#include "model/core.h"
#include "search/search.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::compose::detail {

using RouteMap = std::map<LeafPort, RouteTarget>;

// The label of `label` of leaf `leaf` in its explicit LTS: "tau" and "<handler-entry>" become
// "tau"; a label without "." stays; "{port}.{event}" becomes "{outer}.{event}" for a port routed
// out of the leaves, "b{binding}.{event}" for a port bound to another leaf ("tau" for its modal
// events), and "{leaf}.{port}.{event}" for a port without a route.
std::string map_leaf_label(std::string_view leaf, std::string_view label, const RouteMap& routes);

// The binding between leaves that label `label` of leaf `leaf` is an event of (its modal events
// aside, which are silent), if any.
std::optional<std::uint64_t> leaf_binding(std::string_view leaf, std::string_view label,
                                          const RouteMap& routes);

// Leaf i of `cache` as an explicit LTS: its explored states first, in the order they were
// explored (a state that compression merged away is there, without steps), then one fresh state
// per point inside a step, fresh for every expansion; labels mapped by `map_leaf_label`. With
// the leaf's model, an out event or a reply it sends on a binding straight into a verdict that
// ends its path (one its interface forbids) is "tau": its peer could never take it.
lts::Lts leaf_flat_lts(const LeafCache& cache, std::size_t i, const RouteMap& routes,
                       const model::ModelCore* core = nullptr);

// The system's LTS by the ltskit fold; nothing when there are no leaves. `cores`: the model of
// leaf i of `cache` at i, where known.
std::optional<search::SearchLts>
compose_ltskit(const LeafCache& cache, const RouteMap& routes,
               std::span<const model::ModelCore* const> cores = {});

} // namespace corvane::compose::detail

#pragma once
// A system trace rendered without the cascade: the replay of a system's one behavioural leaf,
// projected back onto the system's ports and instance paths (with the runs of outer ports bound
// straight to a component without behaviour between the leaf's runs), and the passthrough of a
// system without behavioural leaves against the interface automata of its outer provides ports.
#include "compose/flatten.h"
#include "compose/outer_interfaces.h"
#include "load/loader.h"
#include "model/context.h"
#include "replay/cascade/detail/helpers.h"
#include "replay/engine/engine.h"
#include "replay/projection.h"
#include "replay/records.h"
#include "replay/visible_state.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay::cascade::detail {

// The system form of one step line's label of the leaf `leaf`.
std::string reproject_label(std::string_view label, std::string_view leaf,
                            const NameMap& inner_to_outer);

// Bindings of (name, value) in order, values in their display text.
std::vector<StateVar> format_token_list(const model::ModelContext& ctx,
                                        std::span<const model::Binding> entries);

// Sorts by the lifeline order of each entry's path, unless the order is empty or some entry's
// path is no lifeline.
void sort_by_lifeline_order(std::vector<StateEntry>& entries, const LifelineOrder& order);

// A port variable shown inside the leaf's entry: "{leaf port}.{variable}" and its value.
using PortPair = std::pair<std::string, std::string>;
std::vector<PortPair> collect_port_pairs(const std::vector<StateEntry>& entries,
                                         const std::vector<DottedName>& outer_port_paths);
void insert_port_pairs(std::vector<StateEntry>& entries, std::string_view leaf,
                       const std::vector<PortPair>& pairs);

// The replay of `trace` on the one leaf of `flat` (which is consumed), rendered as the system's.
// `system` receives the leaf's last event label and pending deferred blocks, `rs` the leaf
// session's record of the last provides trigger.
engine::ReplayResult replay_single_leaf(engine::ReplaySession& rs, const load::LoadedModel& program,
                                        model::ModelContext& system, compose::FlatSystem flat,
                                        std::span<const std::string> trace);

// The outer provides ports of `system` whose bindings do not reach a leaf (`reaches_leaf`
// says which do): bound straight to a component without behaviour, they run their interfaces.
std::vector<compose::OuterInterface>
far_port_interfaces(const model::ModelContext& system,
                    const std::function<bool(const std::string&)>& reaches_leaf);

// `trace` replayed by the leaves (`replay_leaves`, given the trail without the labels of the
// ports of `far_ifaces`), with those ports' runs put back between the leaves' runs where the
// trail holds them; every state line shows both. A far label inside a leaves' run, or a leaf
// label inside a far run, is refused; a verdict of a far interface ends the replay. The leaves'
// replay tells whether its trail ended inside a run (`open_at_end`).
using LeavesReplay =
    std::function<engine::ReplayResult(std::span<const std::string> leaf_trace, bool& open_at_end)>;
engine::ReplayResult replay_beside_far_ports(const model::ModelContext& system,
                                             std::span<const compose::OuterInterface> far_ifaces,
                                             std::span<const std::string> trace,
                                             const LeavesReplay& replay_leaves);

// A system without behavioural leaves: every trace event passed through an outer provides port
// to the component behind it, the port's automaton tracking calls and replies.
engine::ReplayResult reproject_foreign_passthrough(const model::ModelContext& system,
                                                   std::span<const std::string> trace);

} // namespace corvane::replay::cascade::detail

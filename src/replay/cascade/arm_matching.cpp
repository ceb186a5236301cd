/*
 * Relates a leaf's own labels, written as port, dot, event, to the labels of the surrounding
 * trace. `trace_side_label` does the translation through the port map; the edge filter and the
 * look-ahead build on it, while `trace_distance` looks up the map itself. When the look-ahead
 * finds several distinct labels, `open_outcome` packs the walk so far with them as open choices.
 */
#include "replay/cascade/detail/arm_matching.h"

#include "lib/failure.h"
#include "lts/label_table.h"
#include "replay/walk/walk_records.h"

#include <algorithm>

namespace corvane::replay::cascade::detail {

// Only the part before the first dot is replaced: with `p` mapped to `leaf.q`, `p.go` becomes
// `leaf.q.go`. A label without a dot or with an unmapped port has no trace side.
std::optional<std::string> trace_side_label(const PortMap& port_map, std::string_view label) {
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto it = port_map.find(std::string(label.substr(0, dot)));
    if (it == port_map.end())
        return std::nullopt;
    std::string out = it->second;
    out += label.substr(dot);
    return out;
}

TraceDistance trace_distance(const DistanceContext& context, std::string_view label) {
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos)
        return no_distance;
    const std::string_view port = label.substr(0, dot);
    const std::string_view event = label.substr(dot + 1);
    // A pending event of the same name comes first, whatever the port.
    if (context.pending_event && *context.pending_event == event)
        return 0;
    if (!context.port_map.empty()) {
        if (const auto it = context.port_map.find(std::string(port)); it != context.port_map.end()) {
            // A mapped port is measured in the leaf's own trace only, found or not.
            const std::string wanted = it->second + "." + std::string(event);
            // The distance is the index of the first match: with `p` mapped to `b` and `a.x`,
            // `b.y` remaining, `p.y` gives 1.
            const auto hit = std::find(context.remaining.begin(), context.remaining.end(), wanted);
            return hit == context.remaining.end()
                       ? no_distance
                       : static_cast<TraceDistance>(hit - context.remaining.begin());
        }
    }
    // For an unmapped port only the event name is compared, with what follows the hop's last dot.
    for (std::size_t i = 0; i < context.next_hops.size(); ++i) {
        const std::string_view hop = context.next_hops[i];
        const std::size_t last = hop.rfind('.');
        if (last != std::string_view::npos && hop.substr(last + 1) == event)
            return i;
    }
    return no_distance;
}

std::vector<std::uint32_t> edges_matching_trace_label(const walk::EdgeIndex& edges,
                                                      std::span<const std::uint32_t> candidates,
                                                      const PortMap& port_map,
                                                      std::string_view trace_label) {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t e : candidates) {
        const std::optional<std::string> side = trace_side_label(port_map, edges.text(e));
        if (side && *side == trace_label)
            out.push_back(e);
    }
    return out;
}

std::optional<LeafRtcOutcome> lookahead_choice(const LookaheadContext& context) {
    std::vector<std::string> labels;
    for (const std::uint32_t e : context.candidates) {
        const std::string_view label = context.edges.text(e);
        const std::size_t dot = label.find('.');
        CRV_ASSERT(dot != std::string_view::npos, "look-ahead candidate without a port: {}",
                   label);
        std::optional<std::string> side = trace_side_label(context.port_map, label);
        CRV_ASSERT(side.has_value(), "no entry found for key: {}", label.substr(0, dot));
        // Labels are kept once, in candidate order, so two edges with the same trace label offer
        // no choice between them.
        if (std::find(labels.begin(), labels.end(), *side) == labels.end())
            labels.push_back(std::move(*side));
    }
    if (labels.size() < 2)
        return std::nullopt;
    return open_outcome(
        context.walk,
        walk::node_snapshot(context.lts, context.state_overrides, context.node, context.walk.state),
        std::move(labels));
}

// Copies from the walk, which stays usable; the state comes from the caller and not from
// `walk.state`.
LeafRtcOutcome open_outcome(const LeafRtcWalk& walk, model::StateRecord state,
                            std::vector<std::string> labels) {
    LeafRtcOutcome out;
    out.chain = walk.chain;
    out.positions = walk.positions;
    out.state = std::move(state);
    out.choices = walk.choices;
    out.open_choices = std::move(labels);
    out.modal_start = walk.modal_start;
    out.queue_activity = walk.queue_activity;
    return out;
}

} // namespace corvane::replay::cascade::detail

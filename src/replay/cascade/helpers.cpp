#include "replay/cascade/helpers.h"

#include "lib/failure.h"
#include "model/core.h"
#include "model/state.h"
#include "model/value.h"
#include "replay/cascade/leaf_checks.h"
#include "replay/labels.h"
#include "replay/verdict_locations.h"

#include <fmt/format.h>

namespace corvane::replay::cascade {

std::vector<std::string>
queue_full_lines(const std::vector<std::string>& leaves,
                 const std::map<std::string, model::ModelContext>& leaf_models) {
    std::vector<std::string> lines;
    for (const std::string& leaf : leaves) {
        auto ctx = leaf_models.find(leaf);
        if (ctx == leaf_models.end())
            continue;
        if (auto found = find_modal_handler_loc(ctx->second.model().ports))
            lines.push_back(fmt::format("{}: error: queue-full in component {}",
                                        model::location_text(found->first), found->second));
    }
    return lines;
}

std::vector<model::DeferredBlock>
matching_pending_entries(const std::vector<std::string>& leaves,
                         const std::map<std::string, model::StateRecord>& first,
                         const std::map<std::string, model::StateRecord>& second,
                         const std::map<std::string, model::ModelContext>& leaf_models) {
    std::vector<model::DeferredBlock> kept;
    for (const std::string& leaf : leaves) {
        const model::StateRecord* status = nullptr;
        if (auto it = first.find(leaf); it != first.end())
            status = &it->second;
        else if (auto it2 = second.find(leaf); it2 != second.end())
            status = &it2->second;
        auto ctx = leaf_models.find(leaf);
        if (!status || ctx == leaf_models.end())
            continue;
        const model::DecodedState decoded =
            model::decode_state(ctx->second.model(), status->view());
        for (const model::DeferredBlock& block : decoded.defer_queue)
            if (deferred_block_still_matches(block, decoded.slot_values))
                kept.push_back(block);
    }
    return kept;
}

LifelineOrder index_ports_by_name(const std::vector<Lifeline>& lifelines, std::size_t start) {
    LifelineOrder order;
    for (std::size_t i = 0; i < lifelines.size(); ++i) {
        const Lifeline& line = lifelines[i];
        const int side = line.role == LifelineRole::Provides   ? 0
                         : line.role == LifelineRole::Requires ? 2
                                                               : 1;
        order[frontend::joined_segments(line.path)] = {side, i + start};
    }
    return order;
}

std::optional<RouteKey> find_external_route(const RouteMap& routes, std::string_view outer_port) {
    for (const auto& [key, route] : routes)
        if (const Route::External* ext = route.external(); ext && ext->outer_port == outer_port)
            return key;
    return std::nullopt;
}

std::vector<PendingRequiresStep>
pending_requires_out_steps(const std::map<std::string, LeafWalk>& walks,
                           const std::map<std::string, model::ModelContext>& leaf_models) {
    std::vector<PendingRequiresStep> out;
    for (const auto& [leaf, walk] : walks) {
        if (walk.pos >= walk.hops.size())
            continue;
        const std::string& label = walk.hops[walk.pos].label;
        const auto dot = label.find('.');
        if (dot == std::string::npos)
            continue;
        auto ctx = leaf_models.find(leaf);
        if (ctx == leaf_models.end())
            lib::internal_error("no entry found for key");
        // A reply coming back on a requires port.
        if (label_is_requires_return(ctx->second, label))
            out.push_back({leaf, label.substr(0, dot), label.substr(dot + 1)});
    }
    return out;
}

std::optional<SutPrefixedRoute> find_sut_prefixed(const RouteMap& routes, std::string_view name) {
    for (const auto& [key, route] : routes) {
        const Route::External* ext = route.external();
        if (!ext)
            continue;
        const std::string& o = ext->outer_port;
        if (o.size() >= 4 && o.starts_with("sut.") && name.size() > o.size() &&
            name.starts_with(o) && name[o.size()] == '.')
            return SutPrefixedRoute{key, o.size()};
    }
    return std::nullopt;
}

} // namespace corvane::replay::cascade

#include "compose/detail/ltskit_strategy.h"

#include "compose/detail/label_sets.h"
#include "compose/detail/rtc_operand.h"
#include "lib/failure.h"
#include "lts/label_lists.h"
#include "ltskit/product.h"
#include "ltskit/quotient.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::compose::detail {

namespace {

constexpr std::uint32_t no_flat_state = 0xffffffffu;

LabelSet label_texts(const lts::Lts& lts) {
    LabelSet out;
    for (const lts::Transition& t : lts.transitions)
        out.emplace(lts::label_text(t.label));
    return out;
}

} // namespace

std::optional<std::uint64_t> leaf_binding(std::string_view leaf, std::string_view label,
                                          const RouteMap& routes) {
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos || label == lts::text::handler_entry)
        return std::nullopt;
    const std::string_view event = label.substr(dot + 1);
    if (lts::is_modal_event(event) ||
        lts::label_class(lts::intern_label(label)) == lts::LabelClass::Flush)
        return std::nullopt;
    const auto route = routes.find(LeafPort{std::string(leaf), std::string(label.substr(0, dot))});
    if (route == routes.end() || !route->second.leaf())
        return std::nullopt;
    return route->second.leaf()->binding_idx;
}

std::string map_leaf_label(std::string_view leaf, std::string_view label, const RouteMap& routes) {
    if (label == lts::text::tau || label == lts::text::handler_entry)
        return std::string(lts::text::tau);
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos)
        return std::string(label);
    const std::string_view port = label.substr(0, dot);
    const std::string_view event = label.substr(dot + 1);
    const auto route = routes.find(LeafPort{std::string(leaf), std::string(port)});
    if (route == routes.end())
        return fmt::format("{}.{}", leaf, label);
    if (const RouteTarget::External* out = route->second.external())
        return fmt::format("{}.{}", out->outer_port, event);
    // The flush of a port bound to another leaf is the leaf's own silent step, as on the
    // composer's own road: as a binding label no partner takes, it would stop the leaf there.
    if (!leaf_binding(leaf, label, routes))
        return std::string(lts::text::tau);
    return fmt::format("b{}.{}", route->second.leaf()->binding_idx, event);
}

lts::Lts leaf_flat_lts(const LeafCache& cache, std::size_t i, const RouteMap& routes,
                       const model::ModelCore* core) {
    const std::string& name = cache.leaf_paths[i];
    const LeafLts& map = cache.leaves[i];
    const model::StateTable& listed = cache.leaf_states(i);
    CRV_ASSERT(listed.size() > 0, "leaf {} lists no state", name);
    const auto count = static_cast<std::uint32_t>(listed.size());

    // Where each state of the (possibly compressed) map stands in the list of explored states.
    std::vector<std::uint32_t> position(map.size(), no_flat_state);
    for (LeafStateIndex s = 0; s < map.size(); ++s)
        if (const std::optional<std::uint32_t> p = listed.find(map.state(s)))
            position[s] = *p;

    std::unordered_map<std::uint32_t, lts::LabelId> mapped; // by label id
    std::unordered_set<std::uint32_t> sent; // binding labels the leaf sends on a provides port
    auto label_of = [&](lts::LabelId label) {
        auto [it, inserted] = mapped.try_emplace(label.value);
        if (inserted) {
            const std::optional<std::string> queued =
                core ? external_queue_label(name, lts::label_text(label), routes, *core)
                     : std::nullopt;
            const std::string_view text = queued ? *queued : lts::label_text(label);
            it->second = lts::intern_label(map_leaf_label(name, text, routes));
            // A modal event of a port bound to another leaf is the peer's, not a step of the
            // leaf's own: marked here, it is bypassed below.
            if (const std::size_t dot = text.find('.');
                dot != std::string_view::npos && lts::is_modal_event(text.substr(dot + 1)))
                if (const auto route = routes.find(LeafPort{name, std::string(text.substr(0, dot))});
                    route != routes.end() && route->second.leaf())
                    it->second = lts::intern_label(fmt::format(
                        "__b{}.{}", route->second.leaf()->binding_idx, text.substr(dot + 1)));
            if (core && leaf_binding(name, text, routes) && sent_on_provides(*core, text))
                sent.insert(it->second.value);
        }
        return it->second;
    };

    lts::Lts out;
    std::uint64_t counter = count;
    std::vector<std::uint64_t> fresh;
    std::vector<FoldedEdge> drawn;
    for (std::uint32_t p = 0; p < count; ++p) {
        const std::optional<std::uint32_t> s = map.find(listed.get(p));
        if (!s)
            continue;
        const LeafExpansion e = map.expansion(*s);
        fresh.assign(e.local_states.size(), UINT64_MAX);
        auto resolve = [&](std::uint32_t local) -> std::uint64_t {
            CRV_ASSERT(local < e.local_states.size(), "local id {} of leaf {}", local, name);
            if (const LeafStateIndex named = e.local_states[local];
                named != no_leaf_state && position[named] != no_flat_state)
                return position[named];
            if (fresh[local] == UINT64_MAX)
                fresh[local] = counter++;
            return fresh[local];
        };
        // A verdict stays on the state the leaf stops in, as every verdict of a composed
        // system does.
        folded_edges(e, drawn);
        for (std::size_t k = 0; k < e.transitions.size(); ++k) {
            if (drawn[k] == FoldedEdge::Drop)
                continue;
            const LeafEdge& t = e.transitions[k];
            const std::uint64_t source = resolve(t.source);
            const std::uint64_t target = drawn[k] == FoldedEdge::Loop ? source : resolve(t.target);
            out.transitions.push_back({source, target, label_of(t.label)});
        }
    }
    bypass_bound_modal(out.transitions, counter);
    unbind_events_into_verdicts(out.transitions, counter, sent);
    out.initial = 0;
    out.num_states = counter;
    return out;
}

std::optional<search::SearchLts> compose_ltskit(const LeafCache& cache, const RouteMap& routes,
                                                std::span<const model::ModelCore* const> cores) {
    std::vector<std::size_t> order(cache.leaf_paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return cache.leaf_paths[a] < cache.leaf_paths[b];
    });
    // The leaves at the ends of each binding between leaves (a junction binding has more than
    // two), and, per leaf, the labels it writes for its bindings' events.
    std::map<std::uint64_t, std::set<std::string>> ends;
    for (const auto& [key, target] : routes)
        if (const RouteTarget::Leaf* to = target.leaf()) {
            ends[to->binding_idx].insert(key.first);
            ends[to->binding_idx].insert(to->inst);
        }
    std::set<std::string> folded;
    std::map<std::uint64_t, std::set<std::string>> binding_labels; // of the leaves folded so far
    std::optional<lts::Lts> acc;
    for (const std::size_t i : order) {
        const model::ModelCore* core = i < cores.size() ? cores[i] : nullptr;
        lts::Lts leaf = leaf_flat_lts(cache, i, routes, core);
        const std::string& path = cache.leaf_paths[i];
        folded.insert(path);
        for (const LeafEdge& e : cache.leaves[i].edges) {
            const std::optional<std::string> queued =
                core ? external_queue_label(path, lts::label_text(e.label), routes, *core)
                     : std::nullopt;
            const std::string_view text = queued ? *queued : lts::label_text(e.label);
            if (const auto b = leaf_binding(path, text, routes))
                binding_labels[*b].insert(map_leaf_label(path, text, routes));
        }
        if (!acc) {
            acc = std::move(leaf);
            continue;
        }
        std::vector<ltskit::SyncPair> pairs;
        LabelSet paired;
        for (const LabelPair& p : bound_sync_pairs(label_texts(*acc), label_texts(leaf))) {
            pairs.push_back({lts::intern_label(p.left), lts::intern_label(p.right)});
            paired.insert(p.left);
        }
        // Once every end of a binding is in, its labels synchronise or are blocked: a label only
        // one side writes (a reply the callee never gives) is paired with nothing and so never
        // happens, instead of staying visible as a step the system cannot make.
        for (const auto& [binding, labels] : binding_labels) {
            const auto e = ends.find(binding);
            if (e == ends.end() || !std::includes(folded.begin(), folded.end(), e->second.begin(),
                                                  e->second.end()))
                continue;
            for (const std::string& label : labels)
                if (paired.insert(label).second) {
                    const lts::LabelId id = lts::intern_label(label);
                    pairs.push_back({id, id});
                }
        }
        lts::Lts product = ltskit::serial_product(*acc, leaf, pairs);
        end_at_verdicts(product);
        acc = ltskit::quotient_single_block(product);
    }
    if (!acc)
        return std::nullopt;
    search::SearchLts out;
    static_cast<lts::Lts&>(out) = std::move(*acc);
    return out;
}

} // namespace corvane::compose::detail

/*
 * Turns the outer provides ports of a system into one graph. For each such port, a binding of the
 * system gives the instance port behind it and an index table gives its model entry, whose
 * interface automaton is relabelled under the port's name. The first port that fails a lookup ends
 * the collection with a reason, so a caller gets every port or none. The collected graphs are then
 * folded, left to right, into a single LTS.
 */
#include "compose/outer_interfaces.h"

#include "ltskit/product.h"
#include "model/core.h"

#include <optional>
#include <utility>

namespace corvane::compose {

namespace {

// The instance port that a binding of the system itself joins to outer port `port` (through a
// nested system, the binding names the instance inside it: "room.shade.s").
std::optional<model::PathId> far_end(const model::ModelCore& core, const std::string& port) {
    const model::PathTable& paths = core.paths;
    for (const model::PortBinding& b : core.bindings) {
        if (b.scope != model::PathTable::empty)
            continue;
        // A binding may name the outer port on either side, so both orientations are tried. The
        // far side needs two or more segments: with "room.shade.s" the parent is "room.shade" and
        // the last segment "s".
        for (const auto& [mine, other] : {std::pair{b.left, b.right}, std::pair{b.right, b.left}})
            if (paths.size(mine) == 1 && paths.last(mine) == port && paths.size(other) >= 2)
                return other;
    }
    return std::nullopt;
}

} // namespace

std::variant<std::vector<OuterInterface>, std::string>
outer_interfaces(const model::ModelContext& system) {
    const model::ModelCore& core = system.model();
    std::vector<OuterInterface> out;
    for (const frontend::syntax::Port& decl : core.model_decl.ports) {
        if (decl.direction != frontend::syntax::PortDirection::Provides)
            continue;
        const std::optional<model::PathId> far = far_end(core, decl.name);
        if (!far)
            return std::string("no outer binding");
        std::optional<model::PortIndex> index;
        // The outer index takes precedence; the general one is consulted when it is empty or lacks
        // the name.
        for (const auto* map : {&core.outer_port_index, &core.port_index}) {
            if (map->empty())
                continue;
            if (auto it = map->find(decl.name); it != map->end()) {
                index = it->second;
                break;
            }
        }
        if (!index)
            return std::string("unknown outer port");
        const model::ModelPort& port = core.ports.at(*index);
        if (!port.automaton)
            return std::string("no iface LTS");
        out.push_back({decl.name, std::string(core.paths.text(core.paths.parent(*far))),
                       std::string(core.paths.last(*far)), *index, port.automaton,
                       model::interface_transition_labels(*port.automaton, *core.pool, port.events,
                                                          decl.name)});
    }
    if (out.empty())
        return std::string("no outer provides");
    return out;
}

search::SearchLts interleave_outer_interfaces(std::span<const OuterInterface> ports) {
    // From the one idle state of no port at all, so that one port is numbered as several are.
    ltskit::FlaggedLts acc;
    acc.lts.num_states = 1;
    acc.flags = {true};
    search::SearchLts out;
    for (const OuterInterface& p : ports) {
        // State numbers become a flag per state: three states with end states 0 and 2 give true,
        // false, true.
        std::vector<bool> idle(p.graph.num_states, false);
        for (std::uint64_t s : p.graph.end_states)
            idle.at(s) = true;
        // The flags returned mark the idle states of the ports folded so far, and the next round
        // needs them.
        acc = ltskit::rtc_product(acc.lts, acc.flags, p.graph, idle, {});
        out.reached_statements.insert(p.graph.reached_statements.begin(),
                                      p.graph.reached_statements.end());
    }
    static_cast<lts::Lts&>(out) = std::move(acc.lts);
    for (std::uint64_t s = 0; s < acc.flags.size(); ++s)
        if (acc.flags[s])
            out.end_states.insert(s);
    return out;
}

} // namespace corvane::compose

/*
 * Runs the chain from a model file to text: load, select, flatten, build the leaf cache, describe.
 * A refusal in any of the first three steps ends the chain and is returned as the error, while a
 * failed cache only changes the text. The describing half just reads its arguments, so it also
 * works on a system flattened elsewhere.
 */
#include "compose/dump.h"

#include "lib/overloaded.h"

#include <fmt/format.h>

namespace corvane::compose {

std::string describe_flat_system(const FlatSystem& flat, const LeafCache* cache) {
    std::string out;
    if (!cache)
        out += "leaf cache: none\n";
    else
        for (std::size_t i = 0; i < cache->leaf_paths.size(); ++i)
            out += fmt::format("leaf {} states={}\n", cache->leaf_paths[i],
                               cache->leaf_states(i).size());
    for (const auto& [port, leaf] : flat.outer_ports)
        out += fmt::format("outer {} -> {}.{}\n", port, leaf.first, leaf.second);
    for (const auto& [from, target] : flat.routes) {
        out += fmt::format("route {}.{} -> ", from.first, from.second);
        std::visit(lib::overloaded{
                       [&](const RouteTarget::Leaf& l) {
                           out += fmt::format("leaf {}.{} #{}\n", l.inst, l.inner_port,
                                              l.binding_idx);
                       },
                       [&](const RouteTarget::External& e) {
                           // A foreign target's name is itself "instance.port". A requires port
                           // bound to nothing carries its own leaf and port there with binding 0,
                           // so "#0" need not mean the first binding.
                           out += fmt::format("{} {} #{}\n", e.is_foreign ? "foreign" : "outer",
                                              e.outer_port, e.binding_idx);
                       },
                   },
                   target.to);
    }
    for (const UnreachedOuterBinding& u : flat.unreached_outer_bindings)
        out += fmt::format("unreached {} -> {}.{} #{}\n", u.outer_port, u.instance, u.port,
                           u.binding_idx);
    for (const PassthroughPort& port : flat.passthrough_ports)
        for (std::size_t s = 0; s < port.states.size(); ++s)
            for (const PassthroughStep& step : port.states[s]) {
                // Written once per step: a state without steps leaves no line, and the star
                // repeats on every step of the initial state.
                out +=
                    fmt::format("passthrough {} {}{}:", port.port, s, s == port.initial ? "*" : "");
                out += fmt::format(" {}", fmt::join(step.labels, " "));
                out += step.verdict ? std::string("\n") : fmt::format(" -> {}\n", step.target);
            }
    for (const ForeignCall& call : flat.foreign_calls)
        out += fmt::format("foreign-call {}.{} {}: {}\n", call.leaf, call.port, call.event,
                           fmt::join(call.labels, " "));
    return out;
}

lib::Result<std::string> dump_model(const load::LoadOptions& load, const std::string& model_name,
                                    const model::BuildOptions& build) {
    lib::Result<load::LoadedModel> loaded = load::load_model(load);
    if (!loaded)
        return loaded.error();
    model::BuildResult selected = model::select_model(*loaded, model_name, load.model_path, {});
    if (!selected)
        return selected.error();
    // The flat system keeps pointers to `*selected` and `loaded->file`, so both must outlive it.
    lib::Result<std::optional<FlatSystem>> flat = flatten_system(*selected, loaded->file, build);
    if (!flat)
        return flat.error();
    // The outer result carries a refusal; an empty optional inside it is a success, for a model
    // that is no system.
    if (!*flat)
        return std::string("flat system: none\n");
    lib::Result<LeafCache> cache = build_leaf_cache(**flat, LeafCacheOptions{});
    return describe_flat_system(**flat, cache ? &*cache : nullptr);
}

} // namespace corvane::compose

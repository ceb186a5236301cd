/*
 * Replays a system trail through the leaf components of the flattened system.
 * cascade_system_leaves first tries to continue from a kept point, then flattens the system and
 * picks a path by the number of leaves; with several, prepare_leaf_maps builds the contexts, start
 * states and routes that cascade_main runs on. Where deferred events may be handled in any order,
 * enumerate_defer_orders repeats the run with other choices until one gives a trace. Maps are
 * handed over to a single run or copied for each of several, so what a run may change depends on
 * that mode.
 */
#include "replay/cascade/system_leaves.h"

#include "lib/debug_text.h"
#include "lib/stderr_sink.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/cascade/detail/driver.h"
#include "replay/cascade/detail/helpers.h"
#include "replay/cascade/detail/reproject.h"

#include <fmt/format.h>

#include <optional>

namespace corvane::replay::cascade {

namespace {

// A missing route reads None, and one to port p of leaf a reads Some(Leaf { inst: "a", inner_port:
// "p" }); the doubled braces are how fmt writes a single one.
std::string route_debug(const compose::RouteTarget* route) {
    if (!route)
        return "None";
    if (const auto* leaf = route->leaf())
        return fmt::format("Some(Leaf {{ inst: {}, inner_port: {} }})", lib::debug_quoted(leaf->inst),
                           lib::debug_quoted(leaf->inner_port));
    const auto& ext = *route->external();
    return fmt::format("Some(External {{ outer_port: {}, binding_idx: {}, is_foreign: {} }})",
                       lib::debug_quoted(ext.outer_port), ext.binding_idx, ext.is_foreign);
}

std::string providers_debug(const std::vector<detail::OpenProvidesPort>& providers) {
    std::string out = "[";
    for (std::size_t i = 0; i < providers.size(); ++i) {
        if (i)
            out += ", ";
        out += fmt::format("({}, {}, {})", lib::debug_quoted(providers[i].leaf),
                           lib::debug_quoted(providers[i].port),
                           lib::debug_quoted(providers[i].interface_name));
    }
    return out + "]";
}

// Does nothing without an output. The text is gathered first and written in one call, and since
// the caller comes here once per foreign route, the list of ports is repeated for each.
void write_inj_debug(std::FILE* out, const compose::FlatSystem& flat, const RouteKey& key,
                     const std::optional<std::string>& injected,
                     const std::vector<detail::OpenProvidesPort>& providers) {
    if (!out)
        return;
    std::string text;
    for (const auto& [leaf, context] : flat.leaves)
        for (const frontend::syntax::Port& port : context.context.model().model_decl.ports)
            text += fmt::format("inj-dbg: leaf={} port={} dir={} routed={}\n", leaf, port.name,
                                port.direction == frontend::syntax::PortDirection::Provides
                                    ? "Provides"
                                    : "Requires",
                                route_debug(flat.route(leaf, port.name)));
    text += fmt::format("inj-dbg: key=({}, {}) inj_iface={} providers={}\n",
                        lib::debug_quoted(key.first), lib::debug_quoted(key.second),
                        injected ? fmt::format("Some({})", lib::debug_quoted(*injected)) : "None",
                        providers_debug(providers));
    lib::write_stderr(out, text);
}

// Grows the list but does not shorten it. A width of 0 marks a position that
// advance_choice_odometer cannot advance.
void extend_with_zeros(std::vector<std::uint64_t>& list, std::uint64_t size) {
    if (list.size() < size)
        list.resize(size, 0);
}

} // namespace

// Builds what a run needs from the flattened system. Routes to a leaf or a plain outer port are
// carried over as they are; a foreign one becomes "sut." plus its port name, unless the port is
// injected and a provider of the same interface is found.
std::variant<LeafMaps, RenderFailure> prepare_leaf_maps(const model::ModelContext& system,
                                                        const compose::FlatSystem& flat,
                                                        bool inj_debug, std::FILE* debug_out) {
    LeafMaps maps;
    for (const auto& [path, leaf] : flat.leaves) {
        // The flattened context is left as it is; the copy takes over the system's modes, so that
        // the leaves replay under the same switches as the system.
        model::ModelContext copy = leaf.context;
        copy.extend_mode = system.extend_mode;
        copy.flush_mode = system.flush_mode;
        copy.repl_mode = system.repl_mode;
        copy.defer_any_order = system.defer_any_order;
        copy.extension_hops = system.extension_hops;
        // The snapshot has to come before the next line, which moves the copy away, and after the
        // modes above are set.
        maps.leaf_states.emplace(path, model::snapshot_model_state(copy));
        maps.leaf_contexts.emplace(path, std::move(copy));
    }

    const std::vector<detail::OpenProvidesPort> injection_providers =
        detail::unbound_provides_ports(flat);
    const std::vector<detail::InstanceProvidesPort> outer_providers =
        detail::instance_provides_port_names(system);

    for (const auto& [key, target] : flat.routes) {
        if (const auto* leaf = target.leaf()) {
            maps.routes.emplace(key, Route{Route::Leaf{leaf->inst, leaf->inner_port}});
            continue;
        }
        const auto& ext = *target.external();
        if (!ext.is_foreign) {
            maps.routes.emplace(key, Route{Route::External{ext.outer_port}});
            continue;
        }
        // Stays empty when the port is not injected, and the route then keeps its foreign name.
        std::optional<std::string> injected;
        if (auto ctx = maps.leaf_contexts.find(key.first); ctx != maps.leaf_contexts.end())
            for (const frontend::syntax::Port& port : ctx->second.model().model_decl.ports)
                if (port.name == key.second) {
                    if (port.injected)
                        injected = fmt::format("{}", fmt::join(port.interface.segments, "."));
                    break;
                }
        if (inj_debug)
            write_inj_debug(debug_out, flat, key, injected, injection_providers);
        // The fallback, kept when the port is not injected or no provider matches. The "sut."
        // prefix makes the name equal to a joined lifeline path, which is how a snapshot finds
        // this route.
        Route route{Route::External{"sut." + ext.outer_port}};
        if (injected) {
            // Providers among the leaves go before the system's own instances, and within each
            // list the first with the interface wins.
            auto provider = std::find_if(
                injection_providers.begin(), injection_providers.end(),
                [&](const detail::OpenProvidesPort& p) { return p.interface_name == *injected; });
            if (provider != injection_providers.end()) {
                route = Route{Route::Leaf{provider->leaf, provider->port}};
            } else {
                auto outer = std::find_if(outer_providers.begin(), outer_providers.end(),
                                          [&](const detail::InstanceProvidesPort& p) {
                                              return p.interface_name == *injected;
                                          });
                if (outer != outer_providers.end())
                    route = Route{Route::External{"sut." + outer->name}};
            }
        }
        maps.routes.emplace(key, std::move(route));
    }

    // An injected provides port answers the first port routed to it.
    for (const detail::CrossLeafRoute& cross : detail::cross_leaf_routes(maps.routes)) {
        auto it = maps.routes.find(RouteKey{cross.inst, cross.inner_port});
        if (it == maps.routes.end())
            continue;
        // Once a target has been replaced it is a leaf and no longer the external "*", so a second
        // route to the same port leaves it alone. This is what makes the first one win.
        if (const Route::External* ext = it->second.external(); ext && ext->outer_port == "*")
            it->second = Route{Route::Leaf{cross.leaf, cross.port}};
    }
    maps.outer_ports = flat.outer_ports;
    return maps;
}

// Moves to the next combination, last position first, and drops everything behind the one it
// raised, because a different choice may lead to different ones later. With choices 0, 1 and
// widths 2, 2 the last is used up, so the result is the single choice 1. False means that no
// position has a choice left.
bool advance_choice_odometer(std::vector<std::uint64_t>& choices,
                             const std::vector<std::uint64_t>& widths) {
    for (std::size_t i = choices.size(); i-- > 0;) {
        // A position without a known width counts as 0 and is passed over, as is a width of 1.
        const std::uint64_t width = i < widths.size() ? widths[i] : 0;
        if (width > choices[i] + 1) {
            ++choices[i];
            choices.resize(i + 1);
            return true;
        }
    }
    return false;
}

RenderFailure defer_order_rewrite(const RenderFailure& failure) {
    return render_failure_from_string(fmt::format(
        "defer-order-artifact: trace discharges cross-leaf defers out of global FIFO order "
        "(global FIFO dropped as too expensive); underlying: {}",
        failure.message));
}

// Walks the tree of choices depth first and returns the first trace. When no order gives one, the
// failure reported is that of the first run, and it is reworded only if that first run was
// ambiguous; the ambiguity of later runs is not used.
engine::ReplayResult
enumerate_defer_orders(const std::function<engine::ReplayResult(ChoiceRun&, bool&)>& run) {
    ChoiceRun first_run;
    bool first_ambiguous = false;
    engine::ReplayResult first = run(first_run, first_ambiguous);
    if (std::holds_alternative<RenderedTrace>(first))
        return first;
    // The first run got no choices, so the ones it met are entered as 0, one for each that it
    // counted.
    std::vector<std::uint64_t> choices(first_run.count, 0);
    std::vector<std::uint64_t> widths = first_run.widths;
    extend_with_zeros(widths, first_run.count);
    // Counting starts at 1 because the first run is already done, so the limit covers it too.
    for (std::uint64_t retry = 1; retry < kMaxDeferOrderRuns; ++retry) {
        if (!advance_choice_odometer(choices, widths))
            break;
        // The run is given the choices to repeat, while its count and widths start empty and are
        // filled in as it goes.
        ChoiceRun next{choices, 0, {}};
        bool ambiguous = false;
        engine::ReplayResult result = run(next, ambiguous);
        if (std::holds_alternative<RenderedTrace>(result))
            return result;
        // Widths are taken from the run just made, since a changed choice can alter how many
        // alternatives later positions have. The choices are then filled up with zeros to the same
        // count, so the next advance starts from the deepest position.
        widths = std::move(next.widths);
        extend_with_zeros(widths, next.count);
        extend_with_zeros(choices, next.count);
    }
    const RenderFailure& failure = std::get<RenderFailure>(first);
    if (first_ambiguous)
        return defer_order_rewrite(failure);
    return first;
}

namespace {

// `trace` replayed through the leaves of `maps` (consumed), every deferred order tried where
// the run switches ask for it; `open_at_end` tells whether the trail ended inside a run.
engine::ReplayResult cascade_leaves(engine::ReplaySession& rs, const load::LoadedModel& program,
                                    model::ModelContext& system, LeafMaps& maps,
                                    std::span<const std::string> trace,
                                    const engine::SystemReplayOptions& options,
                                    const LeafDrive& drive, bool& open_at_end,
                                    engine::ReplayResume* resume);

} // namespace

// Tries the cheapest way first: a kept point, then for no leaves a reprojection of the trail, for
// one leaf its own replay, and for several the cascade.
engine::ReplayResult cascade_system_leaves(engine::ReplaySession& rs,
                                           const load::LoadedModel& program,
                                           model::ModelContext& system,
                                           std::span<const std::string> trace,
                                           const engine::SystemReplayOptions& options,
                                           const LeafDrive& drive, engine::ReplayResume* resume) {
    // A point is kept only by a replay through several leaves with no ports beside them, the
    // model and its flattening unchanged: it serves without flattening again.
    if (resume && resume->system_point) {
        bool ambiguous = false;
        ChoiceRun run;
        // Remembered because the resumed attempt may add to the count; it is put back before the
        // whole replay, which would otherwise count those hops twice.
        const std::uint64_t hops = system.extension_hops->load();
        if (std::optional<engine::ReplayResult> resumed = resumed_cascade(
                system, trace, ambiguous, run, drive, options.cascade, rs.debug_out, *resume)) {
            const auto* failure = std::get_if<RenderFailure>(&*resumed);
            // Comes before the test of `ends_run`, so an ambiguous failure is returned reworded
            // even if it does not end the run.
            if (failure && ambiguous)
                return defer_order_rewrite(*failure);
            // A refusal is told with what the model offers where it refused, which only a
            // whole replay works out.
            if (!failure || failure->ends_run)
                return std::move(*resumed);
            system.extension_hops->store(hops);
        }
    }
    lib::Result<std::optional<compose::FlatSystem>> flattened =
        compose::flatten_system(system, program.file, options.build);
    if (!flattened)
        return render_failure_from_string(flattened.error().message);
    std::optional<compose::FlatSystem>& flat = *flattened;
    if (!flat || flat->leaves.empty())
        return detail::reproject_foreign_passthrough(system, trace);
    if (flat->leaves.size() == 1)
        return detail::replay_single_leaf(rs, program, system, std::move(*flat), trace);

    auto prepared = prepare_leaf_maps(system, *flat, options.cascade.inj_debug, rs.debug_out);
    // Outer provides ports bound straight to a component without behaviour run their interfaces
    // between the leaves' runs; the cascade replays the rest of the trail.
    const std::vector<compose::OuterInterface> far_ifaces = detail::far_port_interfaces(
        system, [&](const std::string& port) { return flat->outer_ports.contains(port); });
    // The flattened system is dropped before the replay, since the maps hold their own copies.
    // Both the maps and the far interfaces read it, so this cannot move up.
    flat.reset();
    if (auto* failure = std::get_if<RenderFailure>(&prepared))
        return std::move(*failure);
    LeafMaps& maps = std::get<LeafMaps>(prepared);
    // Without a resume object the cascade neither continues from a point nor keeps one, as a point
    // does not cover the ports replayed beside the leaves.
    if (!far_ifaces.empty())
        resume = nullptr;
    return detail::replay_beside_far_ports(
        system, far_ifaces, trace, [&](std::span<const std::string> leaf_trace, bool& open) {
            return cascade_leaves(rs, program, system, maps, leaf_trace, options, drive, open,
                                  resume);
        });
}

namespace {

// Without free defer order there is one run, which takes the maps over, so they cannot be used
// again afterwards. Otherwise the maps stay for the next order, and `resume` is not passed on.
engine::ReplayResult cascade_leaves(engine::ReplaySession& rs, const load::LoadedModel& program,
                                    model::ModelContext& system, LeafMaps& maps,
                                    std::span<const std::string> trace,
                                    const engine::SystemReplayOptions& options,
                                    const LeafDrive& drive, bool& open_at_end,
                                    engine::ReplayResume* resume) {
    if (!system.defer_any_order) {
        bool ambiguous = false;
        ChoiceRun run;
        engine::ReplayResult result =
            cascade_main(program, system, std::move(maps), trace, ambiguous, run, drive,
                         options.cascade, rs.debug_out, rs.session().options(), resume);
        // Read from the run before the result is looked at, so it is set for failures as well.
        open_at_end = run.open_at_end;
        // Needed only on this path; enumerate_defer_orders does its own rewording.
        if (const auto* failure = std::get_if<RenderFailure>(&result); failure && ambiguous)
            return defer_order_rewrite(*failure);
        return result;
    }
    // Every order runs on fresh copies: the system context keeps nothing of a failed one.
    return enumerate_defer_orders([&](ChoiceRun& run, bool& ambiguous) {
        model::ModelContext system_copy = system;
        engine::ReplayResult result =
            cascade_main(program, system_copy, maps, trace, ambiguous, run, drive, options.cascade,
                         rs.debug_out, rs.session().options());
        // Overwritten by each order tried. The search ends at the first trace, so on success the
        // value belongs to the run that is returned.
        open_at_end = run.open_at_end;
        return result;
    });
}

} // namespace

} // namespace corvane::replay::cascade

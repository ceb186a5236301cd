#include "compose/compose.h"

#include "compose/detail/compress.h"
#include "compose/detail/debug_line.h"

#include "compose/flatten.h"
#include "compose/detail/hierarchical.h"
#include "compose/detail/incremental.h"
#include "compose/detail/ltskit_strategy.h"
#include "compose/detail/product_step.h"
#include "compose/detail/rtc_strategy.h"
#include "compose/outer_interfaces.h"
#include "compose/product_search.h"
#include "ltskit/minimise.h"

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace corvane::compose {

namespace {

using Clock = detail::DebugClock;
using detail::seconds_since;
using detail::write_debug_line;

lib::Error cannot_compose(const ComposeOptions& options, const std::string& cause) {
    if (options.switches.debug)
        write_debug_line(fmt::format("[compose] cannot compose: {}\n", cause));
    return lib::Error{std::string(cannot_compose_message), 1};
}

// An outer port bound into a nested system reaches no leaf: said once per port.
void warn_unreached(const FlatSystem& flat, std::string_view system) {
    std::set<std::string> said;
    for (const UnreachedOuterBinding& u : flat.unreached_outer_bindings)
        if (said.insert(u.outer_port).second)
            write_debug_line(
                fmt::format("warning: outer port {} of {} is bound to nested system {}; its "
                            "events are not composed\n",
                            u.outer_port, system, u.instance));
}

// An external port of a leaf bound to an outer port of the system: this road takes the
// environment's events into its queue inside the leaf's runs only, not at rest (the leaves-only
// folds take them at rest as well). Said once per port, in the routes' order.
void warn_environment_fed_queues(const FlatSystem& flat, std::string_view system) {
    for (const auto& [from, target] : flat.routes) {
        const RouteTarget::External* ext = target.external();
        if (!ext || ext->is_foreign)
            continue;
        const auto leaf = flat.leaves.find(from.first);
        if (leaf == flat.leaves.end())
            continue;
        const auto& ports = leaf->second.context.model().ports;
        const std::string& port_name = from.second;
        if (std::none_of(ports.begin(), ports.end(), [&](const model::ModelPort& port) {
                return port.external && port.name == port_name;
            }))
            continue;
        write_debug_line(fmt::format(
            "warning: outer port {} of {} feeds the external port {} of {}: its events are "
            "composed inside runs only, not at rest (CRV_RTCPROD and CRV_LTSKIT take them at rest)\n",
            ext->outer_port, system, from.second, from.first));
    }
}

std::string failure_cause(detail::StepFailure failure, std::uint64_t id) {
    switch (failure) {
    case detail::StepFailure::DeferredBlock:
        return fmt::format("the step from product state {} met a deferred block", id);
    case detail::StepFailure::Budget:
        return fmt::format("the step from product state {} took more than {} work items", id,
                           detail::sync_step_budget);
    case detail::StepFailure::MissingExpansion:
    case detail::StepFailure::GroupAnswersEarly: // only in the product of a folded group
    case detail::StepFailure::GroupEventOrder:
    case detail::StepFailure::None:
        break;
    }
    return fmt::format("product state {} holds a leaf state without a cached expansion", id);
}

// The folds of the ltskit and rtc-product strategies, on a worker pool of the run's size; they
// see the leaves and their routes only.
lib::Result<search::SearchLts> compose_leaves_only(Strategy strategy, const FlatSystem& flat,
                                                   const LeafCache& cache, std::string_view system,
                                                   const ComposeOptions& options) {
    // The calls of components without behaviour are there all the same: each leaf's own LTS
    // takes them on the port they call.
    if (!flat.passthrough_ports.empty())
        write_debug_line(
            fmt::format("warning: {} composes leaves only; the outer ports of {} bound "
                        "straight to a component without behaviour are left out\n",
                        strategy_variable(strategy), system));
    const auto start = Clock::now();
    std::optional<search::SearchLts> out;
    tbb::task_arena pool(static_cast<int>(std::clamp<std::uint64_t>(options.workers, 1, 1024)));
    pool.execute([&] {
        if (strategy == Strategy::Ltskit) {
            std::vector<const model::ModelCore*> cores;
            for (const std::string& path : cache.leaf_paths) {
                const auto leaf = flat.leaves.find(path);
                cores.push_back(leaf == flat.leaves.end() ? nullptr
                                                          : &leaf->second.context.model());
            }
            out = detail::compose_ltskit(cache, flat.routes, cores);
            return;
        }
        detail::RtcInputs in;
        in.cache = &cache;
        in.flat = &flat;
        in.options.defer_origin = options.defer_origin;
        in.options.reduce_cap = options.switches.rtc_reduce_cap;
        in.options.no_reduce = options.switches.rtc_noreduce;
        in.options.debug = options.switches.rtc_debug;
        out = detail::compose_rtc_product(in);
    });
    if (options.switches.debug)
        write_debug_line(fmt::format("[time] {} compose: {:.3f}s\n",
                                     strategy == Strategy::Ltskit ? "ltskit" : "rtc-product",
                                     seconds_since(start)));
    if (!out)
        return cannot_compose(options, "the strategy composed nothing");
    // Their folds read the leaves' verdicts as the leaves wrote them; the system's are named
    // as the flat product search names them.
    SystemVerdicts().apply(*out);
    return std::move(*out);
}

// The incremental and hierarchical strategies, which fold groups of leaves into composites and
// search the product of what is left.
lib::Result<search::SearchLts> compose_by_folds(Strategy strategy, const FlatSystem& flat,
                                                const LeafCache& cache,
                                                const ComposeOptions& options) {
    const auto start = Clock::now();
    detail::InterfaceTables interface_tables{flat.passthrough_ports, flat.foreign_calls};
    const std::uint64_t workers = std::max<std::uint64_t>(options.workers, 1);
    std::optional<search::SearchLts> out;
    if (strategy == Strategy::Incremental) {
        detail::IncrementalOptions incremental;
        incremental.workers = workers;
        incremental.debug = options.switches.debug;
        incremental.no_compress = options.switches.incr_nocompress;
        out = detail::compose_incremental(options.switches.incr_probe_text,
                                          detail::system_tables(flat, cache), interface_tables,
                                          incremental);
    } else {
        detail::HierarchicalOptions hierarchical;
        hierarchical.workers = workers;
        hierarchical.debug = options.switches.debug;
        out = detail::compose_hierarchical(detail::system_tables(flat, cache), interface_tables,
                                           hierarchical);
    }
    if (options.switches.debug)
        write_debug_line(
            fmt::format("[time] {} compose: {:.3f}s\n",
                        strategy == Strategy::Incremental ? "incremental" : "hierarchical",
                        seconds_since(start)));
    if (!out)
        return cannot_compose(options, "the strategy composed nothing");
    return std::move(*out);
}

} // namespace

Strategy select_strategy(const ComposerSwitches& s) {
    if (s.incr_probe)
        return Strategy::Incremental;
    if (s.ltskit)
        return Strategy::Ltskit;
    if (s.rtc_product)
        return Strategy::RtcProduct;
    if (s.hierarchical)
        return Strategy::Hierarchical;
    return Strategy::FlatProduct;
}

std::string_view strategy_variable(Strategy strategy) {
    switch (strategy) {
    case Strategy::Incremental:
        return "CRV_INCR_PROBE";
    case Strategy::Ltskit:
        return "CRV_LTSKIT";
    case Strategy::RtcProduct:
        return "CRV_RTCPROD";
    case Strategy::Hierarchical:
        return "CRV_HIER";
    case Strategy::FlatProduct:
        break;
    }
    return "";
}

namespace {

lib::Result<search::SearchLts> compose_flattened(const model::ModelContext& system,
                                                 const frontend::syntax::File& file,
                                                 const ComposeOptions& options) {
    lib::Result<std::optional<FlatSystem>> flattened = flatten_system(system, file, options.build);
    if (!flattened)
        return flattened.error();
    if (!*flattened)
        return cannot_compose(options, "the model is no system");
    FlatSystem& flat = **flattened;
    warn_unreached(flat, system.model().model_decl.name);
    if (flat.leaves.empty()) {
        // Nothing to run: the system is what its outer interfaces offer, whatever the strategy.
        auto ports = outer_interfaces(system);
        if (const auto* why = std::get_if<std::string>(&ports))
            return cannot_compose(options, "the system has no leaves and " + *why);
        search::SearchLts product = interleave_outer_interfaces(std::get<0>(ports));
        // A call an outer interface forbids is the system's illegal action, as on every road.
        SystemVerdicts().apply(product);
        if (options.switches.branch_min)
            return ltskit::branching_bisim_minimise(product);
        return product;
    }

    const auto cache_start = Clock::now();
    LeafCacheOptions cache_options;
    cache_options.compress_leaves = options.compress_leaves;
    cache_options.compress = detail::compress_leaf;
    cache_options.workers = std::max<std::uint64_t>(options.workers, 1);
    cache_options.exec = options.exec;
    lib::Result<LeafCache> cache = build_leaf_cache(flat, cache_options);
    if (!cache)
        return cannot_compose(options, cache.error().message);
    // The interfaces behind passthrough ports are compressed as the leaves are.
    if (options.compress_leaves)
        for (PassthroughPort& port : flat.passthrough_ports)
            if (port.states.size() >= 2)
                port = detail::compress_passthrough_port(port);
    if (options.switches.debug)
        write_debug_line(fmt::format("[time] leaf_cache(+compress) built: {:.3f}s  leaves=[{}]\n",
                                     seconds_since(cache_start),
                                     fmt::join(cache->leaf_paths, ",")));

    const Strategy strategy = select_strategy(options.switches);
    if (strategy == Strategy::Ltskit || strategy == Strategy::RtcProduct)
        return compose_leaves_only(strategy, flat, *cache, system.model().model_decl.name, options);
    warn_environment_fed_queues(flat, system.model().model_decl.name);
    if (strategy == Strategy::Incremental || strategy == Strategy::Hierarchical)
        return compose_by_folds(strategy, flat, *cache, options);

    const auto product_start = Clock::now();
    detail::ProductInputs inputs;
    inputs.cache = &*cache;
    for (std::size_t i = 0; i < cache->leaf_paths.size(); ++i)
        inputs.interfaces.push_back(
            detail::leaf_interface(flat.leaves.at(cache->leaf_paths[i]).context, cache->leaves[i]));
    inputs.routes = &flat.routes;
    inputs.outer_ports = &flat.outer_ports;
    inputs.passthrough = &flat.passthrough_ports;
    inputs.foreign_calls = &flat.foreign_calls;
    const detail::ProductComposer composer(inputs);
    const std::unique_ptr<ProductStep> step = detail::make_product_step(composer);

    ProductSearchOptions search;
    search.workers = std::max<std::uint64_t>(options.workers, 1);
    search.debug = options.switches.debug;
    // The runs of one step part where their labels part, also where one ends in a verdict: a
    // run that may still go either way (a device's event may come first or not) keeps both ways
    // open after the labels they share.
    search.share_verdict_prefixes = true;
    std::optional<std::pair<std::uint64_t, std::vector<std::uint32_t>>> failed;
    search.on_failure = [&](std::uint64_t id, ProductRow row) {
        failed.emplace(id, std::vector<std::uint32_t>(row.begin(), row.end()));
    };
    const std::vector<LeafStateIndex> initial = initial_product_state(flat, *cache);
    std::optional<ProductLts> product = flat_product_bfs(*step, initial, search);
    if (options.switches.debug)
        write_debug_line(
            fmt::format("[time] flat product BFS: {:.3f}s\n", seconds_since(product_start)));
    if (!product) {
        // The state's moves again, alone, to say why they cannot be composed.
        detail::StepFailure why = detail::StepFailure::MissingExpansion;
        if (failed) {
            detail::ProductScratch scratch;
            if (!composer.successor_record(failed->second, scratch))
                why = detail::ProductComposer::failure(scratch);
        }
        return cannot_compose(options, failure_cause(why, failed ? failed->first : 0));
    }
    if (options.switches.branch_min)
        return ltskit::branching_bisim_minimise(product->lts);
    return std::move(product->lts);
}

} // namespace

lib::Result<search::SearchLts> compose_system(const model::ModelContext& system,
                                              const frontend::syntax::File& file,
                                              const ComposeOptions& options) {
    // A leaf's handler or the product's numbering may stop the run from any worker.
    return lib::catch_stop([&] { return compose_flattened(system, file, options); });
}

} // namespace corvane::compose

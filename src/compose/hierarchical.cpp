/*
 * Composes a system from the inside out: the leaves below a shared path prefix are folded by
 * hier_fold, deepest prefix first, and compose_tables then composes what the folds left. The
 * tables that one fold returns are the input of the next, so the order of the prefixes matters.
 * With debug set, the fold report's callbacks write [hier] lines.
 */
#include "compose/detail/hierarchical.h"

#include "compose/detail/debug_line.h"
#include "lib/failure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace corvane::compose::detail {

namespace {

std::size_t depth_of(std::string_view prefix) {
    return static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '.'));
}

} // namespace

// Counts how many leaves lie below each prefix that ends before a dot and keeps those with two or
// more. Leaves top.x.p, top.x.q and top.r count 3 for top and 2 for top.x, which gives top.x, then
// top.
std::vector<std::string> hierarchy_prefixes(std::span<const std::string> leaf_paths) {
    std::map<std::string, std::size_t> counts;
    for (const std::string& path : leaf_paths)
        for (std::size_t dot = path.find('.'); dot != std::string::npos;
             dot = path.find('.', dot + 1))
            ++counts[path.substr(0, dot)];
    std::vector<std::string> out;
    for (const auto& [prefix, count] : counts)
        if (count >= 2)
            out.push_back(prefix);
    // The map hands the prefixes over in text order and the stable sort keeps that order among
    // equal depths, so equal input gives the same sequence.
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return depth_of(a) > depth_of(b);
    });
    return out;
}

std::optional<search::SearchLts> compose_hierarchical(SystemTables tables,
                                                      const InterfaceTables& interface_tables,
                                                      const HierarchicalOptions& options) {
    std::vector<std::string> paths;
    for (const auto& [path, leaf] : tables.leaves)
        paths.push_back(path);
    InterfaceTables interfaces = interface_tables;
    for (const std::string& prefix : hierarchy_prefixes(paths)) {
        const std::string under = prefix + ".";
        std::set<std::string> group;
        // Read from the current tables, as earlier folds replace them: a prefix that had two
        // leaves at the start may have fewer now and is then skipped.
        for (const auto& [path, leaf] : tables.leaves)
            if (path.starts_with(under))
                group.insert(path);
        if (group.size() < 2)
            continue;
        FoldOptions fold;
        fold.workers = options.workers;
        fold.debug = options.debug;
        FoldReport report;
        if (options.debug) {
            report.built = [&](std::size_t, std::uint64_t sub_states, std::size_t composite) {
                detail::write_debug_line(fmt::format("[hier] fold {} ({} leaves): sub-LTS {} states -> "
                                            "composite {} stable\n",
                                            prefix, group.size(), sub_states, composite));
            };
            report.collision = [&](const LeafPort& a, const LeafPort& b, const std::string& name) {
                detail::write_debug_line(fmt::format("[hier] fold {}: ports {}.{} and {}.{} share the "
                                            "boundary name {}; the group is not folded\n",
                                            prefix, a.first, a.second, b.first, b.second, name));
            };
            report.unfolded = [&](const std::string& why) {
                detail::write_debug_line(
                    fmt::format("[hier] fold {}: {}; the group is not folded\n", prefix, why));
            };
        }
        tables = hier_fold(tables, interfaces, group, prefix, fold, report);
    }
    return compose_tables(tables, interfaces, options.workers, options.debug);
}

} // namespace corvane::compose::detail

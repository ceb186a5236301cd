/*
 * Composes a system after folding one group of leaves that the caller names in a comma-separated
 * probe text. probe_group matches the names against the leaf paths, hier_fold merges the group
 * under one composite name, and compose_tables composes the result. With fewer than two leaves
 * matched there is no fold and the tables are composed as they came.
 */
#include "compose/detail/incremental.h"

#include "compose/detail/debug_line.h"
#include "lib/failure.h"

#include <fmt/format.h>

#include <cstdio>

namespace corvane::compose::detail {

namespace {

constexpr std::string_view composite_name = "__composite";
constexpr std::string_view white_space = " \t\n\v\f\r";

// Blank or empty text gives an empty view. For " ab " the first kept index is 1 and the last is 2,
// so the length is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(white_space) - first + 1);
}

} // namespace

// Pieces that match no leaf path are dropped without a message, and a name given twice counts
// once. With leaves a.x and a.y, the probe "a.x, b, a.x" gives only a.x, too few to fold.
std::set<std::string> probe_group(std::string_view probe,
                                   std::span<const std::string> leaf_paths) {
    std::set<std::string> group;
    for (std::size_t begin = 0;;) {
        const std::size_t comma = probe.find(',', begin);
        // For the last piece comma is npos, and npos - begin still reaches past the end, so substr
        // cuts it to what remains. After a trailing comma begin equals the probe's size, which
        // substr accepts with an empty result.
        const std::string_view piece = trimmed(probe.substr(begin, comma - begin));
        if (std::find(leaf_paths.begin(), leaf_paths.end(), piece) != leaf_paths.end())
            group.emplace(piece);
        if (comma == std::string_view::npos)
            break;
        begin = comma + 1;
    }
    return group;
}

std::optional<search::SearchLts> compose_incremental(std::string_view probe, SystemTables tables,
                                                     const InterfaceTables& interface_tables,
                                                     const IncrementalOptions& options) {
    std::vector<std::string> paths;
    for (const auto& [path, leaf] : tables.leaves)
        paths.push_back(path);
    const std::set<std::string> group = probe_group(probe, paths);
    InterfaceTables interfaces = interface_tables;
    if (group.size() >= 2) {
        FoldOptions fold;
        fold.workers = options.workers;
        fold.debug = options.debug;
        // Holds `options` by reference, so `fold` must not be kept beyond this call.
        fold.minimise = [&] { return !options.no_compress; };
        FoldReport report;
        if (options.debug) {
            report.searched = [](const ProductLts& sub) {
                detail::write_debug_line(fmt::format(
                    "[incr] sub_lts: {} states, {} trans, initial={}, stable={}\n",
                    sub.lts.num_states, sub.lts.transitions.size(), sub.lts.initial,
                    sub.stable_ids.size()));
            };
            report.built = [](std::size_t analysed, std::uint64_t sub_states,
                              std::size_t composite) {
                detail::write_debug_line(fmt::format("[incr] composite: {} stable states ({} sub-LTS "
                                            "total) -> {} after branching-bisim\n",
                                            analysed, sub_states, composite));
            };
            report.collision = [](const LeafPort& a, const LeafPort& b, const std::string& name) {
                detail::write_debug_line(fmt::format("[incr] ports {}.{} and {}.{} share the boundary "
                                            "name {}; the group is not folded\n",
                                            a.first, a.second, b.first, b.second, name));
            };
            report.unfolded = [](const std::string& why) {
                detail::write_debug_line(
                    fmt::format("[incr] {}; the group is not folded\n", why));
            };
        }
        tables = hier_fold(tables, interfaces, group, std::string(composite_name), fold, report);
    }
    return compose_tables(tables, interfaces, options.workers, options.debug);
}

} // namespace corvane::compose::detail

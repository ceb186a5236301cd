#pragma once
// The hierarchical strategy: every instance-path prefix that two or more leaves share is folded
// into a composite leaf of that name, innermost first (at equal depth in byte order), and the
// flat product search runs once over what is left.
#include "compose/detail/fold.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::compose::detail {

// The prefixes shared by two or more of `leaf_paths`, deepest first, then in byte order.
std::vector<std::string> hierarchy_prefixes(std::span<const std::string> leaf_paths);

struct HierarchicalOptions {
    std::uint64_t workers = 1;
    bool debug = false; // "[hier]", "[rtc]" and the searches' lines
};

// The system's LTS; nothing when the final search yields nothing. A group the composite could not
// stand for is left unfolded (`hier_fold`).
std::optional<search::SearchLts> compose_hierarchical(SystemTables tables,
                                                      const InterfaceTables& interface_tables,
                                                      const HierarchicalOptions& options);

} // namespace corvane::compose::detail

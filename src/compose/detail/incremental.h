#pragma once
// The incremental strategy: the leaves a user names are folded first into one composite leaf,
// "__composite", whose behaviour is their sub-LTS reduced to its resting states (and minimised
// unless asked not to); the flat product search then runs over the folded system. Naming fewer
// than two leaves leaves the system as it is.
#include "compose/detail/fold.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvane::compose::detail {

// The leaves of `leaf_paths` that the comma-separated `probe` names (each piece trimmed).
std::set<std::string> probe_group(std::string_view probe, std::span<const std::string> leaf_paths);

struct IncrementalOptions {
    std::uint64_t workers = 1;
    bool debug = false;       // "[incr]", "[rtc]" and the searches' lines
    bool no_compress = false; // the composite keeps its unminimised behaviour
};

// The system's LTS; nothing when the final search yields nothing. A group the composite could not
// stand for is left unfolded (`hier_fold`).
std::optional<search::SearchLts> compose_incremental(std::string_view probe, SystemTables tables,
                                                     const InterfaceTables& interface_tables,
                                                     const IncrementalOptions& options);

} // namespace corvane::compose::detail

#pragma once
// Small selections and lookups the system cascade makes over the flattened system, the cascade
// state and rendered step lines. Each is a pure function of its inputs; the results come in the
// order of the inputs (maps in key order), so callers see the same order on every run.
#include "compose/flatten.h"
#include "model/context.h"
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"
#include "replay/visible_state.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay::cascade::detail {

// A name split at every "." and the key it came from.
struct DottedName {
    std::vector<std::string> segments;
    std::string key;
    friend bool operator==(const DottedName&, const DottedName&) = default;
};

// For each entry whose text contains "." or whose key is in `keys`: the text split at every "."
// and the key.
std::vector<DottedName> split_dotted_values(const std::map<std::string, std::string>& names,
                                            const std::set<std::string>& keys);

// A provides port of a leaf that is bound to nothing or to the wildcard "*", with its interface
// name (segments joined by ".").
struct OpenProvidesPort {
    std::string leaf;
    std::string port;
    std::string interface_name;
    friend bool operator==(const OpenProvidesPort&, const OpenProvidesPort&) = default;
};
std::vector<OpenProvidesPort> unbound_provides_ports(const compose::FlatSystem& flat);

// The overflow line `line` ("{location}: error: queue-full in component {}") naming `leaf`, the
// instance whose queue overflowed; another line as it is.
std::string queue_owner_named(std::string line, std::string_view leaf);

// "{location}: error: queue-full in component {}" for each of `leaves` whose model has a
// modal handler location, in the given order.
std::vector<std::string>
queue_full_lines(const std::vector<std::string>& leaves,
                 const std::map<std::string, model::ModelContext>& leaf_models);

// The pending deferred blocks of `leaves` (each leaf's status from `first`, else `second`;
// neither: skipped) that still match the variable values of the status they are pending in.
std::vector<model::DeferredBlock>
matching_pending_entries(const std::vector<std::string>& leaves,
                         const std::map<std::string, model::StateRecord>& first,
                         const std::map<std::string, model::StateRecord>& second,
                         const std::map<std::string, model::ModelContext>& leaf_models);

// A provides port of an instance without behaviour of the system: "{path}.{port}" (the path
// without its leading "sut") and the port's interface name.
struct InstanceProvidesPort {
    std::string name;
    std::string interface_name;
    friend bool operator==(const InstanceProvidesPort&, const InstanceProvidesPort&) = default;
};
std::vector<InstanceProvidesPort> instance_provides_port_names(const model::ModelContext& system);

// A route between two leaves, read from its target's side: (target leaf, target port, leaf,
// port).
struct CrossLeafRoute {
    std::string inst;
    std::string inner_port;
    std::string leaf;
    std::string port;
    friend bool operator==(const CrossLeafRoute&, const CrossLeafRoute&) = default;
};
std::vector<CrossLeafRoute> cross_leaf_routes(const RouteMap& routes);

// Where a lifeline sorts: side 0 provides, 1 others, 2 requires; then its number.
using LifelineOrder = std::map<std::string, std::pair<int, std::size_t>>;
// Each lifeline's "."-joined path to (side, position + start); a later duplicate wins.
LifelineOrder index_ports_by_name(const std::vector<Lifeline>& lifelines, std::size_t start = 0);

// The first (leaf, port) whose route leads out under exactly `outer_port`.
std::optional<RouteKey> find_external_route(const RouteMap& routes, std::string_view outer_port);

// A leaf waiting, at the next hop of its walk, for a reply on a requires port.
struct PendingRequiresStep {
    std::string leaf;
    std::string port;
    std::string event;
    friend bool operator==(const PendingRequiresStep&, const PendingRequiresStep&) = default;
};
std::vector<PendingRequiresStep>
pending_requires_out_steps(const std::map<std::string, LeafWalk>& walks,
                           const std::map<std::string, model::ModelContext>& leaf_models);

// The first route leading out under an outer name "sut.{...}" that `name` continues with ".":
// its key and the length of the outer name.
struct SutPrefixedRoute {
    RouteKey key;
    std::size_t length = 0;
    friend bool operator==(const SutPrefixedRoute&, const SutPrefixedRoute&) = default;
};
std::optional<SutPrefixedRoute> find_sut_prefixed(const RouteMap& routes, std::string_view name);

} // namespace corvane::replay::cascade::detail

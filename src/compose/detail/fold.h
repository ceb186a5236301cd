#pragma once
// Folding a group of leaves into one composite leaf, for the incremental and the hierarchical
// strategies. The group's sub-system (its own leaves, its inner bindings, and every port through
// which it meets the rest of the system as an outer port under a boundary name) is searched by
// the flat product search; the run-to-completion analysis keeps the states at which the group
// rests between two calls from outside and, for each, everything the group does from there to
// the next such states; that fragment map, optionally minimised modulo branching bisimulation,
// becomes the composite leaf, which then stands where the group stood.
//
// A composite is a leaf like any other for the product step: a leaf LTS (its states are the
// resting states of the sub-LTS, stored as the one-word record of their sub-LTS id, in ascending
// order) and an interface (its ports are the group's boundary ports, renamed).
#include "compose/detail/product_step.h"
#include "compose/flatten.h"
#include "compose/leaf_cache.h"
#include "compose/product_search.h"
#include "search/search.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::compose::detail {

// A leaf as the folding strategies keep it.
struct StrategyLeaf {
    LeafLts lts;
    LeafInterface iface;
    LeafStateIndex initial = 0;
};

// The tables of a flattened system as the folding strategies rewrite them.
struct SystemTables {
    std::map<std::string, StrategyLeaf> leaves;
    std::map<LeafPort, RouteTarget> routes;
    std::map<std::string, LeafPort> outer_ports;
};

// The two tables of moves that start in no leaf: the passthrough ports and the foreign calls.
struct InterfaceTables {
    std::vector<PassthroughPort> passthrough_ports;
    std::vector<ForeignCall> foreign_calls;
};

// A port of the group under its boundary name.
struct BoundaryPort {
    std::string name;
    std::string leaf;
    std::string port;
    bool leaf_outside = false; // bound to a leaf outside the group (else an outer port)
    friend bool operator==(const BoundaryPort&, const BoundaryPort&) = default;
};

// Two ports of a group that got one boundary name.
struct BoundaryCollision {
    LeafPort first;
    LeafPort second;
    std::string name;
};

struct SubLtsTables {
    std::vector<BoundaryPort> boundary; // in route-key order
    std::map<LeafPort, RouteTarget> routes;
    std::map<std::string, LeafPort> boundary_ports;
    // The first two ports of the group that got one boundary name, when that happened.
    std::optional<BoundaryCollision> collision;
};

// "__b_{leaf with every "." as "_"}_{port}": the boundary name of a port bound out of the group.
std::string boundary_name(std::string_view leaf, std::string_view port);

// The sub-system of `group` within `routes`.
SubLtsTables build_sub_lts(const std::map<LeafPort, RouteTarget>& routes,
                           const std::set<std::string>& group);

// The composite leaf of a sub-LTS: one state per stable state of the sub-LTS (the group at rest),
// each with everything the group does from there to the next; nothing when the boundary is empty
// or names a leaf or port `leaves` does not have. A provides port bound to a leaf outside the
// group that sends out events gets an at-once stand-in (`at_once_port_name`), on which the
// group's product shows those it sends while a call is under way. With `debug`, the "[rtc]"
// line. A boundary port listed in `modal_taus` shows the internal step before its modal events
// when its entry says so (`search_tables`); one not listed, never.
std::optional<StrategyLeaf> check_rtc_complete(const search::SearchLts& sub,
                                               std::span<const std::uint64_t> stable,
                                               std::span<const BoundaryPort> boundary,
                                               const std::map<std::string, StrategyLeaf>& leaves,
                                               bool debug,
                                               const std::map<LeafPort, bool>& modal_taus = {});

// Two members of a group that a step could pass between through `through`, a leaf outside the
// group: out of the group at one and back in at the other while the first still waits.
struct GroupReentry {
    std::string first;
    std::string second;
    std::string through;
};

// The first such pair of `group` in `routes` (members and leaves in byte order), if any. A
// composite leaf stands for its group with one position per step, so it cannot follow a step that
// comes back into the group at another member; such a group is not folded.
std::optional<GroupReentry> group_reentry(const std::map<LeafPort, RouteTarget>& routes,
                                          const std::set<std::string>& group);

// A member of a group that calls a leaf outside it, which sends out events back to the member on
// that binding inside the steps the member's calls start.
struct CalleeSendsBack {
    std::string member;
    std::string callee;
};

// The first such member of `group` in `tables` (routes in key order), if any. The composite would
// take those events in an order of its own, not as the default road takes them from the member's
// queue (or not at all, so that the step goes nowhere): such a group is not folded.
std::optional<CalleeSendsBack> callee_sends_back(const SystemTables& tables,
                                                 const std::set<std::string>& group);

// The first external requires port of a member of `group` (routes in key order) that another
// member serves, if any. The queue's later deliveries are steps of the group that start at no
// port of it, which the composite cannot offer: such a group is not folded.
std::optional<LeafPort> queue_served_inside(const SystemTables& tables,
                                            const std::set<std::string>& group);

// The first external requires port of a member of `group` (routes in key order) that a
// component without behaviour (a device, or nothing) or a leaf outside the group feeds, if any:
// the device sends whenever its interface allows, the leaf whenever it runs, and the queue's
// later deliveries are steps of the group that start at no port of it: such a group is not
// folded.
std::optional<LeafPort> queue_fed_from_outside(const SystemTables& tables,
                                               const std::set<std::string>& group);

struct FoldReport {
    // After the sub-LTS is searched.
    std::function<void(const ProductLts& sub)> searched;
    // After the composite is built: the analysis's states, the sub-LTS's states, the composite's
    // states.
    std::function<void(std::size_t analysed, std::uint64_t sub_states, std::size_t composite)>
        built;
    // Two ports of the group share a boundary name.
    std::function<void(const LeafPort& a, const LeafPort& b, const std::string& name)> collision;
    // The group is left as it is, for the reason given.
    std::function<void(const std::string& why)> unfolded;
};

struct FoldOptions {
    std::uint64_t workers = 1;
    bool debug = false; // the product searches' "[compose]" lines and the "[rtc]" line
    // Decided after the analysis succeeded; null: always minimise.
    std::function<bool()> minimise;
};

// `tables` with `group` folded into the composite leaf `name`, or, where a composite could not
// stand for the group, `tables` unchanged: when two of its ports share a boundary name, when a
// step could come back into it at another member (`group_reentry`), when a leaf outside it that
// a member calls sends out events back during the call (`callee_sends_back`), when it has no
// port to the rest of the system, when one of its steps does not end where it answers a caller
// outside it or sends an out event out of it ahead of one that stays inside (`StepFailure`), or
// when its own product cannot be composed (the whole system's product then meets the same state). In the
// group's product a step that a leaf outside starts with a call runs inside that call, as it
// does in the system's. The foreign calls of
// `interface_tables` into the group's leaves are retargeted to the composite's boundary ports.
SystemTables hier_fold(const SystemTables& tables, InterfaceTables& interface_tables,
                       const std::set<std::string>& group, const std::string& name,
                       const FoldOptions& options, const FoldReport& report);

// `tables` with the leaves of `group` replaced by `composite` under `name`: the group's routes to
// the rest of the system start at the composite's boundary ports, routes into the group lead to
// them, and the group's outer ports are the composite's.
SystemTables fold_tables(const SystemTables& tables, const std::set<std::string>& group,
                         const std::string& name, std::span<const BoundaryPort> boundary,
                         StrategyLeaf composite);

// The flat product search over `tables` (leaves in byte order), with its stable states; when it
// yields nothing, why, in `why` if given. A group's product shares the prefixes of the chains
// that end in verdicts too (`share_verdict_prefixes`). With `modal_taus`, a group's product:
// the internal step the system's product shows before a modal event of a leaf's port is left
// to the composite, and `modal_taus` says, per port of every leaf, whether it shows one.
std::optional<ProductLts>
search_tables(const SystemTables& tables, const InterfaceTables& interface_tables,
              std::uint64_t workers, bool debug, StepFailure* why = nullptr,
              bool share_verdict_prefixes = false, std::map<LeafPort, bool>* modal_taus = nullptr);
// Its LTS alone: the final product of the folding strategies, whose chains that end in verdicts
// share their prefixes, as the default road's do.
std::optional<search::SearchLts> compose_tables(const SystemTables& tables,
                                                const InterfaceTables& interface_tables,
                                                std::uint64_t workers, bool debug);

// The composer's tables, copied.
SystemTables system_tables(const FlatSystem& flat, const LeafCache& cache);

} // namespace corvane::compose::detail

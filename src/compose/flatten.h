#pragma once
// A system flattened into its leaves: every component instance with behaviour gets a context of
// its own and the state it starts in; `routes` says where each bound leaf port leads (another
// leaf's port, an outer port of the system, or out to a component without behaviour; an
// injected requires port leads to the provider bound to the wildcard "*" of the nearest system
// around it, which is no outer port);
// `outer_ports` which leaf port each directly bound outer port reaches; and the label sequences
// that components without behaviour contribute, since they have nothing to explore.
//
// Every map is ordered bytewise by its key (a leaf path "a.b" before "ab", a proper prefix
// first), so walking one gives the same order on every run. The composer and the replay of
// system traces read a `FlatSystem`; only the composer changes it, and only its leaf contexts.
#include "frontend/syntax/ast.h"
#include "lib/result.h"
#include "model/build.h"
#include "model/context.h"
#include "model/state_record.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::compose {

// One leaf: its own context, built from its component, and the state it starts in.
struct LeafContext {
    model::ModelContext context;
    // Captured right after the queues were reset; compression may replace it by the state
    // that represents it.
    model::StateRecord initial_state;
    // Pending (port, event) pairs; flattening leaves it empty.
    std::deque<std::pair<std::string, std::string>> event_queue;
};
// A copy can be stepped elsewhere: the immutable core is shared, everything that changes is the
// copy's own, so restoring or capturing states in it leaves the original untouched.

// Where a leaf port leads.
struct RouteTarget {
    // To port `inner_port` of the leaf `inst`.
    struct Leaf {
        std::string inst;
        std::string inner_port;
        std::uint64_t binding_idx = 0;
        friend bool operator==(const Leaf&, const Leaf&) = default;
    };
    // Out of the leaves: to the system's outer port `outer_port`, or, with `is_foreign`, to the
    // port "{instance}.{port}" of a component without behaviour (or to the leaf's own
    // "{leaf}.{port}" when a requires port is bound to nothing).
    // Inside a group the folding strategies fold, with `leaf_outside`: a port bound to a leaf
    // outside the group, under its boundary name.
    struct External {
        std::string outer_port;
        std::uint64_t binding_idx = 0;
        bool is_foreign = false;
        bool leaf_outside = false;
        friend bool operator==(const External&, const External&) = default;
    };
    std::variant<Leaf, External> to;

    const Leaf* leaf() const { return std::get_if<Leaf>(&to); }
    const External* external() const { return std::get_if<External>(&to); }
    friend bool operator==(const RouteTarget&, const RouteTarget&) = default;
};

// A leaf path and a port of that leaf.
using LeafPort = std::pair<std::string, std::string>;

// A call that a component without behaviour makes on a leaf's provides port: one per in-event
// of the foreign requires port bound to it.
struct ForeignCall {
    std::string leaf;
    std::string port;
    std::string event;
    // The visible name of the call: "sut.{instance}.{port}.{event}".
    std::vector<std::string> labels;
    std::vector<std::string> trailing_labels; // always empty
    friend bool operator==(const ForeignCall&, const ForeignCall&) = default;
};

// An outer port bound to a port of a nested system that the binding does not follow to a leaf:
// its events reach no leaf, so they do not appear in the composition.
struct UnreachedOuterBinding {
    std::string outer_port;
    std::string instance; // the nested system instance's path
    std::string port;
    std::uint64_t binding_idx = 0;
    friend bool operator==(const UnreachedOuterBinding&, const UnreachedOuterBinding&) = default;
};

// One step of an outer port bound straight to a component without behaviour, from one idle
// state of its interface: the labels along one path of the interface's graph seen through the
// port, and the idle state it ends in, or a verdict that ends it.
struct PassthroughStep {
    std::vector<std::string> labels;
    std::uint32_t target = 0; // into the port's `states`; unused for a verdict
    bool verdict = false;     // the last label is a verdict, which loops where it stands
    friend bool operator==(const PassthroughStep&, const PassthroughStep&) = default;
};

// Such a port as an operand of the system's product: its interface's idle states (in the order
// of the graph's node numbers), each with the steps it offers: its in events in declaration
// order, every transition of one on its own, then its spontaneous steps and verdicts.
struct PassthroughPort {
    std::string port;
    std::uint32_t initial = 0;
    std::vector<std::vector<PassthroughStep>> states;
    friend bool operator==(const PassthroughPort&, const PassthroughPort&) = default;
};

struct FlatSystem {
    // Every outer port bound straight to a port of a component without behaviour, in binding
    // order: the interface behind it runs its steps between the leaves' steps.
    std::vector<PassthroughPort> passthrough_ports;
    std::vector<ForeignCall> foreign_calls;
    // Borrowed; they outlive the flattened system.
    const model::ModelContext* system = nullptr;
    const frontend::syntax::File* file = nullptr;
    // By leaf path.
    std::map<std::string, LeafContext> leaves;
    // Outer port -> (leaf path, leaf port), for outer ports bound directly to a leaf port.
    std::map<std::string, LeafPort> outer_ports;
    // (leaf path, port) -> where it leads.
    std::map<LeafPort, RouteTarget> routes;
    // In binding order.
    std::vector<UnreachedOuterBinding> unreached_outer_bindings;

    // The leaf paths, in order.
    std::vector<std::string> leaf_paths() const;
    const RouteTarget* route(const std::string& leaf, const std::string& port) const;
};

// The leaf path of an instance path: the segments after the leading "sut" joined by "." (a path
// of fewer than two segments joined whole).
std::string leaf_path_of(const std::vector<std::string>& instance_path);

// The flattened system, nothing when `system` is no system, or the refusal of a leaf context
// that could not be built. Leaf contexts are built with `build` (the options the system's own
// context was built with) and take the system's model path and queue bounds.
lib::Result<std::optional<FlatSystem>> flatten_system(const model::ModelContext& system,
                                                      const frontend::syntax::File& file,
                                                      const model::BuildOptions& build);

} // namespace corvane::compose

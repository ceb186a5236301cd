#pragma once
// Livelocks: a cycle of internal steps, on which the model moves on without ever offering
// anything to its client again, and the counter-example that shows it (the way into the cycle,
// the marker "<loop>", then the loop's labels cut to their smallest period).
#include "lts/label_lists.h"
#include "verify/graph.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::verify::detail {

inline constexpr std::string_view loop_marker = lts::text::loop;

struct LivelockCycle {
    std::uint64_t entry = 0;           // where the cycle closes
    std::vector<std::uint64_t> states; // in search order, `entry` first
    friend bool operator==(const LivelockCycle&, const LivelockCycle&) = default;
};

// Whether `label` is an internal step given the model's ports (a component's requires ports; none
// for an interface): "tau", "<flush>" and the bare modal words always; with ports, an event on
// the first port that prefixes the label before a ".", except that port's own modal commitments
// and markers ("<...>"); the port name followed by "." alone counts as internal.
bool internal_step(std::string_view label, const std::vector<std::string>& ports);

// The first internal self-loop in state and adjacency order, else the first cycle of internal
// steps a depth-first search from the states in order closes; nothing without one. Every target
// of an internal step must be a state of the graph.
std::optional<LivelockCycle> livelock_cycle(const VerifyGraph& graph,
                                            const std::vector<std::string>& ports);

// The counter-example of a cycle: the shortest visible way into one of its states (the earliest
// of equal length), "<loop>", and the labels once around the cycle from there.
std::vector<std::string> livelock_witness(const VerifyGraph& graph, std::uint64_t entry,
                                          const std::vector<std::uint64_t>& states,
                                          const LabelSet& hidden);
// The same over the graph's breadth-first tree, already built.
std::vector<std::string> livelock_witness(const VerifyGraph& graph, const BfsTree& tree,
                                          std::uint64_t entry,
                                          const std::vector<std::uint64_t>& states,
                                          const LabelSet& hidden);

} // namespace corvane::verify::detail

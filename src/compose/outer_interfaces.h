#pragma once
// A system whose instances all lack a behaviour of their own has no leaf to run: it behaves as
// the interfaces of its outer provides ports. `outer_interfaces` gives each such port's interface
// automaton as an LTS seen through the port; `interleave_outer_interfaces` composes them, one
// port's run to completion at a time. `lts` composes the system from these graphs and `simulate`
// walks the same graphs, so the two cannot disagree.
#include "lts/lts.h"
#include "model/context.h"
#include "model/iface_lts.h"
#include "search/search.h"

#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::compose {

struct OuterInterface {
    std::string port;         // the outer port P
    std::string far_instance; // the instance ("a", or "room.shade" inside a nested system) and
                              // port at the other end of P's binding
    std::string far_port;
    model::PortIndex index = 0; // P in the system's ports
    std::shared_ptr<const model::InterfaceLts> automaton;
    // The automaton as an LTS, every label but a verdict written "P.{label}": its idle states
    // keep their numbers and are its `end_states`.
    model::Lts graph;
};

// One per outer provides port of `system`, in declaration order; else why not: "no outer
// binding" (no binding to an instance's port), "unknown outer port", "no iface LTS" or "no outer
// provides".
std::variant<std::vector<OuterInterface>, std::string>
outer_interfaces(const model::ModelContext& system);

// The ports' graphs interleaved: from a state where every port is idle any port may start a
// step, which then runs to its end before another port moves. States are numbered breadth-first
// from the state where all ports stand in their initial states; within a state the first port's
// moves come first. The states where every port is idle are the `end_states`.
search::SearchLts interleave_outer_interfaces(std::span<const OuterInterface> ports);

} // namespace corvane::compose

#pragma once
// The graph a component is compared against for compliance: the protocol graph of each provides
// port with its labels put under the port's name, composed so that the ports interleave freely
// while all of them rest and a port that left its rest states moves alone until it is back.
#include "verify/graph.h"

#include <string_view>
#include <vector>

namespace corvane::verify {

// Puts every event label under `port` ("{port}.{label}", the empty label included): "tau" and
// the markers in angle brackets stay, except "<flush>", which becomes "{port}.<flush>", and
// "<explicit-illegal>", which becomes "<declarative-illegal>". The adjacency follows.
void prefix_port_labels(VerifyGraph& graph, std::string_view port);

// The composition of the port graphs, states numbered densely in the order the breadth-first
// expansion meets them. A port rests in its graph's rest states, or, when it has none, in its
// initial state and wherever a "return" or flush step leads. No graph: one state and no edge;
// one graph: that graph.
VerifyGraph interface_verify_graph(const std::vector<VerifyGraph>& ports);

} // namespace corvane::verify

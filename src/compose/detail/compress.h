#pragma once
// Leaf compression: a leaf of the cache replaced by its quotient under strong bisimulation, so
// that every composition strategy searches a smaller product.
//
// The equivalence is computed on the leaf graph: one node per explored state, and one fresh node
// per local id of an expansion that names no stable state (a point inside a run-to-completion
// step), fresh for each expansion. Every label is observable, "tau" and the markers included,
// and a label is known by its interned id. A block is represented by its first explored state;
// the representatives keep their own expansions, with every stable local id re-pointed to the
// representative of its state, so the quotient's local transitions are the explored ones.
#include "compose/leaf_cache.h"
#include "ltskit/refine.h"

namespace corvane::compose::detail {

// The quotient of `leaf`, whose states are its representatives in the order they were explored
// (the initial state first), and for every state of `leaf` the index of its representative.
CompressedLeaf compress_leaf(const LeafLts& leaf);

// The same quotient modulo divergence-blind branching bisimulation, "tau" the one silent label
// and labels compared by their text: the resting states of a composite leaf that show the same
// behaviour up to the group's internal steps merge into the first of them.
CompressedLeaf minimise_sub_lts(const LeafLts& leaf);

// A passthrough port whose idle states that offer the same steps (up to where they lead) are one,
// by the leaves' compression of its steps: the first state of each class stands for it, the
// states keeping their order.
PassthroughPort compress_passthrough_port(const PassthroughPort& port);

} // namespace corvane::compose::detail

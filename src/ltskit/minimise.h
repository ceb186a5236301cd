#pragma once
// Minimisation of an LTS in place of the generated or composed one: its states become the blocks
// of the coarsest strong or divergence-blind branching bisimulation (one start block), numbered
// by their smallest state, and its transitions follow their first occurrence in the input, each
// (source, label text, target) once, carrying the plain label of their text. In branching mode
// "tau" is silent and a "tau" step inside one block vanishes. Transitions with an end out of
// range are dropped.
#include "lts/lts.h"
#include "ltskit/refine.h"

#include <utility>

namespace corvane::ltskit {

// With no states the result is empty with initial 0. An initial state out of range is a broken
// invariant.
lts::Lts minimise(const lts::Lts& input, Equivalence equivalence);

// The record's graph minimised. Every table of the record other than the graph is left empty,
// except the stopped-early flag, which comes through.
template <typename StateRecord>
lts::BasicLts<StateRecord> minimise_lts(const lts::BasicLts<StateRecord>& input,
                                        Equivalence equivalence) {
    lts::BasicLts<StateRecord> out;
    static_cast<lts::Lts&>(out) = minimise(input, equivalence);
    out.stopped_early = input.stopped_early;
    return out;
}

// The composed system's LTS modulo divergence-blind branching bisimulation.
template <typename StateRecord>
lts::BasicLts<StateRecord> branching_bisim_minimise(const lts::BasicLts<StateRecord>& input) {
    return minimise_lts(input, Equivalence::branching);
}

} // namespace corvane::ltskit

#pragma once
// Minimisation of an `Lts` record in place of the generated or composed one: its states become
// the blocks of the coarsest strong or divergence-blind branching bisimulation (one start block),
// numbered by their smallest state, and its transitions follow their first occurrence in the
// input, each (source, label text, target) once. Labels are compared by text; in branching mode
// "tau" is silent and a "tau" step inside one block vanishes. Transitions with an end out of
// range are dropped. Every table of the record other than the transitions is left empty, except
// the stopped-early flag, which comes through.
#include "lts/lts.h"
#include "ltskit/refine.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace corvane::ltskit {

struct MinimisedTransitions {
    std::vector<lts::Transition> transitions;
    std::uint64_t initial = 0;
    std::uint64_t num_states = 0;
};

// The minimisation of the graph (`transitions`, `initial`, `num_states`); with no states the
// result is empty with initial 0. An initial state out of range is a broken invariant.
MinimisedTransitions minimise_transitions(std::span<const lts::Transition> transitions,
                                          std::uint64_t initial, std::uint64_t num_states,
                                          Equivalence equivalence);

template <typename StateRecord>
lts::BasicLts<StateRecord> minimise_lts(lts::BasicLts<StateRecord> input, Equivalence equivalence) {
    MinimisedTransitions m =
        minimise_transitions(input.transitions, input.initial, input.num_states, equivalence);
    lts::BasicLts<StateRecord> out;
    out.transitions = std::move(m.transitions);
    out.initial = m.initial;
    out.num_states = m.num_states;
    out.stopped_early = input.stopped_early;
    return out;
}

// The composed system's LTS modulo divergence-blind branching bisimulation.
template <typename StateRecord>
lts::BasicLts<StateRecord> branching_bisim_minimise(lts::BasicLts<StateRecord> input) {
    return minimise_lts(std::move(input), Equivalence::branching);
}

} // namespace corvane::ltskit

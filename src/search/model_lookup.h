#pragma once
// The protocol automaton of a model's default port, built afresh from its context, and the same
// automaton as an LTS. Verification takes the LTS in place of a generated one when there is one;
// the replay follows the automaton itself. Only an interface model has a default port whose
// automaton stands for the model; for any other model both lookups give nothing.
#include "model/context.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "model/state_record.h"

#include <optional>

namespace corvane::search {

// Variable name -> its integer range.
using VariableRanges = model::TextMap<model::IntRange>;

// The default port's automaton, built with the ranges of those of its variables whose type
// has one; nothing when the model has no default port.
std::optional<model::InterfaceLts> verify_model_lookup(const model::ModelContext& ctx);

// The default port's automaton over its arms, events and the current values of its variables
// (for the client port of an interface model: the interface's own behaviour variables), checked
// against `ranges`; nothing when the model has no default port or the construction refuses it.
std::optional<model::InterfaceLts> build_default_port_automaton(const model::ModelContext& ctx,
                                                                const VariableRanges& ranges);

// The default port's automaton as an LTS, with its idle states as end states; nothing when
// `verify_model_lookup` gives nothing.
std::optional<model::Lts> verify_interface_labels(const model::ModelContext& ctx);

} // namespace corvane::search

#pragma once
// The raw record of a context's state, without canonicalisation: what a capture with
// `exact_states` set must equal.
#include "model/context.h"
#include "model/state_record.h"

namespace corvane::model {

StateRecord snapshot_model_state(const ModelContext& ctx);

} // namespace corvane::model

#pragma once
// Walks built by hand for the engine's tests: hops, and the start state a replay captures.
#include "exec/program.h"
#include "exec/session.h"
#include "model/context.h"
#include "model/state.h"
#include "replay/walk/walk_records.h"

#include <string>
#include <utility>

namespace corvane::replay::testing {

// The context's state with its queues emptied, captured exactly as a replay captures it.
inline model::StateRecord replay_start_state(const model::ModelContext& ctx) {
    model::ModelContext probe = ctx;
    model::reset_queues(probe);
    exec::Session session(exec::compile_exec_program(probe.core));
    session.exact_states = true;
    return session.capture(probe);
}

inline walk::WalkStep hop_at(std::string label, walk::StepKind kind, walk::NodeId node = 0) {
    walk::WalkStep s;
    s.label = std::move(label);
    s.kind = std::move(kind);
    s.node = node;
    return s;
}

} // namespace corvane::replay::testing

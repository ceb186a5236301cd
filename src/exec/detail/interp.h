#pragma once
// What the step driver, the statement handlers, the commit and the enumeration share.
#include "exec/program.h"
#include "exec/run.h"
#include "exec/session.h"
#include "model/core.h"

#include <span>
#include <string>

namespace corvane::exec::detail {

// One step's environment.
struct Env {
    ModelContext& ctx;
    const ExecProgram& program;
    StepSink& sink;
};

// The one place a run takes an observable step: a transition from the run's state to a fresh
// id, the label appended to the run, the run moved to the new state.
void emit_transition(Env& env, ExecRun& run, lts::LabelId label);

// Ends the run with a verdict: every frame dropped.
StepCode finish_with_label(ExecRun& run, lts::LabelId verdict);
StepCode finish_with_overflow(ExecRun& run, lts::LabelId event);

// Records a bail reason in the step's session and answers Bail.
StepCode bail_step(Env& env, std::string_view reason);

// The port's interface does not allow the event now.
bool port_event_illegal(const ModelContext& ctx, PortIndex port, TextId event);
// The port's automaton takes the transition for the event, out events and reply.
void advance_port_automaton(ModelContext& ctx, PortIndex port, TextId event,
                            std::span<const TextId> out_events, const ModelValue& reply);

// "true"/"false", the number, "{type}:{literal}" with the whole type name, "void", the data text.
std::string display_text(const model::TextPool& pool, const ModelValue& v);
// Bool(true), Int(3), Enum("t", "l"), Void, Extern("x"); None / Some(...) for an optional.
std::string debug_value(const model::TextPool& pool, const std::optional<ModelValue>& v);

// The range-error report of a variable or parameter, written into the session's notes and, for
// a recorded exploration, under `node`, the state the run's "<range-error>" edge leaves.
void report_range_error(Env& env, std::uint64_t node, const ModelValue& value, TextId variable,
                        TextId type, std::uint32_t decl_loc, std::string_view subject,
                        std::uint32_t site_loc,
                        const frontend::syntax::SrcLoc* site_override = nullptr);

// Stores a value under `name`: the innermost scope holding it, else the slot's variable, else
// (when `create`) a new local of the innermost scope. Returns where it went.
enum class StoredIn : std::uint8_t { Scope, Slot, NewLocal, Nowhere };
StoredIn store_variable(ModelContext& ctx, ExecRun& run, TextId name, const ModelValue& value,
                        bool create);

} // namespace corvane::exec::detail

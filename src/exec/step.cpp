// The step driver and the statement handlers: declarations, assignments, calls on requires
// ports, out events and replies on provides ports, model-function calls, deferred entries and
// the drain of the instance queue.
#include "exec/behaviour.h"
#include "exec/detail/eval.h"
#include "exec/detail/interp.h"
#include "exec/detail/model_faults.h"
#include "exec/detail/scratch.h"
#include "exec/detail/trace.h"
#include "exec/detail/words.h"
#include "exec/interpreter.h"
#include "lib/failure.h"
#include "lib/result.h"
#include "lts/label_chain.h"
#include "model/checks.h"
#include "model/eval.h"
#include "model/state.h"
#include "model/value.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::exec {

using detail::Env;
using detail::eval_expr;
using lts::LabelId;
using known = lts::known_label;

// ---- shared pieces ----

namespace detail {

// Draws the next state number from the sink, adds the edge to it and moves the run there. A run at
// state 7 with `next_id` at 12 gives the edge 7 to 12 and goes on from 12. A caller that needs the
// state before the step has to read `run.state_id` first.
void emit_transition(Env& env, ExecRun& run, LabelId label) {
    const std::uint64_t n = env.sink.next_id++;
    if (env.sink.trace)
        write_err_line(
            fmt::format("[dbg]   emit  {} --{}--> {}", run.state_id, lts::label_text(label), n));
    StepRecorder* rec = env.sink.recorder;
    if (rec && env.sink.session.options().recorder_trace) {
        std::string vars;
        const model::ModelCore& core = *env.ctx.core;
        for (SlotIndex s = 0; s < core.slots.size(); ++s) {
            auto values = env.ctx.slot_vars(s);
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Variables without a value at this point are left out of the trace line.
                if (values[i].is_absent())
                    continue;
                if (!vars.empty())
                    vars += ' ';
                vars += fmt::format("{}={}", core.text(core.slots[s].var_names[i]),
                                    display_text(*core.pool, values[i]));
            }
        }
        write_err_line(fmt::format("[cv] emit {:<14} | {}", lts::label_text(label), vars));
    }
    // The edge starts at the old `run.state_id`, so it is pushed before the run moves on to `n`.
    env.sink.transitions.push_back(lts::Transition{run.state_id, n, label});
    run.state_id = n;
    env.sink.workspace.append_label(run, label);
    if (rec) {
        // The snapshot is filed under the new state and shows the context as it stands at the
        // emit. Changes a handler makes after emitting, such as moving a port's automaton, show up
        // first in the snapshot of a later step.
        rec->recorded_states[n] = env.sink.session.capture(env.ctx);
        // The scopes are copied into plain vectors, because the run goes on pushing, popping and
        // writing its own.
        std::vector<std::vector<Binding>> scopes;
        for (std::uint32_t k = 0; k < run.scopes.depth(); ++k) {
            auto sc = run.scopes.scope(k);
            scopes.emplace_back(sc.begin(), sc.end());
        }
        rec->recorded_scopes[n] = std::move(scopes);
    }
}

// Ends the run with a verdict. Clearing the frames leaves no statement to resume, and the label is
// kept in `run.verdict` without an edge being added here. Callers return the code at once, so
// nothing of the statement runs after it.
StepCode finish_with_label(ExecRun& run, LabelId verdict) {
    run.verdict = RunVerdict{verdict, std::nullopt};
    run.frames.clear();
    return StepCode::Done;
}

// Ends the run like `finish_with_label`, but the verdict also keeps the label during which the
// queue ran over, such as the reply of the call whose out events did not fit.
StepCode finish_with_overflow(ExecRun& run, LabelId event) {
    run.verdict = RunVerdict{known::queue_overflow, event};
    run.frames.clear();
    return StepCode::Done;
}

// The fault of an earlier bail is dropped first, so that `Session::end_after_bail` cannot blame
// the model for a bail that has no cause there. `model_bail` notes its own fault after this call.
StepCode bail_step(Env& env, std::string_view reason) {
    env.sink.session.notes.model_fault.reset();
    env.sink.session.record_bail(BailFamily::Step, reason);
    return StepCode::Bail;
}

// An event is illegal when a transition of the present interface state marks it so, or when the
// state has no transition for it. One illegal transition decides even if a legal one for the same
// event came before it. A port without an automaton refuses nothing here.
bool port_event_illegal(const ModelContext& ctx, PortIndex p, TextId event) {
    const model::ModelPort& port = ctx.core->ports[p];
    if (!port.automaton)
        return false;
    const std::uint32_t s = ctx.port_states[p];
    if (s >= port.automaton->states.size())
        lib::internal_error("interface state {} out of range", s);
    bool any = false;
    for (const model::IfaceTransition& t : port.automaton->states[s].transitions) {
        if (t.event != event)
            continue;
        if (t.illegal)
            return true;
        any = true;
    }
    return !any;
}

// Moves a port's interface along the transition that fits the event, its reply and its out events
// in order. If none fits in full, the first transition with the same event is taken; if there is
// none of those either, the port stays where it is. With transitions (a, reply 1) and (a, reply
// 2), a reply of 2 takes the second and a reply of 3 falls back to the first.
void advance_port_automaton(ModelContext& ctx, PortIndex p, TextId event,
                            std::span<const TextId> out_events, const ModelValue& reply) {
    const model::ModelPort& port = ctx.core->ports[p];
    if (!port.automaton)
        return;
    const model::InterfaceLts& lts = *port.automaton;
    const std::uint32_t s = ctx.port_states[p];
    if (s >= lts.states.size())
        lib::internal_error("interface state {} out of range", s);
    const model::IfaceTransition* found = nullptr;
    for (const model::IfaceTransition& t : lts.states[s].transitions)
        if (t.event == event && t.reply == reply && t.out_events.size() == out_events.size() &&
            std::equal(t.out_events.begin(), t.out_events.end(), out_events.begin())) {
            found = &t;
            break;
        }
    if (!found)
        for (const model::IfaceTransition& t : lts.states[s].transitions)
            if (t.event == event) {
                found = &t;
                break;
            }
    if (!found)
        return;
    if (found->target >= lts.states.size())
        lib::internal_error("interface state {} out of range", found->target);
    // The state number and the port's variables change together, so that expressions over the port
    // read the values belonging to the new state. The target was checked just before, because both
    // steps index by it.
    ctx.port_states[p] = found->target;
    auto vars = lts.vars(found->target);
    auto held = ctx.port_vars(p);
    std::copy(vars.begin(), vars.end(), held.begin());
}

// The text form used in range messages and in the recorder trace. An enumeration value shows as
// its type and literal joined by a colon, so type Color with literal Red reads "Color:Red"; an
// extern value shows its stored text.
std::string display_text(const model::TextPool& pool, const ModelValue& v) {
    switch (v.kind()) {
    case model::ValueKind::Bool:
        return v.as_bool() ? "true" : "false";
    case model::ValueKind::Int:
        return fmt::format("{}", v.as_int());
    case model::ValueKind::Enum:
        return fmt::format("{}:{}", pool.text(v.enum_type()), pool.text(v.enum_literal()));
    case model::ValueKind::Void:
        return "void";
    case model::ValueKind::Extern:
        return std::string(pool.text(v.extern_text()));
    }
    return "void";
}

std::string debug_value(const model::TextPool& pool, const std::optional<ModelValue>& v) {
    if (!v)
        return "None";
    return fmt::format("Some({})", model::value_debug_text(pool, *v));
}

// Builds the report of a value outside its type's range. It does not end the run: the callers
// return the range-error verdict themselves right after. A given `site_override` takes the place
// of the location looked up from `site_loc`.
void report_range_error(Env& env, std::uint64_t node, const ModelValue& value, TextId variable,
                        TextId type, std::uint32_t decl_loc, std::string_view subject,
                        std::uint32_t site_loc, const frontend::syntax::SrcLoc* site_override) {
    const ExecProgram& p = env.program;
    RangeErrorReport r;
    r.message = fmt::format("range-error: invalid value `{}' for variable `{}'",
                            display_text(*p.core->pool, value), p.text(variable));
    if (type != kNoText)
        r.type_name = std::string(p.text(type));
    r.decl_loc = p.optional_location(decl_loc);
    r.subject = std::string(subject);
    if (site_override)
        r.site_loc = *site_override;
    else
        r.site_loc = p.optional_location(site_loc);
    // The recorder gets its copy under the given node before the report is moved into the
    // session's notes. The notes keep one report, so a later range error replaces it.
    if (env.sink.recorder)
        env.sink.recorder->recorded_range_errors[node] = r;
    env.sink.session.notes.range_error_report = std::move(r);
}

// Looks for the name in the run's scopes, then among the instance's variables that hold a value,
// and binds a new local if `create` allows it. A local x therefore hides an instance variable x:
// the store changes the local and leaves the variable alone. The result tells the caller which of
// these happened.
StoredIn store_variable(ModelContext& ctx, ExecRun& run, TextId name, const ModelValue& value,
                        bool create) {
    if (ModelValue* v = run.scopes.find(name)) {
        *v = value;
        return StoredIn::Scope;
    }
    const model::ModelCore& core = *ctx.core;
    if (run.instance_index >= core.slots.size())
        lib::internal_error("slot index {} out of range ({} slots)", run.instance_index,
                            core.slots.size());
    const auto& names = core.slots[run.instance_index].var_names;
    auto values = ctx.slot_vars(run.instance_index);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name && !values[i].is_absent()) {
            values[i] = value;
            return StoredIn::Slot;
        }
    // Without `create` the value is dropped and the caller learns it from `Nowhere`.
    if (!create)
        return StoredIn::Nowhere;
    if (run.scopes.empty())
        lib::internal_error("no scope to hold the local variable");
    run.scopes.bind(name, value);
    return StoredIn::NewLocal;
}

} // namespace detail

using detail::bail_step;
using detail::emit_transition;
using detail::finish_with_label;
using detail::finish_with_overflow;
using detail::StoredIn;

// Prefers the location of the arm's keyword and falls back to the location of the arm as a whole.
std::optional<frontend::syntax::SrcLoc> arm_location(const model::HandlerArm& arm) {
    if (arm.on_kw_loc)
        return arm.on_kw_loc;
    return arm.loc;
}

namespace {

// ---- call targets ----

enum class TargetKind : std::uint8_t { Function, InterfaceOutEvent, PortReply, PortEvent, None };

// What a called name stands for. `function` and `model_table` carry meaning for `Function`, `port`
// for the two port kinds, and `event` for `PortEvent` and `InterfaceOutEvent`; other members keep
// their defaults. `model_table` tells later lookups from which table the function came.
struct CallTarget {
    TargetKind kind = TargetKind::None;
    FunctionId function = 0;
    bool model_table = false;
    TextId event = kNoText;
    PortIndex port = kNone;
};

std::optional<FunctionId> find_in(const lib::IdMap<FunctionId>& table, TextId key) {
    if (table.empty())
        return std::nullopt;
    auto it = table.find(key);
    return it == table.end() ? std::nullopt : std::optional(it->second);
}

// Tries the meanings of a name in a fixed order. A single segment is an out event of the
// interface, then a function; a longer name is first a qualified model function and then a port
// with its event. A qualified function thus wins over a port event spelled the same, and a name
// that fits nothing comes back as `None`.
CallTarget resolve_call_target(const Env& env, const ExecRun& run, const NameInfo& name) {
    const ExecProgram& p = env.program;
    const model::ModelCore& core = *p.core;
    if (name.seg_count == 0)
        lib::internal_error("a call without a name");
    if (name.seg_count == 1 && core.is_interface && !core.port_index.empty()) {
        if (auto dp = core.port_index.find(core.default_port_name); dp != core.port_index.end())
            if (const PortEventInfo* e = p.port_event(dp->second, name.first);
                e && e->direction == frontend::syntax::EventDirection::Out)
                return {TargetKind::InterfaceOutEvent, 0, false, name.first, kNone};
    }
    if (name.seg_count == 1) {
        if (run.instance_index >= p.local_functions.size())
            lib::internal_error("slot index {} out of range", run.instance_index);
        const auto& local = p.local_functions[run.instance_index];
        // Every FunctionCall frame has its entry in the active calls.
        const bool model_first = run.active_calls && run.active_calls->any_model_table();
        // While a function from the model's table is active, the model's table is searched before
        // the instance's own. If both have an f, a handler that calls f gets the local one, while
        // the same call made below a model function gets the model's.
        if (model_first) {
            if (auto f = find_in(p.model_functions, name.first))
                return {TargetKind::Function, *f, true};
            if (auto f = find_in(local, name.first))
                return {TargetKind::Function, *f, false};
        } else {
            if (auto f = find_in(local, name.first))
                return {TargetKind::Function, *f, false};
            if (auto f = find_in(p.model_functions, name.first))
                return {TargetKind::Function, *f, true};
        }
        return {};
    }
    if (auto f = find_in(p.model_functions, name.function_key))
        return {TargetKind::Function, *f, true};
    if (name.seg_count == 2 && name.first_port != kNone) {
        const model::ModelPort& port = core.ports[name.first_port];
        // A two-part name counts as a reply only for a provides port of a model that is not a
        // system. Elsewhere the same spelling is treated as an ordinary port event.
        if (name.second == p.reply_text &&
            port.direction == frontend::syntax::PortDirection::Provides && !core.is_system)
            return {TargetKind::PortReply, 0, false, kNoText, name.first_port};
        return {TargetKind::PortEvent, 0, false, name.second, name.first_port};
    }
    return {};
}

// ---- frames ----

Frame block_frame(ListId list) {
    Frame f;
    f.kind = FrameKind::Block;
    f.stmts = list;
    // The caller pushes the matching scope together with this frame; the frame's end pops it. A
    // block pushed without its scope would take away one of its caller's.
    f.owns_scope = true;
    return f;
}

// Keeps what a call on a requires port still needs once the run has stopped for a choice: the
// names of port and event, and the variable and type that wait for the reply. The port is held by
// its name, and `run` looks up its index again from that.
Frame awaiting_frame(FrameKind kind, PortIndex, TextId port, TextId event, TextId target,
                     TextId target_type, bool external) {
    Frame f;
    f.kind = kind;
    f.port = port;
    f.event = event;
    f.label_port = port;
    f.target = target;
    f.target_type = target_type;
    f.external = external;
    return f;
}

// A requires-port call's inputs.
struct PortCall {
    PortIndex port = kNone;
    TextId port_name = kNoText;
    TextId event = kNoText;
    TextId target = kNoText;
    TextId target_type = kNoText; // a declaration's type (binding and range check)
    bool assignment = false;      // store into an existing variable, no range check
    // Read for external ports only, where it turns the interface's illegality test on. A call on
    // an internal port is tested whatever this says.
    bool illegal_test_external = false;
    std::uint32_t decl_loc = kNone; // the declaration's location (range report)
};

// ---- the interpreter of one step ----

class Stepper {
  public:
    Stepper(Env& env, ExecRun& run) : env_(env), run_(run), p_(env.program) {}

    // Runs statements until one of them answers something other than `Proceed`. Nested statements
    // are not run by recursion: they push a frame and the loop continues there, so the whole
    // position of a run lies in its frames and scopes and the run can be copied or resumed. When
    // no frame is left, the instance's queue is worked off.
    StepCode run() {
        for (;;) {
            if (run_.frames.empty())
                return drain();
            Frame& top = run_.frames.back();
            switch (top.kind) {
            case FrameKind::Body:
            case FrameKind::Block:
            case FrameKind::FunctionCall: {
                const ListInfo& list = p_.lists[top.stmts];
                if (top.pos < list.count) {
                    const std::uint32_t node = p_.list_items[list.begin + top.pos];
                    // The position moves on before the statement runs, so a run that stops inside
                    // it resumes at the next one. `top` must not be used after the call, since the
                    // statement may push frames or clear them.
                    ++top.pos;
                    StepCode r = statement(p_.nodes[node]);
                    if (r != StepCode::Proceed)
                        return r;
                    continue;
                }
                if (top.kind == FrameKind::Block) {
                    // The flag is read before the pop, because `top` refers to the frame being
                    // removed.
                    const bool owns = top.owns_scope;
                    run_.frames.pop_back();
                    if (owns && !run_.scopes.empty())
                        run_.scopes.pop();
                } else if (top.kind == FrameKind::Body) {
                    run_.frames.pop_back();
                } else if (StepCode r = return_from_call(); r != StepCode::Proceed) {
                    return r;
                }
                continue;
            }
            // These frames wait for a reply or value chosen from the offered list. Stepping a run
            // that still has one on top finds no statement to execute, so it bails.
            case FrameKind::AwaitingReply:
            case FrameKind::AwaitingValue:
                return bail_step(env_, "L368");
            // Before a call goes to an external port that could act by itself, the run splits on
            // whether it does. `NoFire` is offered first in any case; `Fire` is added if the
            // port's trigger is still enabled, which is tested again here. The call's label has
            // not been emitted at this point.
            case FrameKind::AwaitingExternalSpontaneous: {
                std::vector<Choice>& choices = env_.sink.choices;
                choices.clear();
                choices.emplace_back().kind = ChoiceKind::NoFire;
                const model::ModelCore& core = *p_.core;
                if (auto it = core.port_index_by_id.find(top.port);
                    it != core.port_index_by_id.end() && has_enabled_trigger(env_.ctx, it->second))
                    choices.emplace_back().kind = ChoiceKind::Fire;
                return StepCode::Choice;
            }
            }
        }
    }

  private:
    const model::ModelCore& core() const { return *p_.core; }
    std::optional<ModelValue> eval(ExprId e) const {
        return eval_expr(env_.ctx, run_.instance_index, run_.scopes, p_.exprs[e]);
    }
    const model::VariableSlot& slot() const {
        if (run_.instance_index >= core().slots.size())
            lib::internal_error("slot index {} out of range ({} slots)", run_.instance_index,
                                core().slots.size());
        return core().slots[run_.instance_index];
    }
    void emit(LabelId label) { emit_transition(env_, run_, label); }

    // The value of a guard's condition that calls functions. The lowering leaves guard
    // conditions as written, so a guard inside a body may still call expression functions
    // (nested calls included), which the interpreter's evaluator does not run: such a condition
    // is evaluated as the guards of the handler arms are, over the run's locals. None for a
    // condition without calls, or one the model is to blame for (a name that names nothing, a
    // call of nothing, an operand of another kind), which the bail then locates.
    std::optional<ModelValue> called_guard_value(const StmtNode& n) const {
        const model::ExprCode& code = p_.exprs[n.expr()];
        if (code.calls.empty())
            return std::nullopt;
        const frontend::syntax::SrcLoc at = statement_loc(n.loc);
        if (detail::no_value_fault({env_.ctx, run_.instance_index, run_.scopes, at},
                                   *p_.expr_sources[n.expr()]))
            return std::nullopt;
        // A leased buffer may still hold an earlier user's bindings, so it is cleared and given
        // one scope of its own before the run's locals go in.
        auto lease = env_.sink.session.scratch().scopes.lease();
        model::LocalScopes& locals = *lease;
        locals.clear();
        locals.push();
        for (const Binding& b : run_.scopes.entries())
            locals.bind(b.name, b.value);
        model::EvalEnv env{env_.ctx, locals, run_.instance_index};
        return model::eval_expr(code, env);
    }

    // ---- bails the model is to blame for ----

    // The location of a statement; none reads as the empty location.
    frontend::syntax::SrcLoc statement_loc(std::uint32_t loc) const {
        const frontend::syntax::SrcLoc* at = p_.location(loc);
        return at ? *at : frontend::syntax::SrcLoc{};
    }

    // A bail with a cause in the model notes it: the run then ends at the model's location; one
    // without stays a gap of the interpreter (see detail/model_faults.h).
    StepCode model_bail(std::string_view label, const std::optional<detail::ModelFault>& fault) {
        // The fault is noted after `bail_step`, which resets the note; the other way round it
        // would be lost.
        const StepCode code = bail_step(env_, label);
        if (fault)
            env_.sink.session.notes.model_fault = detail::fault_text(*fault);
        return code;
    }

    // An expression of the statement at `loc` has no value, evaluated in `scopes`.
    StepCode no_value(ExprId e, std::uint32_t loc, const Scopes& scopes, std::string_view label) {
        // Takes the scopes as an argument, because the body of an expression function is judged
        // over its parameters and not over the locals of the run that calls it.
        const frontend::syntax::SrcLoc at = statement_loc(loc);
        const detail::FaultSite where{env_.ctx, run_.instance_index, scopes, at};
        return model_bail(label, detail::no_value_fault(where, *p_.expr_sources[e]));
    }
    StepCode no_value(ExprId e, const StmtNode& n, std::string_view label) {
        return no_value(e, n.loc, run_.scopes, label);
    }

    // A condition whose value is no truth value.
    StepCode not_condition(ExprId e, const StmtNode& n, std::string_view label) {
        const frontend::syntax::SrcLoc at = statement_loc(n.loc);
        const detail::FaultSite where{env_.ctx, run_.instance_index, run_.scopes, at};
        return model_bail(label, detail::condition_fault(where, *p_.expr_sources[e]));
    }

    // A declaration or assignment whose value is a call of something that gives none: nothing
    // the name denotes, or an event or a reply.
    detail::ModelFault value_call_fault(const CallTarget& t, const CallInfo& call,
                                        const StmtNode& n) const {
        // The statement's location is the fallback; the call's own location is more exact and
        // replaces it when the source has one.
        frontend::syntax::SrcLoc at = statement_loc(n.loc);
        if (call.source)
            if (const auto* c = get_if<frontend::syntax::Expr::Call>(&call.source->kind);
                c && c->loc)
                at = *c->loc;
        // A name that denotes nothing is reported as undefined. A name that denotes an event or a
        // reply exists but gives no value, hence the message about a void value.
        if (t.kind == TargetKind::None)
            return detail::undefined_call_fault(at, p_.text(p_.names[call.name].joined));
        return detail::ModelFault{at, "void value not ignored as it ought to be"};
    }

    // Pushes a scope and a block over the branch's list; marks the tag of an Empty statement in
    // front of a lone statement.
    void enter_branch(std::uint32_t b) {
        const Branch& br = p_.branches[b];
        if (br.tag)
            env_.sink.session.notes.reached_tags.insert(*br.tag);
        // The scope goes on before its block, since the block's end pops one. The branch's
        // statements run when the loop in `run` reaches the new frame.
        run_.scopes.push();
        run_.frames.push_back(block_frame(br.list));
    }

    // Executes one statement or, for one with a body, pushes the scope and the block that the loop
    // continues with. `Proceed` means the run may go on at once; the other codes leave `run` and
    // tell its caller what happened.
    StepCode statement(const StmtNode& n) {
        switch (n.op) {
        case Op::VarDecl:
            return var_decl(n);
        case Op::Assign:
            return assign(n);
        case Op::Call:
            return call_statement(n);
        case Op::Compound:
            run_.scopes.push();
            run_.frames.push_back(block_frame(n.list()));
            return StepCode::Proceed;
        case Op::If: {
            auto v = eval(n.expr());
            if (!v)
                return no_value(n.expr(), n, "L1549");
            // An integer counts as a condition here: 3 takes the then-branch and 0 the
            // else-branch. Values that are neither Boolean nor integer bail, unlike a guard, which
            // accepts Booleans alone.
            bool take;
            if (v->is_bool())
                take = v->as_bool();
            else if (v->is_int())
                take = v->as_int() != 0;
            else
                return not_condition(n.expr(), n, "L1554");
            if (take)
                enter_branch(n.then_branch());
            else if (n.else_branch() != kNone)
                enter_branch(n.else_branch());
            return StepCode::Proceed;
        }
        case Op::Guard: {
            auto v = eval(n.expr());
            // The plain evaluator gives no value for a condition that calls functions, so the
            // evaluator of the handler guards is tried before the condition is given up as faulty.
            if (!v)
                v = called_guard_value(n);
            if (!v)
                return no_value(n.expr(), n, "L1614");
            if (!v->is_bool())
                return not_condition(n.expr(), n, "L1618");
            // A false guard skips its branch and the run goes on with the next statement; it is no
            // verdict.
            if (v->as_bool())
                enter_branch(n.then_branch());
            return StepCode::Proceed;
        }
        case Op::Defer:
            return defer(n);
        case Op::Return:
            return return_statement(n);
        case Op::Reply: {
            ModelValue value;
            if (n.expr() != kNone) {
                auto v = eval(n.expr());
                if (!v)
                    return no_value(n.expr(), n, "L1645");
                value = *v;
            }
            return reply(value);
        }
        case Op::Illegal:
            return finish_with_label(run_, known::illegal);
        case Op::DeclarativeIllegal:
            return finish_with_label(run_, known::declarative_illegal);
        case Op::Empty:
            if (n.has_tag)
                env_.sink.session.notes.reached_tags.insert(n.tag);
            return StepCode::Proceed;
        // This is reported as the model's fault with its location, while the two kinds below bail
        // without one.
        case Op::On:
            // An on-clause inside a handler's statements.
            return model_bail("L337", detail::ModelFault{statement_loc(n.loc), "nested on used"});
        case Op::NameStmt:
        case Op::Blocking:
            return bail_step(env_, "L337");
        }
        return StepCode::Proceed;
    }

    // The context holds at most one reply for the call in progress. A second one, even with the
    // same value, ends the run with its own verdict; the first is stored in the context and in the
    // run, which also remembers that it replied.
    StepCode reply(const ModelValue& value) {
        std::optional<ModelValue>& slot = env_.ctx.eval_caches.reply_value;
        if (slot)
            return finish_with_label(run_, known::second_reply);
        slot = value;
        run_.reply_value = value;
        run_.replied = true;
        return StepCode::Proceed;
    }

    StepCode return_statement(const StmtNode& n) {
        ModelValue value;
        if (n.expr() != kNone) {
            auto v = eval(n.expr());
            if (!v)
                return no_value(n.expr(), n, "L1676");
            value = *v;
        }
        // Unwinds the open blocks and their scopes until the enclosing function call or handler
        // body is on top. In a function, a return two blocks deep pops those two and stops at the
        // call's frame.
        while (!run_.frames.empty()) {
            Frame& f = run_.frames.back();
            switch (f.kind) {
            case FrameKind::Block: {
                const bool owns = f.owns_scope;
                run_.frames.pop_back();
                if (owns && !run_.scopes.empty())
                    run_.scopes.pop();
                continue;
            }
            case FrameKind::FunctionCall:
                f.return_value = value;
                f.has_return = true;
                // The call's frame stays and is set to the end of its list, so the loop skips the
                // remaining statements and `return_from_call` finishes the call in the same way as
                // one that ran to its end.
                f.pos = p_.lists[f.stmts].count;
                return StepCode::Proceed;
            case FrameKind::Body:
                run_.frames.pop_back();
                return StepCode::Done;
            case FrameKind::AwaitingReply:
            case FrameKind::AwaitingValue:
            case FrameKind::AwaitingExternalSpontaneous:
                return bail_step(env_, "L1711");
            }
        }
        return bail_step(env_, "L1711");
    }

    StepCode return_from_call() {
        // A copy, because the frame is popped before its target, type and serial are used.
        const Frame f = run_.frames.back();
        if (f.owns_scope && !run_.scopes.empty())
            run_.scopes.pop();
        // A function that ends without a return statement gives a default value.
        const ModelValue result = f.has_return ? f.return_value : ModelValue();
        run_.frames.pop_back();
        // The call no longer counts as active, so a later call with the same arguments is not
        // taken for a loop inside it. `own_calls` splits the list first, leaving other copies of
        // the run with theirs.
        if (f.call_serial != 0 && run_.active_calls)
            own_calls().remove(f.call_serial);
        if (f.target == kNoText)
            return StepCode::Proceed;
        // The callee's scope is gone by now, so the target is looked up among the caller's names.
        // Stored earlier, the result could land in a parameter of the callee that has the same
        // name.
        detail::store_variable(env_.ctx, run_, f.target, result, true);
        // The type is set for declarations and for assignments to a declared variable. The value
        // is stored before the test, so the run that ends here shows the value that was out of
        // range.
        if (f.target_type != kNoText &&
            p_.int_out_of_range(result, f.target_type, run_.instance_index)) {
            auto decl = p_.declared_var(f.target);
            detail::report_range_error(env_, run_.state_id, result, f.target, f.target_type,
                                       decl ? decl->loc : kNone, "variable", run_.call_location);
            return finish_with_label(run_, known::range_error);
        }
        return StepCode::Proceed;
    }

    // ---- declarations and call statements ----

    // The call of an event on a requires port that the name denotes ("port.event"), or nothing.
    std::optional<PortCall> requires_port_call(const NameInfo& name) const {
        // Accepts a two-part name whose first part is a requires port. The event itself is not
        // looked up here, so a name with an unknown event still passes.
        if (name.seg_count != 2 || name.first_port == kNone ||
            core().ports[name.first_port].direction != frontend::syntax::PortDirection::Requires)
            return std::nullopt;
        PortCall pc;
        pc.port = name.first_port;
        pc.port_name = name.first;
        pc.event = name.second;
        return pc;
    }

    StepCode var_decl(const StmtNode& n) {
        // Kept in the run, because a range error in a function's result is found in
        // `return_from_call`, when this statement is no longer at hand.
        run_.call_location = n.loc;
        // An expression that can be evaluated on the spot is bound and checked at once. If it
        // gives no value, the statement's call is tried, first as a call on a requires port and
        // then as a function, whose result is usually bound later, when the reply or the return
        // arrives.
        if (auto v = eval(n.expr())) {
            if (run_.scopes.empty())
                lib::internal_error("a declaration without a scope");
            // Bound before the range test, so the state that the error is reported for already
            // holds the offending value.
            run_.scopes.bind(n.var(), *v);
            if (p_.int_out_of_range(*v, n.var_type(), run_.instance_index)) {
                detail::report_range_error(env_, run_.state_id, *v, n.var(), n.var_type(), n.loc,
                                           "variable", n.loc);
                return finish_with_label(run_, known::range_error);
            }
            return StepCode::Proceed;
        }
        if (n.call() == kNone)
            return no_value(n.expr(), n, "L1229");
        const CallInfo& call = p_.calls[n.call()];
        const NameInfo& name = p_.names[call.name];
        if (std::optional<PortCall> pc = requires_port_call(name)) {
            pc->target = n.var();
            pc->target_type = n.var_type();
            pc->illegal_test_external = true;
            pc->decl_loc = n.loc;
            return requires_call(*pc);
        }
        CallTarget t = resolve_call_target(env_, run_, name);
        // A declaration needs a value, and of the targets left here only a function can give one.
        if (t.kind != TargetKind::Function)
            return model_bail("L1229", value_call_fault(t, call, n));
        return function_call(t, call, n.var(), n.var_type(), n.loc, /*declaration=*/true);
    }

    StepCode call_statement(const StmtNode& n) {
        const CallInfo& call = p_.calls[n.call()];
        const NameInfo& name = p_.names[call.name];
        // Functions, interface out events and replies are handled in the switch. A port event and
        // an unresolved name both fall through, because the direction of the port decides what
        // happens to them.
        CallTarget t = resolve_call_target(env_, run_, name);
        switch (t.kind) {
        case TargetKind::InterfaceOutEvent:
            emit(p_.text_label(t.event));
            return StepCode::Proceed;
        case TargetKind::Function:
            return function_call(t, call, kNoText, kNoText, n.loc, /*declaration=*/false);
        case TargetKind::PortReply: {
            ModelValue value;
            // A reply takes its value from the first argument; without one it carries a default
            // value.
            if (call.arg_count > 0) {
                auto v = eval(p_.call_args[call.arg_begin]);
                if (!v)
                    return no_value(p_.call_args[call.arg_begin], n, "L797");
                value = *v;
            }
            return port_reply(t.port, name.first, value);
        }
        case TargetKind::PortEvent:
        case TargetKind::None:
            break;
        }
        if (std::optional<PortCall> pc = requires_port_call(name)) {
            pc->illegal_test_external = true;
            return requires_call(*pc);
        }
        // Requires ports were taken just above, so the port named here has another direction and
        // the statement sends an event out on it.
        if (name.seg_count == 2 && name.first_port != kNone)
            return out_event(name, n);
        return model_bail("L769",
                          detail::undefined_call_fault(statement_loc(n.loc), p_.text(name.joined)));
    }

    // ---- calls on requires ports ----

    StepCode illegal_call(const PortCall& pc) {
        // The refused event is emitted before the verdict, so the trace ends with the call that
        // was not allowed. The location given is the port's declaration, not the call.
        emit(p_.event_label(pc.port_name, pc.event));
        run_.verdict_location = p_.port_decl_locs[pc.port];
        return finish_with_label(run_, known::illegal);
    }

    // Makes a call on a requires port. An external port's call with fewer than two outcomes is
    // completed here, from label to bound result. With several outcomes, or on an internal port,
    // the outcomes are left in the sink's `choices` behind an `AwaitingReply` frame, and the
    // caller picks how the run goes on.
    StepCode requires_call(const PortCall& pc) {
        const model::ModelPort& port = core().ports[pc.port];
        std::vector<Choice>& choices = env_.sink.choices;
        const LabelId call_label = p_.event_label(pc.port_name, pc.event);
        if (port.external) {
            // `Proceed` lets the loop meet the new frame at once, which then offers firing or not
            // firing. The call itself has not happened yet: neither its label nor its illegality
            // test has been done.
            if (has_enabled_trigger(env_.ctx, pc.port)) {
                run_.frames.push_back(awaiting_frame(FrameKind::AwaitingExternalSpontaneous,
                                                     pc.port, pc.port_name, pc.event, pc.target,
                                                     pc.target_type, true));
                return StepCode::Proceed;
            }
            if (pc.illegal_test_external && detail::port_event_illegal(env_.ctx, pc.port, pc.event))
                return illegal_call(pc);
            // The list belongs to the sink and is used again by other steps, so it is emptied
            // before `reply_outcomes` fills it.
            choices.clear();
            reply_outcomes(env_.ctx, pc.port, pc.event, choices);
            if (choices.size() >= 2) {
                emit(call_label);
                run_.frames.push_back(awaiting_frame(FrameKind::AwaitingReply, pc.port,
                                                     pc.port_name, pc.event, pc.target,
                                                     pc.target_type, true));
                return StepCode::Choice;
            }
            // The outcome is copied out before the list is cleared. If there is none, a default
            // outcome stands in, with whatever reply value a fresh `Choice` carries.
            Choice one = choices.empty() ? Choice{} : choices.front();
            choices.clear();
            emit(call_label);
            if (env_.sink.session.options().queued_events_shown)
                for (TextId o : one.out_events)
                    emit(p_.queued_label(pc.port_name, o));
            if (!one.out_events.empty()) {
                auto q = std::find_if(
                    env_.ctx.queues.begin(), env_.ctx.queues.end(),
                    [&](const model::PortQueue& x) { return x.port_name == pc.port_name; });
                if (q != env_.ctx.queues.end()) {
                    for (TextId o : one.out_events)
                        q->entries.push_back({pc.port_name, o});
                    // The limit is tested after the events have joined the queue: with room for 3,
                    // two waiting and two new ones make 4 and overflow. The run then ends before
                    // the reply is emitted, and the verdict carries the reply's label instead.
                    if (q->entries.size() > env_.ctx.queue_size_external) {
                        const LabelId reply = p_.reply_label(pc.port_name, one.value);
                        q->entries.clear();
                        return finish_with_overflow(run_, reply);
                    }
                }
            }
            emit(p_.reply_label(pc.port_name, one.value));
            // The interface moves after the event and reply are emitted, and with the out events
            // and value of this very outcome, so that the fitting transition is found.
            detail::advance_port_automaton(env_.ctx, pc.port, pc.event, one.out_events, one.value);
            return bind_result(pc, one.value);
        }
        if (detail::port_event_illegal(env_.ctx, pc.port, pc.event))
            return illegal_call(pc);
        choices.clear();
        reply_outcomes(env_.ctx, pc.port, pc.event, choices);
        // The answer `Choice` needs something to choose from, so a call without outcomes still
        // offers one default entry.
        if (choices.empty())
            choices.emplace_back();
        // On an internal port even a single outcome goes through the choice, unlike the external
        // case above.
        emit(call_label);
        run_.frames.push_back(awaiting_frame(FrameKind::AwaitingReply, pc.port, pc.port_name,
                                             pc.event, pc.target, pc.target_type, false));
        return StepCode::Choice;
    }

    // The reply of a call completed at once goes into its target.
    StepCode bind_result(const PortCall& pc, const ModelValue& value) {
        // A plain call statement has no target, so the reply is dropped once its label has been
        // emitted.
        if (pc.target == kNoText)
            return StepCode::Proceed;
        if (pc.assignment) {
            // With `create` off, the reply goes into a variable that is already there; no local is
            // made for it.
            detail::store_variable(env_.ctx, run_, pc.target, value, false);
            return StepCode::Proceed;
        }
        if (run_.scopes.empty())
            lib::internal_error("a declaration without a scope");
        run_.scopes.bind(pc.target, value);
        if (pc.target_type != kNoText &&
            p_.int_out_of_range(value, pc.target_type, run_.instance_index)) {
            detail::report_range_error(env_, run_.state_id, value, pc.target, pc.target_type,
                                       pc.decl_loc, "variable", pc.decl_loc);
            return finish_with_label(run_, known::range_error);
        }
        return StepCode::Proceed;
    }

    // ---- out events and replies on provides ports ----

    StepCode out_event(const NameInfo& name, const StmtNode& n) {
        if (core().is_system)
            return bail_step(env_, "L769");
        const PortIndex port = name.first_port;
        const TextId port_name = name.first;
        const TextId event = name.second;
        // True when the run has already sent on one provides port and now sends on another. The
        // first event of a run never counts as crossing, since no port is noted yet.
        const bool cross = run_.last_out_port != kNoText && run_.last_out_port != port_name;
        // Emitted before the tests, so that a run ended by one of them still shows the event that
        // caused it. It also moves the run, so the recorder entries below are filed under the
        // state after the event.
        emit(p_.event_label(port_name, event));
        StepRecorder* rec = env_.sink.recorder;
        if (rec)
            if (const frontend::syntax::SrcLoc* loc = p_.location(n.loc))
                rec->recorded_out_locations[run_.state_id] = *loc;
        if (cross) {
            run_.verdict_location = name.loc;
            return finish_with_label(run_, env_.sink.session.options().native_compliance
                                               ? known::non_compliance_crossport
                                               : known::non_compliance);
        }
        // The port that triggered the run is judged by the call's promise further down; this test
        // is for the others, and an interface model skips it.
        if (port_name != run_.trigger_port && !core().is_interface)
            if (const std::optional<LabelId> verdict = other_port_verdict(port, port_name, event)) {
                run_.verdict_location = name.loc;
                return finish_with_label(run_, *verdict);
            }
        if (rec) {
            const auto& caches = env_.ctx.eval_caches;
            std::uint64_t pos = 0;
            // The cursor is the position of the next announced value for the port; a port without
            // a cursor starts at 0. The value is recorded if that position exists and holds this
            // very event, so a value announced for another event is not attached to this one.
            if (auto it = caches.announced_out_cursor.find(port);
                it != caches.announced_out_cursor.end())
                pos = it->second;
            if (auto it = caches.announced_out_values.find(port);
                it != caches.announced_out_values.end() && pos < it->second.size() &&
                it->second[pos].first == event)
                rec->recorded_port_values[{run_.state_id, event}] = {port, it->second[pos].second};
        }
        // The first out event of the call that its interface does not send there is where the
        // call breaks its promise: the run's verdict, whatever it would do after.
        if (run_.promise != 0 && port_name == run_.trigger_port) {
            const CallPromise promise{run_.promise, run_.promise_from};
            // `promise_sent` is passed as the number of events sent before this one and counted up
            // afterwards: 0 for the first, 1 for the second. A result of zero means that the
            // call's promise no longer holds.
            run_.promise = keep_promise(env_.ctx, port, promise, run_.promise_sent++, event);
            if (run_.promise == 0) {
                run_.verdict_location = name.loc;
                return finish_with_label(run_, known::non_compliance);
            }
        }
        // Comes after the verdicts, since `other_port_verdict` reads the port's state from before
        // the run when this is the first event. `last_out_port` is written afterwards for the same
        // reason: it tells a first event from a later one.
        advance_port_state(env_.ctx, port, event);
        run_.last_out_port = port_name;
        // `store_assigned` uses this state to record the variables written after the event.
        if (rec)
            run_.recorded_out_state = run_.state_id;
        return StepCode::Proceed;
    }

    // An out event on a provides port the run answers no call on is judged where it is sent,
    // not at the run's end: a run may never end (an endless drain), and two runs that reach one
    // state merge whatever each sent before. Inside a provides call it breaks the call (see
    // `ExecOptions::calls_hold_other_ports`); else the port's interface must be able to send
    // what the run sent there so far by itself, from its state before the run (the run's end
    // asks for the whole of one of its steps). The verdict, or none when the run goes on.
    std::optional<LabelId> other_port_verdict(PortIndex port, TextId port_name, TextId event) {
        const model::ModelCore& c = core();
        const Session& session = env_.sink.session;
        // Applies when the run was triggered through a provides port and calls hold the other
        // ports; then the event is refused whatever the other port's interface would allow.
        if (run_.trigger_port != kNoText && session.options().calls_hold_other_ports)
            if (const std::optional<PortIndex> called = c.find_port(run_.trigger_port);
                called && c.ports[*called].direction == frontend::syntax::PortDirection::Provides)
                return known::non_compliance;
        std::uint64_t steps = run_.sends;
        if (run_.last_out_port == kNoText) {
            // The run's first out event: the port stands where it stood before the run.
            const std::optional<std::uint64_t> all =
                spontaneous_steps(env_.ctx, port, env_.ctx.port_states[port]);
            // Without an answer from `spontaneous_steps` the event gets no verdict here.
            // `sends_sent` is not counted up, and a count of zero makes the later events of the
            // run pass as not followed.
            if (!all)
                return std::nullopt;
            steps = *all;
            run_.sends_from = env_.ctx.port_states[port];
            run_.sends_sent = 0;
        } else if (run_.sends_sent == 0) {
            return std::nullopt; // not followed
        }
        // Each followed event narrows `sends` to what still fits all events sent so far, counted
        // from 0. While it is not zero the run goes on; at zero no step of the interface can send
        // this sequence.
        run_.sends = keep_spontaneous(env_.ctx, port, run_.sends_from, steps, run_.sends_sent++,
                                      event);
        if (run_.sends != 0)
            return std::nullopt;
        // The verdict the run's end gave such an event (a deferred block, which has no trigger
        // port, never gets the cross-port label).
        const LabelId sent[] = {p_.event_label(port_name, event)};
        return session.options().native_compliance && run_.trigger_port != kNoText &&
                       is_crossport_noncompliance(p_, env_.ctx, sent)
                   ? known::non_compliance_crossport
                   : known::non_compliance;
    }

    // Replying on a port other than the one that triggered the run asks that port's interface
    // whether its present state permits it; if `flush` says no, the run ends in deadlock. A reply
    // on the trigger port, or on a port without an automaton, goes straight to `reply`.
    StepCode port_reply(PortIndex port, TextId first_segment, const ModelValue& value) {
        const model::ModelPort& mp = core().ports[port];
        if ((run_.trigger_port == kNoText || run_.trigger_port != first_segment) && mp.automaton) {
            const std::uint32_t s = env_.ctx.port_states[port];
            if (s >= mp.automaton->states.size())
                lib::internal_error("interface state {} out of range", s);
            if (!mp.automaton->flush(s))
                return finish_with_label(run_, known::deadlock);
        }
        return reply(value);
    }

    // ---- model-function calls ----

    using Bindings = detail::SmallVec<Binding, 8>;

    // Binds the arguments to the named parameters. Absent: the bail has been recorded.
    std::optional<StepCode> bind_arguments(const FunctionInfo& fn, const CallInfo& call,
                                           const char* bail_label, bool range_check,
                                           std::uint32_t stmt_loc, Bindings& out) {
        // A parameter without its argument would hold no value, an argument without its
        // parameter would be dropped: at the call, as the checks place it.
        if (call.arg_count != fn.param_count) [[unlikely]] {
            frontend::syntax::SrcLoc at = statement_loc(stmt_loc);
            if (call.source)
                if (const auto* c = get_if<frontend::syntax::Expr::Call>(&call.source->kind);
                    c && c->loc)
                    at = *c->loc;
            return model_bail(bail_label,
                              detail::ModelFault{at, fmt::format("argument count mismatch, "
                                                                 "expected {}, found: {}",
                                                                 fn.param_count, call.arg_count)});
        }
        for (std::uint32_t k = 0; k < fn.param_count; ++k) {
            const ParamInfo& prm = p_.params[fn.param_begin + k];
            // A parameter without a name cannot be read by the body, so its argument is neither
            // evaluated nor checked.
            if (prm.name == kNoText)
                continue;
            ModelValue value;
            if (k < call.arg_count) {
                // Arguments are evaluated in the caller's scopes. They are collected in `out` and
                // bound after the callee's scope is pushed, so one parameter cannot be seen by the
                // argument of the next.
                auto v = eval(p_.call_args[call.arg_begin + k]);
                if (!v)
                    return no_value(p_.call_args[call.arg_begin + k], stmt_loc, run_.scopes,
                                    bail_label);
                value = *v;
            }
            if (range_check && p_.int_out_of_range(value, prm.type, run_.instance_index)) {
                // The site is the call's name; a name without a file takes the parameter's.
                const NameInfo& name = p_.names[call.name];
                std::optional<frontend::syntax::SrcLoc> site = p_.optional_location(name.loc);
                if (site && site->file.empty())
                    if (const frontend::syntax::SrcLoc* pl = p_.location(prm.loc))
                        site->file = pl->file;
                detail::report_range_error(env_, run_.state_id, value, prm.name, prm.type, prm.loc,
                                           "formal", kNone, site ? &*site : nullptr);
                return finish_with_label(run_, known::range_error);
            }
            out.push_back({prm.name, value});
        }
        // An empty result means that the arguments are collected and the caller may go on; a code
        // means that the run has stopped, and the caller returns it.
        return std::nullopt;
    }

    // The run's active calls, its own copy (copies of a run share them until one writes).
    ActiveCalls& own_calls() {
        // Copy on write: after a fork two runs share one list, and the first to write gets a copy.
        // Without it, a call entered in one run would look active in the other.
        if (!run_.active_calls)
            run_.active_calls = std::make_shared<ActiveCalls>();
        else if (run_.active_calls.use_count() > 1)
            run_.active_calls = std::make_shared<ActiveCalls>(*run_.active_calls);
        return *run_.active_calls;
    }

    // The entry check of a statement-bodied call: a revisit ends the run or closes a loop;
    // otherwise the call-entry step is emitted and the call registered (its serial returned).
    // A call nested deeper than any model needs ends the run of the whole command.
    std::variant<StepCode, std::uint32_t> check_call_revisit(FunctionId fn, bool model_table,
                                                             const Bindings& bindings,
                                                             std::uint32_t stmt_loc) {
        // The key holds everything that decides how the call goes on: the instance's variables,
        // the port states, the promise, the callee and its arguments. Two calls with equal keys
        // would behave alike, which is what makes a repeat a loop.
        std::vector<std::uint32_t> key;
        const model::ModelCore& c = core();
        // Called for its range check, which has to come before the direct indexing below.
        slot();
        const auto& names = c.slots[run_.instance_index].var_names;
        auto values = env_.ctx.slot_vars(run_.instance_index);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (values[i].is_absent())
                continue;
            // The name goes in with the value, so that two variables that swap presence do not
            // give the same key. The marker after the loop ends this part, whose length varies.
            key.push_back(names[i]);
            detail::append_value(key, values[i]);
        }
        key.push_back(0xffffffffu);
        for (std::uint32_t s : env_.ctx.port_states)
            key.push_back(s);
        key.push_back(0xffffffffu);
        append_promise(key);
        // The callee by its declaration, so that ns.f and ns.g never meet.
        key.push_back(fn);
        for (const Binding& b : bindings) {
            key.push_back(b.name);
            detail::append_value(key, b.value);
        }
        const std::uint64_t hash = ActiveCalls::hash_key(key);
        if (run_.active_calls)
            if (const ActiveCall* a = run_.active_calls->find(key, hash)) {
                // The stored count was taken after the call's own tau. If it still stands, nothing
                // was emitted since and the run would recurse in silence: a call registered at
                // count 5 and met again at 5 is a livelock. At count 6 something happened in
                // between, and the loop is closed by an edge instead.
                if (a->label_count == run_.label_count)
                    return finish_with_label(run_, known::livelock);
                // No edge from a state to itself is added. `Merged` ends this run, since the
                // continuation from the earlier state is already followed.
                if (a->state_id != run_.state_id)
                    env_.sink.transitions.push_back(
                        lts::Transition{run_.state_id, a->state_id, known::tau});
                return StepCode::Merged;
            }
        // Catches recursion whose arguments or variables keep changing, so that no key repeats and
        // the test above does not stop it. The limit is tested before the new call is added.
        if (run_.active_calls && run_.active_calls->size() >= kMaxCallDepth) {
            const frontend::syntax::SrcLoc* at = p_.location(stmt_loc);
            lib::stop_run(
                fmt::format("{}error: calls of model function `{}' nest deeper than {}",
                            at ? model::location_prefix(*at) : std::string(),
                            p_.text(p_.functions[fn].name), kMaxCallDepth));
        }
        // Emitted before the call is registered, so that the entry holds the state and label count
        // after it; a loop found later leads back to that state.
        emit(known::tau);
        const std::uint32_t serial = run_.next_call_serial++;
        own_calls().push(ActiveCall{serial, std::move(key), hash, run_.label_count,
                                    run_.state_id, model_table});
        return serial;
    }

    // Every value of a function's return type. An enumeration or integer range declared in the
    // component's own behaviour is not among the model's types: its values come from the slot,
    // an enumeration's typed with the qualified name its literals resolve to, so that chosen
    // values equal written ones.
    void return_type_values(TextId type, std::vector<Choice>& out) {
        const std::string_view name = p_.text(type);
        // For a type the model does not know, the answer is a lone void value; for any name other
        // than "void" that is the sign to look among the types of the instance's component.
        std::vector<ModelValue> values = model::type_values(env_.ctx, name);
        const bool unknown = name != "void" && values.size() == 1 && values[0].is_void();
        if (unknown) {
            const model::VariableSlot& s = slot();
            const std::string_view last = model::last_name_segment(name);
            // The full name is tried before its last segment, so a type written as A.Color is
            // still found when the component lists it as Color. Integer ranges are looked up in
            // the same way.
            auto it = s.enum_types.find(name);
            if (it == s.enum_types.end())
                it = s.enum_types.find(last);
            auto range = s.int_ranges.find(name);
            if (range == s.int_ranges.end())
                range = s.int_ranges.find(last);
            if (it != s.enum_types.end() && !it->second.empty()) {
                // The component's name is put in front: Color of component C gives values of type
                // C.Color. With the bare name they would compare unequal to the literals written
                // in the model.
                const TextId qualified = p_.intern(s.component_name + "." + std::string(last));
                values.clear();
                for (const std::string& literal : it->second)
                    values.push_back(ModelValue::enumeration(qualified, p_.intern(literal)));
            } else if (range != s.int_ranges.end()) {
                values = model::range_values(range->second);
            }
        }
        for (const ModelValue& v : values) {
            Choice& c = out.emplace_back();
            c.kind = ChoiceKind::Value;
            c.value = v;
        }
    }

    // Used for a function whose body does nothing, which leaves its result open: each value of the
    // return type becomes a choice, and the run waits in an `AwaitingValue` frame. At least one
    // choice is offered, even if the type yields no values.
    StepCode value_choice(const FunctionInfo& fn, FunctionId id, TextId target,
                          TextId target_type) {
        std::vector<Choice>& choices = env_.sink.choices;
        choices.clear();
        return_type_values(fn.return_type, choices);
        if (choices.empty())
            choices.emplace_back().kind = ChoiceKind::Value;
        Frame f;
        f.kind = FrameKind::AwaitingValue;
        f.callee = function_key(id);
        f.target = target;
        f.target_type = target_type;
        run_.frames.push_back(f);
        return StepCode::Choice;
    }

    // The name a call is known by in frames: the resolved function's key.
    TextId function_key(FunctionId id) const { return p_.functions[id].key; }

    StepCode enter_function(const CallTarget& t, const Bindings& bindings, TextId target,
                            TextId target_type, std::uint32_t stmt_loc) {
        const FunctionInfo& fn = p_.functions[t.function];
        // Comes before the scope and frame are pushed, so a repeated call leaves the stacks as
        // they were. On a first visit it has also emitted the call's tau and registered the call.
        auto entry = check_call_revisit(t.function, t.model_table, bindings, stmt_loc);
        if (const StepCode* stop = std::get_if<StepCode>(&entry))
            return *stop;
        run_.scopes.push();
        for (const Binding& b : bindings)
            run_.scopes.bind(b.name, b.value);
        Frame f;
        f.kind = FrameKind::FunctionCall;
        f.target = target;
        // Ties the frame to its entry among the active calls; `return_from_call` removes the entry
        // by this number and takes 0 to mean that there is none.
        f.call_serial = std::get<std::uint32_t>(entry);
        f.target_type = target_type;
        f.stmts = fn.body;
        // The parameters' scope belongs to this frame, and `return_from_call` pops it before it
        // stores the result.
        f.owns_scope = true;
        f.model_table = t.model_table;
        run_.frames.push_back(f);
        return StepCode::Proceed;
    }

    // The value of an expression-bodied function for `bindings`; of the caller's locals only the
    // bindings are visible. A run holds no frames for calls inside an expression, so an
    // expression that calls functions is evaluated as guards are, nested calls included (the
    // model refuses statement-bodied functions there when it is built).
    std::optional<ModelValue> expression_function_value(const FunctionInfo& fn,
                                                        const Bindings& bindings) {
        const model::ExprCode& code = p_.exprs[fn.expr];
        // An expression without calls is evaluated directly over a scope that holds just the
        // parameters. One with calls goes to the model's evaluator, which wants the parameters in
        // its own kind of scopes.
        if (code.calls.empty()) {
            const Scopes own = bindings_scope(bindings);
            return eval_expr(env_.ctx, run_.instance_index, own, code);
        }
        model::LocalScopes own;
        own.push();
        for (const Binding& b : bindings)
            own.bind(b.name, b.value);
        model::EvalEnv env{env_.ctx, own, run_.instance_index};
        return model::eval_expr(code, env);
    }

    static Scopes bindings_scope(const Bindings& bindings) {
        Scopes own;
        own.push();
        for (const Binding& b : bindings)
            own.bind(b.name, b.value);
        return own;
    }

    // An expression-bodied function's body has no value for `bindings`.
    StepCode no_body_value(const FunctionInfo& fn, const Bindings& bindings, std::uint32_t loc,
                           std::string_view label) {
        // The parameters are bound again so that the fault is looked for under the same names and
        // values as the failed evaluation.
        const Scopes own = bindings_scope(bindings);
        return no_value(fn.expr, loc, own, label);
    }

    // Calls a function for a declaration or as a plain statement. The arguments are settled first.
    // An expression body is finished on the spot; in a declaration, a body that does nothing
    // becomes a choice of values; other bodies are entered as a frame. The bail labels differ, so
    // that a reason tells the two uses apart.
    StepCode function_call(const CallTarget& t, const CallInfo& call, TextId target,
                           TextId target_type, std::uint32_t stmt_loc, bool declaration) {
        const FunctionInfo& fn = p_.functions[t.function];
        Bindings bindings;
        if (auto stop =
                bind_arguments(fn, call, declaration ? "L1146" : "L832", true, stmt_loc, bindings))
            return *stop;
        if (fn.expression_body) {
            auto v = expression_function_value(fn, bindings);
            if (!v)
                return no_body_value(fn, bindings, stmt_loc, declaration ? "L1176" : "L873");
            if (declaration) {
                if (run_.scopes.empty())
                    lib::internal_error("a declaration without a scope");
                run_.scopes.bind(target, *v);
            }
            // The call shows as one silent step, like the entry of a function with statements. The
            // body was evaluated before it, so a bail in the body adds no step.
            emit(known::tau);
            return StepCode::Proceed;
        }
        // As a plain statement the result is not needed, so such a function is entered as usual
        // instead of splitting the run over values nobody reads.
        if (declaration && fn.only_empty)
            return value_choice(fn, t.function, target, target_type);
        return enter_function(t, bindings, target, target_type, stmt_loc);
    }

    // ---- assignments ----

    StepCode assign(const StmtNode& n) {
        run_.call_location = n.loc;
        const NameInfo& target = p_.names[n.target()];
        // A target of several segments is no variable of the run; the fault text is made from its
        // segments.
        if (target.seg_count != 1) {
            std::vector<std::string_view> segments;
            for (TextId id : p_.name_segments(target))
                segments.push_back(core().text(id));
            return model_bail("L1251", detail::assignment_target_fault(
                                           {env_.ctx, run_.instance_index, run_.scopes,
                                            statement_loc(n.loc)},
                                           segments));
        }
        const TextId x = target.first;
        // Follows the order of `var_decl`: a value that can be had at once is stored, then the
        // call is tried on a requires port and last as a function.
        if (auto v = eval(n.expr()))
            return store_assigned(n, x, *v);
        if (n.call() == kNone)
            return assign_bail(n, detail::no_value_fault({env_.ctx, run_.instance_index,
                                                          run_.scopes, statement_loc(n.loc)},
                                                         *p_.expr_sources[n.expr()]));
        // Its value is stored where a new local and a variable look alike: the target first.
        if (!run_.scopes.find(x) && !env_.ctx.find_slot_var(run_.instance_index, x))
            if (std::optional<detail::ModelFault> fault = lone_target_fault(n, x))
                return assign_bail(n, fault);
        const CallInfo& call = p_.calls[n.call()];
        const NameInfo& name = p_.names[call.name];
        if (std::optional<PortCall> pc = requires_port_call(name)) {
            pc->target = x;
            pc->assignment = true;
            return requires_call(*pc);
        }
        CallTarget t = resolve_call_target(env_, run_, name);
        if (t.kind != TargetKind::Function)
            return assign_bail(n, value_call_fault(t, call, n));
        const FunctionInfo& fn = p_.functions[t.function];
        Bindings bindings;
        // Range checks on the arguments are switched off here; the value assigned is checked
        // against the target's declaration instead.
        if (auto stop = bind_arguments(fn, call, "L1415", false, n.loc, bindings))
            return *stop;
        // As a declaration takes it: the call's step, then the value is assigned like any other.
        if (fn.expression_body) {
            auto v = expression_function_value(fn, bindings);
            if (!v)
                return no_body_value(fn, bindings, n.loc, "L1425");
            emit(known::tau);
            return store_assigned(n, x, *v);
        }
        // The declared type travels with the call's frame, so that `return_from_call` can test the
        // result. Without a declaration it is `kNoText`, which turns that test off.
        const TextId declared_type =
            n.declared() != kNone ? p_.declared_vars[n.declared()].type : kNoText;
        if (fn.only_empty)
            return value_choice(fn, t.function, x, kNoText);
        return enter_function(t, bindings, x, declared_type, n.loc);
    }

    // The target of an assignment that is no variable of the run (a function, a port, a type, a
    // model, or nothing): the store would bind a local of that name, gone with its block.
    std::optional<detail::ModelFault> lone_target_fault(const StmtNode& n, TextId x) const {
        const std::string_view segment = core().text(x);
        return detail::lone_target_fault(
            {env_.ctx, run_.instance_index, run_.scopes, statement_loc(n.loc)}, segment);
    }

    StepCode store_assigned(const StmtNode& n, TextId x, const ModelValue& v) {
        // A new local is allowed at first, and the result then tells whether the name was a
        // variable after all. If one was made and the target has a fault, the assignment bails;
        // otherwise the run goes on with the new local.
        StoredIn where = detail::store_variable(env_.ctx, run_, x, v, true);
        if (where == StoredIn::NewLocal)
            if (std::optional<detail::ModelFault> fault = lone_target_fault(n, x))
                return assign_bail(n, fault);
        StepRecorder* rec = env_.sink.recorder;
        // Applies to writes of instance variables after an out event, while a recorder is on. The
        // values are stored whole under the event's state, so of several writes after one event
        // the last snapshot remains.
        if (where == StoredIn::Slot && rec && run_.recorded_out_state) {
            std::vector<ModelValue> values(env_.ctx.slot_values.begin(),
                                           env_.ctx.slot_values.end());
            rec->recorded_writes[*run_.recorded_out_state] = std::move(values);
        }
        if (n.declared() != kNone) {
            const DeclaredVar& decl = p_.declared_vars[n.declared()];
            // Tested after the store, so the reported state contains the value. A target without a
            // declaration is not tested.
            if (p_.int_out_of_range(v, decl.type, run_.instance_index)) {
                detail::report_range_error(env_, run_.state_id, v, x, decl.type, decl.loc,
                                           "variable", n.loc);
                return finish_with_label(run_, known::range_error);
            }
        }
        return StepCode::Proceed;
    }

    StepCode assign_bail(const StmtNode& n, const std::optional<detail::ModelFault>& fault) {
        if (env_.sink.session.options().bail_reasons)
            detail::write_err_line(
                fmt::format("BAIL_STEP_ASSIGN_EXPR {}",
                            frontend::syntax::debug_text(*p_.expr_sources[n.expr()])));
        // The line with the expression, when asked for, comes out before the one that `bail_step`
        // prints for this label.
        return model_bail("L1473", fault);
    }

    // ---- deferred entries ----

    StepCode defer(const StmtNode& n) {
        // Puts a deferred block on the context's queue together with the variables it will see.
        // Values are copied now, so later changes by the handler do not reach the entry.
        const DeferInfo& info = p_.defers[n.defer()];
        model::DeferredBlock entry;
        entry.body = info.site;
        // Called for its range check before the instance's names are indexed.
        slot();
        const auto& names = core().slots[run_.instance_index].var_names;
        auto values = env_.ctx.slot_vars(run_.instance_index);
        const std::span<const TextId> captures(p_.segments.data() + info.capture_begin,
                                               info.capture_count);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (values[i].is_absent())
                continue;
            // `has_captures` is kept apart from the number of names: a block without a capture
            // list takes the instance variables that hold a value, while one with an empty list
            // takes none of them.
            if (info.has_captures &&
                std::find(captures.begin(), captures.end(), names[i]) == captures.end())
                continue;
            entry.captured.push_back({names[i], values[i]});
        }
        for (std::uint32_t k = 0; k < run_.scopes.depth(); ++k)
            for (const Binding& local : run_.scopes.scope(k)) {
                // Locals are captured whether or not a list names them. With an instance variable
                // x = 1 and a local x = 2, the captured x becomes 2 and x joins `own_names`. A
                // local equal to the value already captured changes nothing and is not marked.
                auto it = std::find_if(entry.captured.begin(), entry.captured.end(),
                                       [&](const Binding& b) { return b.name == local.name; });
                if (it == entry.captured.end()) {
                    entry.captured.push_back(local);
                    entry.own_names.push_back(local.name);
                } else if (!(it->value == local.value)) {
                    entry.own_names.push_back(local.name);
                    it->value = local.value;
                }
            }
        if (info.has_captures)
            entry.restore_names.emplace(captures.begin(), captures.end());
        entry.comp_idx = run_.instance_index;
        env_.ctx.defer_queue.push_back(std::move(entry));
        // The entry is already in the queue when the size is tested, so a limit of 3 accepts the
        // third entry and the fourth ends the run, leaving the location in the notes.
        if (env_.ctx.defer_queue.size() <= env_.ctx.queue_size_defer)
            return StepCode::Proceed;
        env_.sink.session.notes.defer_overflow_location = p_.optional_location(n.loc);
        if (env_.sink.recorder)
            if (const std::optional<frontend::syntax::SrcLoc>& loc =
                    env_.sink.session.notes.defer_overflow_location)
                env_.sink.recorder->recorded_defer_overflows[run_.state_id] = *loc;
        return finish_with_label(run_, known::defer_queue_full);
    }

    // A run that comes back to where it was closes a loop only with as much of its call's
    // promise kept (and of what another provides port may send): each round that sends another
    // of its out events goes on to where it breaks.
    void append_promise(std::vector<std::uint32_t>& key) const {
        // The 64-bit value is split into its low and high words: 0x0000000500000002 gives 2 and
        // then 5. The part about the other port is added only if events there are being followed.
        key.push_back(static_cast<std::uint32_t>(run_.promise));
        key.push_back(static_cast<std::uint32_t>(run_.promise >> 32));
        key.push_back(run_.promise_sent);
        if (run_.sends_sent != 0) {
            key.push_back(static_cast<std::uint32_t>(run_.sends));
            key.push_back(static_cast<std::uint32_t>(run_.sends >> 32));
            key.push_back(run_.sends_sent);
        }
    }

    // ---- the instance queue at the end of the run ----

    StepCode drain() {
        // Works off the instance's own queue, one entry to a call: an empty queue ends the run, a
        // single fitting handler is entered and answered with `Again`, several give a fork. The
        // call to `slot` checks the instance index before the queue is indexed by it.
        slot();
        std::vector<model::PendingCall>& queue = env_.ctx.pending[run_.instance_index];
        if (queue.empty())
            return StepCode::Done;
        std::vector<std::uint32_t> key;
        // `capture` overwrites `key`, so it has to come before the parts that are appended. The
        // promise belongs to the key because two visits that differ in it can end differently.
        env_.sink.session.capture(env_.ctx, key);
        detail::append_slot_lists(key, env_.ctx);
        append_promise(key);
        if (run_.drain_visits && !run_.drain_visits->empty()) {
            if (auto it = run_.drain_visits->find(key); it != run_.drain_visits->end()) {
                // The earlier visit with the same key gives its label count and state. If the
                // labels since then are silent, the queue keeps feeding itself without visible
                // progress, and the run is a livelock. Otherwise an edge leads back to that state
                // and this run stops.
                const auto [count, sid] = it->second;
                if (only_silent_since(count)) {
                    queue.clear();
                    return finish_with_label(run_, known::livelock);
                }
                // A cycle with visible labels folds back to the earlier state, in a replay too:
                // the replay follows the LTS round the loop, and a trail that ends in it stops
                // there as any trail does.
                if (sid != run_.state_id)
                    env_.sink.transitions.push_back(
                        lts::Transition{run_.state_id, sid, known::tau});
                queue.clear();
                return StepCode::Merged;
            }
        }
        // Visits are shared between copies of a run until one of them writes, as with the active
        // calls; a visit noted in one fork must not look like a loop in another.
        if (!run_.drain_visits)
            run_.drain_visits = std::make_shared<DrainVisits>();
        else if (run_.drain_visits.use_count() > 1)
            run_.drain_visits = std::make_shared<DrainVisits>(*run_.drain_visits);
        (*run_.drain_visits)[std::move(key)] = {run_.label_count, run_.state_id};

        // Copied before the erase, since the entry is still needed to pick the handler. The visit
        // above was noted with the entry still in the queue.
        const model::PendingCall head = queue.front();
        queue.erase(queue.begin());
        // The next handler starts afresh; otherwise its writes would be recorded under the last
        // out event of the one before it.
        run_.recorded_out_state.reset();
        if (StepRecorder* rec = env_.sink.recorder)
            rec->recorded_enqueues.push_back({head.port, run_.state_id, true, head.event});

        const model::VariableSlot& s = slot();
        auto scopes = env_.sink.session.scratch().scopes.lease();
        model::LocalScopes& guard_scopes = *scopes;
        guard_scopes.clear();
        guard_scopes.push();
        // The handlers that match the entry and whose guard holds are collected before any of them
        // is entered, so their guards see the same context.
        detail::SmallVec<std::uint32_t, 4> enabled;
        for (std::uint32_t a = 0; a < s.arms.size(); ++a) {
            const model::HandlerArm& arm = s.arms[a];
            if (arm.port_id == head.port && arm.event_id == head.event &&
                detail::handler_guard_holds(env_.ctx, run_.instance_index, arm, guard_scopes))
                enabled.push_back(a);
        }
        if (enabled.empty()) {
            // No handler takes the event, so the run ends as illegal and the entries still waiting
            // are dropped.
            queue.clear();
            return finish_with_label(run_, known::illegal);
        }
        if (enabled.size() == 1) {
            // The step that takes the event from the queue is silent, and it is emitted before the
            // handler's block is pushed.
            emit(known::tau);
            enter_arm(run_, enabled[0]);
            return StepCode::Again;
        }
        // The run can go on in more than one way, which is noted with the state and the event,
        // written with the prefix for queue entries.
        env_.sink.session.notes.ambiguous_triggers.emplace_back(
            run_.state_id, fmt::format("{}{}.{}", lts::text::qdrain_prefix, p_.text(head.port),
                                       p_.text(head.event)));
        std::vector<ExecRun>& forks = env_.sink.forks;
        forks.clear();
        for (std::uint32_t a : enabled) {
            // Each handler gets a copy of the run with a state number of its own, and the edges
            // start at the state they share. A run at 9 with `next_id` at 14 and two handlers
            // gives 9 to 14 and 9 to 15. The original run stays where it is; the caller goes on
            // with `forks`.
            ExecRun copy = run_;
            const std::uint64_t id = env_.sink.next_id++;
            env_.sink.transitions.push_back(lts::Transition{run_.state_id, id, known::tau});
            env_.sink.workspace.append_label(copy, known::tau);
            enter_arm(copy, a);
            copy.state_id = id;
            forks.push_back(std::move(copy));
        }
        return StepCode::Fork;
    }

    // Every label since the visit is silent ("tau" or "<flush>").
    bool only_silent_since(std::uint64_t count) const {
        const ExecWorkspace& ws = env_.sink.workspace;
        // Walks the chain back from the newest label for as many steps as were added since the
        // visit: with 7 labels now and 4 then, it looks at the last three and stops at the first
        // visible one.
        std::uint32_t node = run_.label_tail;
        for (std::uint64_t k = run_.label_count; k > count; --k) {
            const LabelId l = ws.label_nodes[node].label;
            if (l != known::tau && l != known::flush)
                return false;
            node = ws.label_nodes[node].prev;
        }
        return true;
    }

    // Pushes the handler's scope and block onto the given run. The parameters are bound to default
    // values, so their names exist in the body. `arm_bodies` is read with the same arm index as
    // the slot's arms, so the two lists have to stay in the same order.
    void enter_arm(ExecRun& r, std::uint32_t arm) {
        const model::HandlerArm& a = slot().arms[arm];
        r.scopes.push();
        for (TextId prm : a.parameter_ids)
            r.scopes.bind(prm, ModelValue());
        r.frames.push_back(block_frame(p_.arm_bodies[r.instance_index][arm]));
    }

    Env& env_;
    ExecRun& run_;
    const ExecProgram& p_;
};

} // namespace

// Advances one run until it ends, bails or needs its caller. The stepper is made anew for each
// call, so what has to last from one call to the next lies in the run, the context and the sink.
StepCode step_one(ExecRun& run, ModelContext& ctx, StepSink& sink) {
    Env env{ctx, sink.session.program(), sink};
    if (run.instance_index >= ctx.core->slots.size())
        lib::internal_error("slot index {} out of range ({} slots)", run.instance_index,
                            ctx.core->slots.size());
    return Stepper(env, run).run();
}

} // namespace corvane::exec

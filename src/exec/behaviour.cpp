/*
 * Works out what the ports of a model context can do next and moves their states once events have
 * happened. A port with an automaton is answered from the transitions of its current state; one
 * without falls back on its arms, whose bodies are either run on copied values or walked for the
 * out events they mention. Checks on label sequences and bit masks of still possible transitions
 * build on the same state tables. The queries append to or fill lists given by the caller, while
 * the advance functions write port states and variables into the context. A trigger's events
 * should be matched against the state they were enabled in, before that state is moved.
 */
#include "exec/behaviour.h"

#include "exec/detail/model_faults.h"
#include "exec/small_vec.h"
#include "lib/failure.h"
#include "lib/nested_lists.h"
#include "lib/overloaded.h"
#include "lts/label_rows.h"
#include "model/checks.h"
#include "model/eval.h"
#include "model/iface_lts.h"
#include "model/walkers.h"

#include <algorithm>
#include <bit>

namespace corvane::exec {

using frontend::syntax::EventDirection;
using frontend::syntax::PortDirection;
using model::InterfaceLts;
using model::ModelCore;
using model::ModelPort;
using model::StmtProgram;
using model::ValueScope;

namespace {

// An index past the end is reported with its number before the vector is read.
const ModelPort& port_at(const ModelCore& core, PortIndex p) {
    if (p >= core.ports.size())
        lib::internal_error("port index {} out of range ({} ports)", p, core.ports.size());
    return core.ports[p];
}

// Automaton states go through this check wherever a state number comes from the context, a caller
// or a transition target, so a stale number fails loudly instead of reading past the table.
const model::IfaceState& state_at(const InterfaceLts& lts, std::uint32_t s) {
    if (s >= lts.states.size())
        lib::internal_error("interface state {} out of range ({} states)", s, lts.states.size());
    return lts.states[s];
}

// The variables of slot 0 (the scope of the client port of an interface model); the dropped
// ones are not in its list, and a scope passes them over.
ValueScope first_slot_scope(const ModelContext& ctx) {
    if (ctx.core->slots.empty())
        lib::internal_error("a context without instances");
    return ValueScope::of(ctx.core->slots[0].var_names, ctx.slot_vars(0));
}

// The first event with this name decides, so an in event gives false, as does a name the port does
// not declare.
bool is_out_event(const model::TextPool& pool, TextId name,
                  std::span<const frontend::syntax::Event> events) {
    const std::string_view text = pool.text(name);
    for (const frontend::syntax::Event& e : events)
        if (e.name == text)
            return e.direction == EventDirection::Out;
    return false;
}

// Runs a port arm's statements on a list of values: assignments, out events, branches, the
// reply.
class PortArmRun {
  public:
    // The run keeps references to the caller's vectors and reply. Assignments change `values` in
    // place, out events are appended, and the reply keeps the value it came with if no reply
    // statement is reached.
    PortArmRun(const ModelPort& port, const model::TextPool& pool, std::vector<ModelValue>& values,
               std::vector<TextId>& out_events, ModelValue& reply)
        : port_(port), program_(port.program), pool_(pool), values_(values), out_(out_events),
          reply_(reply) {}

    // Blocks and taken branches are entered as lib/nested_lists.h walks them (an else-if chain
    // nests one list per arm).
    void list(std::uint32_t l) {
        lib::walk_nested_lists(program_.list(l), [&](std::uint32_t node, auto& enter) {
            stmt(node, enter);
            return false;
        });
    }

  private:
    // Built anew for each expression, so a statement reads the values that earlier assignments in
    // the same arm left behind.
    ValueScope scope() const { return ValueScope::of(port_.var_names, values_); }

    template <class Enter> void stmt(std::uint32_t i, Enter& enter) {
        const StmtProgram::Node& n = program_.nodes[i];
        switch (n.kind) {
        case StmtProgram::Kind::Compound:
            enter(program_.list(n.list));
            break;
        case StmtProgram::Kind::Assign:
            if (n.name != kNoText && n.expr != model::kNone) {
                // The right side is evaluated before anything is written, so an assignment such as
                // x = x + 1 reads the old x. A name that is not a variable of the port changes
                // nothing.
                ModelValue v = model::eval_in_scope(program_.exprs[n.expr], scope());
                for (std::size_t k = 0; k < port_.var_names.size(); ++k)
                    if (port_.var_names[k] == n.name) {
                        // Names and values run in parallel: position k in `var_names` is position
                        // k in `values_`.
                        values_[k] = v;
                        break;
                    }
            }
            break;
        case StmtProgram::Kind::Call:
            // Calls count here only when their last segment is an out event of the port. Function
            // bodies are not entered, unlike in TreeWalk.
            if (n.call_last != kNoText && is_out_event(pool_, n.call_last, port_.events))
                out_.push_back(n.call_last);
            break;
        case StmtProgram::Kind::If:
            if (model::eval_guard(program_.exprs[n.expr], scope())) {
                // An absent branch is marked by kNone and must not be entered. The one-element
                // span points into the program's own node, so it stays valid however late the walk
                // reads it.
                if (n.then_node != model::kNone)
                    enter(std::span(&n.then_node, 1));
            } else if (n.else_node != model::kNone) {
                enter(std::span(&n.else_node, 1));
            }
            break;
        case StmtProgram::Kind::Guard:
            if (model::eval_guard(program_.exprs[n.expr], scope()) && n.then_node != model::kNone)
                enter(std::span(&n.then_node, 1));
            break;
        case StmtProgram::Kind::Reply:
            // A reply without an expression stores a default value, and a later reply replaces an
            // earlier one. The statements after a reply still run.
            reply_ = n.expr == model::kNone ? ModelValue()
                                            : model::eval_in_scope(program_.exprs[n.expr], scope());
            break;
        // These kinds leave the values, the out events and the reply as they are.
        case StmtProgram::Kind::VarDecl:
        case StmtProgram::Kind::Illegal:
        case StmtProgram::Kind::Other:
            break;
        }
    }

    const ModelPort& port_;
    const StmtProgram& program_;
    const model::TextPool& pool_;
    std::vector<ModelValue>& values_;
    std::vector<TextId>& out_;
    ModelValue& reply_;
};

// The out events a statement tree can send (its calls of out events, in order), following calls
// of one-segment functions of `functions` into their bodies.
class TreeWalk {
  public:
    TreeWalk(std::span<const frontend::syntax::Event> events,
             const lib::TextMap<frontend::syntax::FunctionDecl>* functions, model::TextPool& pool,
             std::vector<TextId>& out)
        : events_(events), functions_(functions), pool_(pool), out_(out) {}

    // Walked as lib/nested_lists.h walks nested lists (an else-if chain nests one per arm).
    void list(std::span<const frontend::syntax::Stmt> stmts) {
        lib::walk_nested_lists(stmts, [&](const frontend::syntax::Stmt& s, auto& enter) {
            stmt(s, enter);
            return false;
        });
    }

  private:
    template <class Enter> void stmt(const frontend::syntax::Stmt& s, Enter& enter) {
        using frontend::syntax::Stmt;
        visit(lib::overloaded{
                  [&](const Stmt::Compound& c) { enter(c.stmts.get()); },
                  [&](const Stmt::Call& c) { call(c.callee); },
                  [&](const Stmt::If& x) {
                      // Conditions are not evaluated here, so both branches are entered. An if
                      // that sends x in one branch and y in the other contributes both x and y.
                      enter(std::span(&*x.then_branch, 1));
                      if (x.else_branch)
                          enter(std::span(&**x.else_branch, 1));
                  },
                  [&](const frontend::syntax::GuardedBlock& g) { enter(std::span(&*g.body, 1)); },
                  [](lib::one_of<frontend::syntax::VarDecl, Stmt::Assign, Stmt::NameStmt,
                                 frontend::syntax::OnClause, Stmt::Defer, Stmt::Return, Stmt::Reply,
                                 Stmt::Illegal, Stmt::DeclarativeIllegal, Stmt::Empty,
                                 Stmt::Blocking> auto&) {},
              },
              s.kind);
    }

    // Looks for an out event named by the last segment first and for a function second, so an out
    // event wins over a function of the same name.
    void call(const frontend::syntax::CompoundName& name) {
        // A callee without segments falls back on a member string, so the reference is bound to an
        // object that lives as long as the walk.
        const std::string& last = name.segments.empty() ? empty_ : name.segments.back();
        for (const frontend::syntax::Event& e : events_)
            if (e.name == last && e.direction == EventDirection::Out) {
                // The syntax tree holds plain text, so the name is interned to give the id that
                // the callers compare.
                out_.push_back(pool_.intern(last));
                return;
            }
        // Functions may call themselves, and each followed call is a real recursion, so the depth
        // is bounded. Depth starts at 0 and a body is entered while it is at most 64, which allows
        // 65 nested bodies; the call beyond that adds nothing.
        if (name.segments.size() != 1 || !functions_ || depth_ > 64)
            return;
        auto it = functions_->find(name.segments[0]);
        if (it == functions_->end())
            return;
        // A function whose body is not a list of statements contributes no events.
        if (const auto* st =
                std::get_if<frontend::syntax::FunctionBody::Statements>(&it->second.body.kind)) {
            ++depth_;
            // The body is walked to its end before the call returns, so its events land at the
            // place of the call, and the depth can be taken back right after.
            list(st->stmts.get());
            --depth_;
        }
    }

    std::span<const frontend::syntax::Event> events_;
    const lib::TextMap<frontend::syntax::FunctionDecl>* functions_;
    model::TextPool& pool_;
    std::vector<TextId>& out_;
    std::string empty_;
    int depth_ = 0;
};

// Whether a guard of a port's own arm holds: in the port's variables, or, for the client port of
// an interface model, in the first instance's.
bool port_arm_guard_holds(const ModelContext& ctx, PortIndex p, const model::PortArm& arm) {
    if (!arm.guard_code)
        return true;
    const ModelCore& core = *ctx.core;
    // The index is not checked again here: both callers have already looked the port up with it.
    const ModelPort& port = core.ports[p];
    if (core.is_interface && port.name == core.default_port_name)
        return model::eval_guard(*arm.guard_code, first_slot_scope(ctx));
    return model::eval_guard(*arm.guard_code, ValueScope::of(port.var_names, ctx.port_vars(p)));
}

// Order and length both count: [x, y] matches neither [y, x] nor [x]. Two empty lists are equal.
bool same_names(std::span<const TextId> a, std::span<const TextId> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Moves a port to another automaton state. The port must have an automaton, as it is dereferenced
// unchecked.
void set_port_state(ModelContext& ctx, PortIndex p, std::uint32_t state, bool load_values) {
    const InterfaceLts& lts = *ctx.core->ports[p].automaton;
    // Called for its range check alone, so a bad state number is caught before it is stored in the
    // context.
    state_at(lts, state);
    ctx.port_states[p] = state;
    // Callers pass false when the variables already hold values that the target state's own must
    // not overwrite.
    if (load_values) {
        auto vars = lts.vars(state);
        auto held = ctx.port_vars(p);
        std::copy(vars.begin(), vars.end(), held.begin());
    }
}

} // namespace

// Tries three sources in turn and stops at the first that yields something: the transitions of the
// automaton's current state, the port's arms, then the values of the event's declared reply type.
// Choices are appended, and at least one is added on every normal return, so a caller can count on
// having an outcome to explore.
void reply_outcomes(const ModelContext& ctx, PortIndex p, TextId event, std::vector<Choice>& out) {
    const ModelCore& core = *ctx.core;
    const ModelPort& port = port_at(core, p);
    if (port.automaton) {
        const model::IfaceState& st = state_at(*port.automaton, ctx.port_states[p]);
        bool any = false;
        for (const model::IfaceTransition& t : st.transitions) {
            if (t.event != event)
                continue;
            // Each matching transition gives its own choice, so two transitions on one event with
            // different replies become two outcomes.
            Choice& c = out.emplace_back();
            c.kind = ChoiceKind::Reply;
            c.value = t.reply;
            for (TextId o : t.out_events)
                c.out_events.push_back(o);
            any = true;
        }
        if (any)
            return;
    }
    bool any = false;
    if (!port.arms.empty()) {
        std::vector<ModelValue> values;
        std::vector<TextId> outs;
        const ValueScope scope = ValueScope::of(port.var_names, ctx.port_vars(p));
        for (const model::PortArm& arm : port.arms) {
            if (arm.event_id != event)
                continue;
            // The guards of an external port are not evaluated: each of its arms for the event
            // counts as possible. For other ports a false guard drops the arm.
            if (!port.external && arm.guard_code && !model::eval_guard(*arm.guard_code, scope))
                continue;
            auto held = ctx.port_vars(p);
            // Each arm starts from a fresh copy of the port's variables. Without it, the
            // assignments of one arm would leak into the next; the context itself is never changed
            // here.
            values.assign(held.begin(), held.end());
            outs.clear();
            // Stays at its default value when the arm's body has no reply that runs.
            ModelValue reply;
            PortArmRun(port, *core.pool, values, outs, reply).list(arm.body_list);
            Choice& c = out.emplace_back();
            c.kind = ChoiceKind::Reply;
            c.value = reply;
            for (TextId o : outs)
                c.out_events.push_back(o);
            any = true;
        }
    }
    if (any)
        return;
    // Reached when neither the automaton nor an arm answered the event, so any value of the
    // declared type is taken as a possible reply.
    const std::string type = event_reply_type(ctx, p, event);
    // `out` may already hold choices from the caller, so the test below compares sizes instead of
    // asking whether the list is empty.
    const std::size_t before = out.size();
    if (type != "void")
        for (const ModelValue& v : model::type_values(ctx, type)) {
            Choice& c = out.emplace_back();
            c.kind = ChoiceKind::Reply;
            c.value = v;
        }
    // A void event, or a type for which no values are listed, still gets one choice, with the
    // default value.
    if (out.size() == before) {
        Choice& c = out.emplace_back();
        c.kind = ChoiceKind::Reply;
    }
}

std::vector<Choice> reply_outcomes(const ModelContext& ctx, PortIndex port, TextId event) {
    std::vector<Choice> out;
    reply_outcomes(ctx, port, event, out);
    return out;
}

// The events are searched by text because the declarations hold strings. An event the port does
// not declare also yields "void", which leads reply_outcomes to a single plain reply.
std::string event_reply_type(const ModelContext& ctx, PortIndex p, TextId event) {
    const ModelCore& core = *ctx.core;
    const std::string_view name = core.text(event);
    for (const frontend::syntax::Event& e : port_at(core, p).events)
        if (e.name == name)
            return frontend::syntax::joined_segments(e.return_type.segments);
    return "void";
}

namespace {

// Calls `emit` for each modal step the port can take now, with its modality, a function that fills
// in the events, and whether the step ends in a range error. `emit` returns false to stop the
// search. The events are handed over as a function so that a caller who does not need them never
// pays for walking an arm's body.
template <class Emit>
void for_each_enabled_trigger(const ModelContext& ctx, PortIndex p, Emit&& emit) {
    const ModelCore& core = *ctx.core;
    const ModelPort& port = port_at(core, p);
    // An automaton answers alone: if its state has no spontaneous transitions, nothing is enabled,
    // and the arms are not consulted.
    if (port.automaton) {
        const model::IfaceState& st = state_at(*port.automaton, ctx.port_states[p]);
        for (const model::SpontaneousTransition& sp : st.spontaneous)
            if (!emit(
                    sp.modality,
                    [&](std::vector<TextId>& out) {
                        out.assign(sp.emitted.begin(), sp.emitted.end());
                    },
                    sp.transition.range_error))
                return;
        return;
    }
    // Arms hold their event as an id, so the two modal names are interned once to be compared as
    // numbers.
    const TextId optional = core.intern(lts::text::optional);
    const TextId inevitable = core.intern(lts::text::inevitable);
    const bool client = core.is_interface && port.name == core.default_port_name;
    // Functions are known only for the client port of an interface model, from its first instance.
    // For other ports the pointer is null and the walk does not follow function calls.
    const lib::TextMap<frontend::syntax::FunctionDecl>* functions =
        client && !core.slots.empty() ? &core.slots[0].functions : nullptr;
    for (const model::PortArm& arm : port.arms) {
        if (arm.event_id != optional && arm.event_id != inevitable)
            continue;
        // As in reply_outcomes, the guards of an external port are ignored.
        if (!port.external && !port_arm_guard_holds(ctx, p, arm))
            continue;
        const lts::Modality m =
            arm.event_id == inevitable ? lts::Modality::Inevitable : lts::Modality::Optional;
        // A step taken from an arm never carries a range error; that flag comes from automaton
        // transitions.
        if (!emit(
                m,
                [&](std::vector<TextId>& out) {
                    out.clear();
                    TreeWalk(port.events, functions, *core.pool, out).list(arm.body);
                },
                false))
            return;
    }
}

} // namespace

// Appends to `out` without clearing it. `functions` may be null, in which case calls that are not
// out events are passed over.
void statement_tree_walk(std::span<const frontend::syntax::Stmt> stmts,
                         std::span<const frontend::syntax::Event> events,
                         const lib::TextMap<frontend::syntax::FunctionDecl>* functions,
                         model::TextPool& pool, std::vector<TextId>& out) {
    TreeWalk(events, functions, pool, out).list(stmts);
}

std::vector<EnabledTrigger> enabled_triggers(const ModelContext& ctx, PortIndex port) {
    std::vector<EnabledTrigger> out;
    // Returning true keeps the search going, and `fill` writes the events straight into the new
    // entry.
    for_each_enabled_trigger(ctx, port, [&](lts::Modality m, auto&& fill, bool range_error) {
        EnabledTrigger& t = out.emplace_back();
        t.modality = m;
        fill(t.events);
        t.range_error = range_error;
        return true;
    });
    return out;
}

bool has_enabled_trigger(const ModelContext& ctx, PortIndex port) {
    bool any = false;
    // Stops at the first step and never calls the fill function, so no statement tree is walked
    // just to learn that something is enabled.
    for_each_enabled_trigger(ctx, port, [&](lts::Modality, auto&&, bool) {
        any = true;
        return false;
    });
    return any;
}

// True when the first instance has at least one arm for this port and event whose guard holds. An
// event that no arm names gives false, so it is not offered as a trigger.
bool handler_unguarded_or_true(const ModelContext& ctx, const ExecProgram& program, TextId port,
                               TextId event) {
    const ModelCore& core = *ctx.core;
    if (core.slots.empty())
        lib::internal_error("a context without instances");
    const auto& arms = core.slots[0].arms;
    const std::span<const std::uint32_t> named = program.trigger_arms(port, event);
    if (named.empty())
        return false;
    model::LocalScopes scopes;
    // The program gives positions in the first instance's arm list, so `program` and `ctx` must
    // describe the same model.
    for (std::uint32_t a : named)
        if (detail::handler_guard_holds(ctx, 0, arms[a], scopes))
            return true;
    return false;
}

// Lists port and event pairs that can arrive now. Two sides have to agree: the port must accept
// the event in its present state, and the first instance must have a handler for it whose guard
// holds.
void enabled_provides_triggers(const ModelContext& ctx, const ExecProgram& program,
                               std::vector<std::pair<TextId, TextId>>& out) {
    // Runs for every state: names come interned from the program, so nothing here hashes a
    // text or allocates once `out` has grown.
    out.clear();
    const ModelCore& core = *ctx.core;
    // In an interface model the handlers are found under the default port's name, while the pairs
    // in `out` still carry the declared port's name.
    const TextId handler_port = core.is_interface ? program.default_port_text : kNoText;
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != PortDirection::Provides || decl.port == kNone)
            continue;
        const PortIndex p = decl.port;
        const ModelPort& port = core.ports[p];
        const TextId port_name = decl.name;
        const TextId handler = core.is_interface ? handler_port : port_name;
        if (port.automaton) {
            // The in events the interface takes in its state, in its event order (a state out
            // of range is an internal error).
            (void)state_at(*port.automaton, ctx.port_states[p]);
            for (std::uint32_t e : program.iface_events(p, ctx.port_states[p])) {
                // `e` is a position in the port's event list, not a name, and is turned into the
                // event's id here.
                const TextId event = program.port_events[p][e].name;
                if (handler_unguarded_or_true(ctx, program, handler, event))
                    out.emplace_back(port_name, event);
            }
            continue;
        }
        for (const PortEventInfo& ev : program.port_events[p]) {
            if (ev.direction != EventDirection::In)
                continue;
            const TextId event = ev.name;
            // A port without arms restricts nothing and accepts each in event. Once it has arms,
            // one of them must be for the event and have a guard that holds.
            const bool accepted =
                port.arms.empty() ||
                std::any_of(port.arms.begin(), port.arms.end(), [&](const model::PortArm& a) {
                    return a.event_id == event && port_arm_guard_holds(ctx, p, a);
                });
            if (accepted && handler_unguarded_or_true(ctx, program, handler, event))
                out.emplace_back(port_name, event);
        }
    }
}

// Appends a flush label for each provides port that sent an out event in `labels`. With labels
// holding one out event of port p and none of port q, a flush of p is added and q gets none. A
// system model adds nothing.
void queue_flush_labels(const ExecProgram& program, const ModelContext& ctx,
                        std::vector<lts::LabelId>& labels) {
    const ModelCore& core = *ctx.core;
    if (core.is_system)
        return;
    const TextId default_port =
        core.is_interface ? program.intern(core.default_port_name) : kNoText;
    // The length is taken before the loop, so flush labels added for earlier ports are not scanned
    // as if they were events.
    const std::size_t end = labels.size();
    for (const DeclaredPort& decl : program.declared_ports) {
        if (decl.direction != PortDirection::Provides)
            continue;
        const TextId name = core.is_interface ? default_port : decl.name;
        bool sent = false;
        for (std::size_t i = 0; i < end && !sent; ++i) {
            auto pe = program.event_of_label(labels[i]);
            if (!pe || pe->first != name)
                continue;
            // The label must be an out event of some provides port found in the context.
            for (const DeclaredPort& other : program.declared_ports) {
                if (other.direction != PortDirection::Provides || other.port == kNone)
                    continue;
                // In an interface model all provides ports go by the default port's name, so the
                // event lookup decides. Elsewhere only a declaration with the label's port name
                // passes.
                const TextId other_name = core.is_interface ? default_port : other.name;
                const PortEventInfo* e = program.port_event(other.port, pe->second);
                if (other_name == name && e && e->direction == EventDirection::Out) {
                    sent = true;
                    break;
                }
            }
        }
        if (sent)
            labels.push_back(program.flush_label(name));
    }
}

namespace {

// The provides declaration (its position in `declared_ports`, with a port in the context) that
// the label names with an event of its port's interface, and that event.
struct PortEventOf {
    std::uint32_t decl = kNone;
    // Null when the label names no such event; `decl` has a meaning only when this is set.
    const PortEventInfo* event = nullptr;
};

// The direction of the event is not tested here: out_event_ports wants out events alone, while
// scan_port_entries needs both directions.
PortEventOf provides_event_of(const ExecProgram& program, lts::LabelId label) {
    const auto pe = program.event_of_label(label);
    if (!pe)
        return {};
    const std::optional<std::uint32_t> d = program.declared_port(pe->first);
    if (!d)
        return {};
    const DeclaredPort& decl = program.declared_ports[*d];
    if (decl.direction != PortDirection::Provides || decl.port == kNone)
        return {};
    const PortEventInfo* e = program.port_event(decl.port, pe->second);
    return e ? PortEventOf{*d, e} : PortEventOf{};
}

} // namespace

// Gives positions in `declared_ports`, ascending and without repeats: labels whose out events
// belong to declarations 2, 0 and 2 yield 0 and 2.
void out_event_ports(const ExecProgram& program, std::span<const lts::LabelId> labels,
                     std::vector<std::uint32_t>& out) {
    out.clear();
    for (lts::LabelId l : labels) {
        const PortEventOf pe = provides_event_of(program, l);
        if (pe.event && pe.event->direction == EventDirection::Out)
            out.push_back(pe.decl);
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// True when some provides port sent out events that its interface cannot account for. A port's out
// events must together equal what one spontaneous transition emits, either in its state before the
// labels or in the state reached by its first in event. Ports without out events or without an
// automaton pass, as does the port named by `skip`.
bool scan_port_entries(const ExecProgram& program, const ModelContext& ctx,
                       std::span<const lts::LabelId> labels, std::optional<TextId> skip,
                       std::span<const std::uint32_t> states) {
    const ModelCore& core = *ctx.core;
    if (core.is_interface)
        return false;
    auto state_of = [&](PortIndex p) {
        // `states` overrides the context for the ports it covers; an index beyond its end, or an
        // empty span, falls back on the context's state.
        return p < states.size() ? states[p] : ctx.port_states[p];
    };
    // Each label is read once: the ports it names, in declaration order, are the ones to test.
    struct Named {
        std::uint32_t decl;
        std::uint32_t at; // the label's position, which orders a port's events
        const PortEventInfo* event;
    };
    detail::SmallVec<Named, 8> named;
    for (std::uint32_t at = 0; at < labels.size(); ++at) {
        const PortEventOf pe = provides_event_of(program, labels[at]);
        if (pe.event && !(skip && *skip == program.declared_ports[pe.decl].name))
            named.push_back({pe.decl, at, pe.event});
    }
    // Groups the entries by port and keeps label order within each group. std::sort is not stable,
    // so the position is compared explicitly; the later comparison of event lists depends on that
    // order.
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        return a.decl != b.decl ? a.decl < b.decl : a.at < b.at;
    });
    std::vector<TextId> collected;
    for (std::uint32_t i = 0; i < named.size();) {
        const DeclaredPort& decl = program.declared_ports[named[i].decl];
        const ModelPort& port = core.ports[decl.port];
        collected.clear();
        std::optional<TextId> first_in;
        std::uint32_t j = i;
        for (; j < named.size() && named[j].decl == named[i].decl; ++j) {
            if (named[j].event->direction == EventDirection::Out)
                collected.push_back(named[j].event->name);
            else if (!first_in)
                first_in = named[j].event->name;
        }
        // Moved on before the checks below, because their `continue` would otherwise meet the same
        // group forever.
        i = j;
        if (collected.empty() || !port.automaton)
            continue;
        const InterfaceLts& lts = *port.automaton;
        const std::uint32_t from = state_of(decl.port);
        const model::IfaceState& st = state_at(lts, from);
        auto explains = [&](const model::IfaceState& s) {
            return std::any_of(s.spontaneous.begin(), s.spontaneous.end(),
                               [&](const model::SpontaneousTransition& sp) {
                                   return same_names(sp.emitted, collected);
                               });
        };
        if (explains(st))
            continue;
        // With no in event the port has no other state to try, so the events stay unexplained.
        if (!first_in)
            return true;
        const std::span<const std::uint32_t> on =
            program.iface_transitions(decl.port, from, *first_in);
        if (on.empty())
            return true;
        // The positions index the transitions of `st`, and the first one listed for the event
        // decides which state is tried.
        if (!explains(state_at(lts, st.transitions[on.front()].target)))
            return true;
    }
    return false;
}

// Judges by the last label that is an out event of a provides port: true when some spontaneous
// transition of that port's state 0 emits it. Labels that contain a defer give false at once, as
// do labels without such an event.
bool is_crossport_noncompliance(const ExecProgram& program, const ModelContext& ctx,
                                std::span<const lts::LabelId> labels) {
    if (std::find(labels.begin(), labels.end(), lts::known_label::defer) != labels.end())
        return false;
    const ModelCore& core = *ctx.core;
    // Tests the unsigned index before lowering it: three labels are visited as 2, 1, 0, and an
    // empty span not at all.
    for (std::size_t i = labels.size(); i-- > 0;) {
        auto pe = program.event_of_label(labels[i]);
        if (!pe)
            continue;
        for (const DeclaredPort& decl : program.declared_ports) {
            if (decl.direction != PortDirection::Provides || decl.port == kNone ||
                decl.name != pe->first)
                continue;
            const PortEventInfo* e = program.port_event(decl.port, pe->second);
            if (!e || e->direction != EventDirection::Out)
                continue;
            const ModelPort& port = core.ports[decl.port];
            // The search ends with this port; earlier labels are not tried in its place.
            if (!port.automaton)
                return false;
            const model::IfaceState& s0 = state_at(*port.automaton, 0);
            return std::any_of(s0.spontaneous.begin(), s0.spontaneous.end(),
                               [&](const model::SpontaneousTransition& sp) {
                                   // Being among the emitted events is enough here; the whole list
                                   // need not match, unlike in scan_port_entries.
                                   return std::find(sp.emitted.begin(), sp.emitted.end(),
                                                    pe->second) != sp.emitted.end();
                               });
        }
    }
    return false;
}

// Records the state at the call and, as a bit mask, which of its transitions take the event: bit i
// stands for transition i. With transitions on a, b, a and a call of a, the mask is binary 101,
// which is 5.
CallPromise call_promise(const ModelContext& ctx, PortIndex p, TextId event) {
    const ModelPort& port = port_at(*ctx.core, p);
    CallPromise out;
    if (!port.automaton || ctx.core->is_interface)
        return out;
    out.from = ctx.port_states[p];
    const auto& transitions = state_at(*port.automaton, out.from).transitions;
    // The mask has 64 bits, so a state with more transitions cannot be described and gets a
    // default promise.
    if (transitions.size() > 64)
        return {};
    for (std::size_t i = 0; i < transitions.size(); ++i)
        if (transitions[i].event == event)
            out.mask |= std::uint64_t{1} << i;
    return out;
}

// Narrows the mask to the transitions whose out event at position `sent`, counted from 0, is
// `event`. From mask 5, with transition 0 sending [x, y] and transition 2 sending [x], x at
// position 0 keeps 5 and y at position 1 keeps 1. The port must have an automaton, and the mask
// must belong to `promise.from`.
std::uint64_t keep_promise(const ModelContext& ctx, PortIndex p, const CallPromise& promise,
                           std::uint32_t sent, TextId event) {
    const auto& transitions = state_at(*port_at(*ctx.core, p).automaton, promise.from).transitions;
    std::uint64_t kept = 0;
    // Visits the set bits from the lowest up; bits & (bits - 1) clears the lowest one, so 5
    // becomes 4 and then 0.
    for (std::uint64_t bits = promise.mask; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const std::vector<TextId>& outs = transitions[static_cast<std::size_t>(i)].out_events;
        // A transition that has no out event left at this position drops out instead of being read
        // past its end.
        if (sent < outs.size() && outs[sent] == event)
            kept |= std::uint64_t{1} << i;
    }
    return kept;
}

// Gives a mask with one bit per spontaneous transition of the state: three transitions give 7,
// none gives 0. No value means that the port has no automaton or that the transitions do not fit
// in 64 bits.
std::optional<std::uint64_t> spontaneous_steps(const ModelContext& ctx, PortIndex p,
                                               std::uint32_t from) {
    const ModelPort& port = port_at(*ctx.core, p);
    if (!port.automaton)
        return std::nullopt;
    const std::size_t n = state_at(*port.automaton, from).spontaneous.size();
    if (n > 64)
        return std::nullopt;
    // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is written out
    // separately.
    return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Does for spontaneous transitions what keep_promise does for those of a call. `steps` must stem
// from spontaneous_steps on the same `from`, since its bits index that state's list. A result of 0
// means that no transition fits the events so far.
std::uint64_t keep_spontaneous(const ModelContext& ctx, PortIndex p, std::uint32_t from,
                               std::uint64_t steps, std::uint32_t sent, TextId event) {
    const auto& spontaneous = state_at(*port_at(*ctx.core, p).automaton, from).spontaneous;
    std::uint64_t kept = 0;
    for (std::uint64_t bits = steps; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const std::vector<TextId>& outs = spontaneous[static_cast<std::size_t>(i)].emitted;
        if (sent < outs.size() && outs[sent] == event)
            kept |= std::uint64_t{1} << i;
    }
    return kept;
}

// Takes out events one at a time and moves the port once they add up to a whole spontaneous
// transition. Until then they wait in the context's caches. An interface model is left as it is.
void advance_port_state(ModelContext& ctx, PortIndex p, TextId event) {
    const ModelCore& core = *ctx.core;
    const ModelPort& port = port_at(core, p);
    if (core.is_interface)
        return;
    model::EvalCaches& caches = ctx.eval_caches;
    // The value sets the provides event announced for its out events, one per out event.
    auto sets = caches.announced_out_values.find(p);
    const bool has_sets = sets != caches.announced_out_values.end();
    if (has_sets) {
        std::uint64_t& cursor = caches.announced_out_cursor[p];
        if (cursor < sets->second.size()) {
            const auto& values = sets->second[cursor].second;
            auto held = ctx.port_vars(p);
            // Copies no more values than both sides have, so a set of another length cannot write
            // past the port's variables.
            std::copy_n(values.begin(), std::min(values.size(), held.size()), held.begin());
            ++cursor;
        }
    }
    std::vector<TextId> pending;
    if (auto it = caches.pending_out_events.find(p); it != caches.pending_out_events.end()) {
        // Taken out of the cache at once and put back only while the match is still pending, so
        // any other result starts the next event with an empty list.
        pending = std::move(it->second);
        caches.pending_out_events.erase(it);
    }
    pending.push_back(event);
    if (!port.automaton)
        return;
    const InterfaceLts& lts = *port.automaton;
    const std::uint32_t current = ctx.port_states[p];
    std::optional<std::uint32_t> next;
    switch (model::classify_emitted(lts, current, pending)) {
    case model::EmittedMatch::Pending:
        caches.pending_out_events[p] = std::move(pending);
        return;
    case model::EmittedMatch::Exact:
        for (const model::SpontaneousTransition& sp : state_at(lts, current).spontaneous)
            if (same_names(sp.emitted, pending)) {
                next = sp.transition.target;
                break;
            }
        break;
    // The collected list fits nothing, so only the newest event is looked up: first in the current
    // state, then in the state its flush leads to. If neither emits it, the port stays where it
    // is.
    case model::EmittedMatch::NoMatch: {
        auto with_name = [&](std::uint32_t s) -> std::optional<std::uint32_t> {
            for (const model::SpontaneousTransition& sp : state_at(lts, s).spontaneous)
                if (std::find(sp.emitted.begin(), sp.emitted.end(), event) != sp.emitted.end())
                    return sp.transition.target;
            return std::nullopt;
        };
        next = with_name(current);
        if (!next)
            if (const model::IfaceTransition* f = lts.flush(current))
                next = with_name(f->target);
        break;
    }
    }
    // When sets were announced, the variables come from them, so the target state's own values are
    // not loaded over them.
    if (next)
        set_port_state(ctx, p, *next, !has_sets);
}

// Moves the port by a whole step, with all its events at once. An equal event list is preferred,
// then a transition that emits the first event; if neither is found, the port's modal arm is
// applied instead.
void advance_behaviour_state(ModelContext& ctx, PortIndex p, std::span<const TextId> events) {
    const ModelCore& core = *ctx.core;
    const ModelPort& port = port_at(core, p);
    std::optional<std::uint32_t> next;
    if (port.automaton) {
        const InterfaceLts& lts = *port.automaton;
        const model::IfaceState& st = state_at(lts, ctx.port_states[p]);
        for (const model::SpontaneousTransition& sp : st.spontaneous)
            if (same_names(sp.emitted, events)) {
                next = sp.transition.target;
                break;
            }
        // Guards the call of front(): a step without events can match only a transition that emits
        // nothing.
        if (!next && !events.empty())
            for (const model::SpontaneousTransition& sp : st.spontaneous)
                if (std::find(sp.emitted.begin(), sp.emitted.end(), events.front()) !=
                    sp.emitted.end()) {
                    next = sp.transition.target;
                    break;
                }
        // A flush from the reached state is followed as well: if the step leads from s to t and t
        // flushes to u, the port ends in u.
        if (next)
            if (const model::IfaceTransition* f = lts.flush(*next))
                next = f->target;
    }
    if (next) {
        set_port_state(ctx, p, *next, true);
        return;
    }
    model::apply_first_modal_arm(ctx, p);
    if (port.automaton) {
        // Read after the arm was applied, since the automaton state is looked up by the variables
        // the arm left. If no idle state has these values, the old state number stays.
        std::vector<ModelValue> values(ctx.port_vars(p).begin(), ctx.port_vars(p).end());
        if (auto s = port.automaton->find_idle_state(values))
            ctx.port_states[p] = *s;
    }
}

// Moves the port, then puts the step's events in the queue that bears its name. Returns the label
// of an error the step ran into, or nothing.
std::optional<lts::LabelId> fire_spontaneous_step(ModelContext& ctx, PortIndex port,
                                                  TextId port_name, const EnabledTrigger& step) {
    advance_behaviour_state(ctx, port, step.events);
    // Tested after the port has moved but before the queue is touched, so a step with a range
    // error queues no events.
    if (step.range_error)
        return lts::known_label::range_error;
    auto q = std::find_if(ctx.queues.begin(), ctx.queues.end(),
                          [&](const model::PortQueue& x) { return x.port_name == port_name; });
    if (q == ctx.queues.end())
        return std::nullopt;
    for (TextId e : step.events)
        q->entries.push_back({port_name, e});
    // Tested once all events are in, so they stay queued even when the queue is too long. With a
    // limit of 2, two entries pass and a third gives queue_full.
    if (q->entries.size() > ctx.queue_size_external)
        return lts::known_label::queue_full;
    return std::nullopt;
}

} // namespace corvane::exec

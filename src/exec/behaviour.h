#pragma once
// The questions the interpreter and the executor ask of a model context while they expand a
// state: the replies a call on a port can get, the spontaneous triggers a port offers, the
// provides events the component can take, the flush labels and the compliance of a finished
// step, and how a port's protocol state moves when the component sends out events.
//
// Labels are interned ids; an event label of the model ("{port}.{event}") is recognised through
// the program's label table, so no label text is split or compared here.
#include "lib/hash.h"
#include "lts/label_table.h"
#include "exec/program.h"
#include "exec/run.h"
#include "model/core.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corvane::exec {

// One spontaneous trigger of a port: its modality, the out events it sends, and whether the
// step ends in a range error of the interface (after the events it sent before the error).
struct EnabledTrigger {
    lts::Modality modality = lts::Modality::Optional;
    std::vector<TextId> events;
    bool range_error = false;
};

// The replies of a call of `event` on port `port`, each with the out events that come with it
// (`Choice` of kind Reply), appended to `out` in order. May append nothing.
void reply_outcomes(const ModelContext& ctx, PortIndex port, TextId event,
                    std::vector<Choice>& out);
std::vector<Choice> reply_outcomes(const ModelContext& ctx, PortIndex port, TextId event);

// The type name of the event's reply, "void" for an event without reply value (or unknown).
std::string event_reply_type(const ModelContext& ctx, PortIndex port, TextId event);

// The spontaneous triggers port `port` offers now, in order.
std::vector<EnabledTrigger> enabled_triggers(const ModelContext& ctx, PortIndex port);
// Whether `enabled_triggers` is not empty (allocates nothing for a port with an automaton).
bool has_enabled_trigger(const ModelContext& ctx, PortIndex port);

// The (port, event) pairs of the provides events the component accepts now, in declaration
// order of the ports and of the interface's events, into `out` (cleared first).
void enabled_provides_triggers(const ModelContext& ctx, const ExecProgram& program,
                               std::vector<std::pair<TextId, TextId>>& out);

// Appends "{port}.<flush>" once for every provides port (declaration order) that sent an out
// event among `labels`. Nothing for a system.
void queue_flush_labels(const ExecProgram& program, const ModelContext& ctx,
                        std::vector<lts::LabelId>& labels);

// Whether a behaviour clause of the first instance on (port, event) has a guard that holds.
bool handler_unguarded_or_true(const ModelContext& ctx, const ExecProgram& program, TextId port,
                               TextId event);

// The provides ports that `labels` send an out event on, as positions in
// `program.declared_ports` (ports the context has), in declaration order, each once.
void out_event_ports(const ExecProgram& program, std::span<const lts::LabelId> labels,
                     std::vector<std::uint32_t>& out);

// True when the out events a finished step sent on some provides port (other than `skip`) are
// not explained by that port's protocol, from the ports' states in `states` (a port past its
// end: the context's).
bool scan_port_entries(const ExecProgram& program, const ModelContext& ctx,
                       std::span<const lts::LabelId> labels, std::optional<TextId> skip,
                       std::span<const std::uint32_t> states = {});

// Whether the last out event of a provides port among `labels` is one the port's protocol only
// sends spontaneously from its initial state (false when the labels hold "<defer>").
bool is_crossport_noncompliance(const ExecProgram& program, const ModelContext& ctx,
                                std::span<const lts::LabelId> labels);

// The promise of a call of `event` on provides port `port` in its current state: nothing for a
// port without automaton, a state without transitions on the event, or one with more than 64.
CallPromise call_promise(const ModelContext& ctx, PortIndex port, TextId event);
// The promise left once the call has also sent `event` on its port, its `sent`-th out event
// there (counting from 0): the transitions whose out events go on so. Empty: none does, and the
// run has broken the promise with this event.
std::uint64_t keep_promise(const ModelContext& ctx, PortIndex port, const CallPromise& promise,
                           std::uint32_t sent, TextId event);

// What a provides port's interface may still send by itself when a run that answers no call on
// it sends `event` there as its `sent`-th out event (counting from 0): the spontaneous steps of
// the port's interface state `from` (its state before the run) among `steps` whose out events go
// on so, as bits by their place in the state's list. `steps` for the first event: every step of
// the state (`spontaneous_steps`). Empty: the port's interface explains no such run.
std::uint64_t keep_spontaneous(const ModelContext& ctx, PortIndex port, std::uint32_t from,
                               std::uint64_t steps, std::uint32_t sent, TextId event);
// Every spontaneous step of port `port`'s interface state `from` as bits; none for a port without
// automaton or a state with more than 64 of them (then the run's end judges what it sent).
std::optional<std::uint64_t> spontaneous_steps(const ModelContext& ctx, PortIndex port,
                                               std::uint32_t from);

// Moves provides port `port`'s protocol along the out event the component sent.
void advance_port_state(ModelContext& ctx, PortIndex port, TextId event);
// Moves port `port`'s protocol along one spontaneous step with these out events.
void advance_behaviour_state(ModelContext& ctx, PortIndex port, std::span<const TextId> events);

// A requires port's spontaneous step, taken before a call: the port's behaviour moves along
// `step` (a step that sends nothing is the port's own silent move) and the events it sends join
// the port `port_name`'s external queue. The verdict that ends the run: "<range-error>" when the
// step ends in one, "<queue-full>" when the queue overflows, else none.
std::optional<lts::LabelId> fire_spontaneous_step(ModelContext& ctx, PortIndex port,
                                                  TextId port_name, const EnabledTrigger& step);

// The out events a statement tree can send, appended in order: its calls of out events of
// `events`, through compounds, both branches of ifs and guarded bodies (guards not evaluated),
// following calls of one-segment functions of `functions` (none when null) into their bodies.
void statement_tree_walk(std::span<const frontend::syntax::Stmt> stmts,
                         std::span<const frontend::syntax::Event> events,
                         const lib::TextMap<frontend::syntax::FunctionDecl>* functions,
                         model::TextPool& pool, std::vector<TextId>& out);

} // namespace corvane::exec

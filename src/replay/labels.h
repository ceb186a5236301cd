#pragma once
// Trace labels read against a model: split into port and event, recognised or refused, sorted
// into hop kinds by the port's direction and the event's declared direction, drawn as the two
// half-arrow lines of a rendered step. Every test here only reads the context.
//
// Label forms: "p.ev" (the event part keeps further dots), "p.return"/"p.true"/"p.-3"/
// "p.Mode:On" (replies), "p.<flush>" (port specials), a bare "ev", "optional" or "inevitable"
// (an interface model's own port), "<...>" specials and "__..." internal names.
#include "compose/hop_kind.h"
#include "model/context.h"
#include "replay/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay {

// The role of one trace step on a port, as the product step reads it. An event declared both in
// and out counts as in; a name the port does not declare is a reply.
using HopKind = compose::HopKind;

// (port, event), split at the first "."; a label without "." names the event of an interface
// model's own port, and nothing for other models. The parts view `label` or the model's core.
std::optional<std::pair<std::string_view, std::string_view>>
split_label(const model::ModelContext& ctx, std::string_view label);

// `text` split at every "." (empty parts kept; one part without ".").
std::vector<std::string> split_at_dots(std::string_view text);
// (before, after) the first "." of `text`, viewing it; nothing without ".".
std::optional<std::pair<std::string_view, std::string_view>> split_at_first_dot(std::string_view text);

// True when the model does not recognise the label (no such port, or an event part that is no
// event, reply value, special, literal or name of the model's tables).
bool classify_label_event(const model::ModelContext& ctx, std::string_view label);

// The hop kind of `event` on `port`.
HopKind port_hop_kind(const model::ModelPort& port, std::string_view event);
// The hop kind of a label whose port the model has; `Other` when it does not split or the port
// is unknown.
HopKind label_hop_kind(const model::ModelContext& ctx, std::string_view label);
// The hop kind of `event` on the model's port named `port`; `Other` for a port it does not have.
HopKind classify_hop(const model::ModelContext& ctx, std::string_view port, std::string_view event);

bool label_is_requires_in(const model::ModelContext& ctx, std::string_view label);
bool label_is_requires_return(const model::ModelContext& ctx, std::string_view label);
bool label_is_provides_out(const model::ModelContext& ctx, std::string_view label);
// `ProvidesOut` or `ProvidesReply`: a provides port without an in event of that name.
bool label_is_provides_reply_or_out(const model::ModelContext& ctx, std::string_view label);
// Copies of (port, event) of a `RequiresOut` label.
std::optional<std::pair<std::string, std::string>>
requires_out_label_parts(const model::ModelContext& ctx, std::string_view label);
// An ordinary event label (no special, internal or modal text) the component performs or
// receives as an answer: a requires call or out event, a provides out event or reply.
bool label_matches_port_events(const model::ModelContext& ctx, std::string_view label);

// The component side's name of a port's event in half-arrow lines: "sut.{event}" for an
// interface model, `model::sut_event_name` otherwise.
std::string sut_name(const model::ModelContext& ctx, std::string_view port,
                     std::string_view event);

// Appends the two half-arrow lines of the label; a label that does not split, or names a port
// the model lacks, gives its failure and appends nothing.
std::optional<RenderFailure> label_instance_path(const model::ModelContext& ctx,
                                                 std::string_view label,
                                                 std::vector<StepLine>& lines);
// Appends the lines of a queued event handed from the queue to the component's handler.
void queue_dispatch_lines(const model::ModelContext& ctx, std::string_view port,
                          std::string_view event, std::vector<StepLine>& lines);

// The eight labels of errors on a transition ("<illegal>", "<queue-full>", ...), whole texts.
bool is_transition_error_label(std::string_view label);

// The first label, in order, of class `Illegal` or equal to "<loop>".
std::optional<std::string> first_illegal_or_loop_label(std::span<const std::string_view> labels);

// The first instance's queue becomes the given (port, event) pairs, in order; nothing happens
// for a model without instances.
void set_slot_name_pairs(model::ModelContext& ctx,
                         std::span<const std::pair<std::string, std::string>> pairs);

} // namespace corvane::replay

#pragma once
// The label vocabulary as one table: a row per label text with a meaning of its own, holding
// everything the system asks about that label (its kind and class, how it ends a label chain,
// the fixed lists it belongs to, how the `.aut` writer and `verify` treat it). The lists, the
// verdict texts and verify's kind names are derived from the rows; a row that leaves out its
// class, kind or chain role does not compile, and the rows are checked against `parse_label_view`
// and `classify_label` where those are built.
#include "lts/labels.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace corvane::lts {

// Label texts with a meaning of their own, and the fixed pieces of label families. A class of
// constants, never made: its name qualifies them (`lts::text::tau`) as a namespace would, and
// `lts` stays the one namespace of this folder.
struct text {
    text() = delete;

    static constexpr std::string_view tau = "tau";
    static constexpr std::string_view defer = "<defer>";
    static constexpr std::string_view flush = "<flush>";
    static constexpr std::string_view handler_entry = "<handler-entry>";
    static constexpr std::string_view illegal = "<illegal>";
    static constexpr std::string_view explicit_illegal = "<explicit-illegal>";
    static constexpr std::string_view declarative_illegal = "<declarative-illegal>";
    static constexpr std::string_view non_compliance = "<non-compliance>";
    static constexpr std::string_view non_compliance_crossport = "<non-compliance-crossport>";
    static constexpr std::string_view non_compliance_refusal = "<non-compliance-refusal>";
    static constexpr std::string_view non_compliance_inevitable = "<non-compliance-inevitable>";
    static constexpr std::string_view non_deterministic = "<non-deterministic>";
    static constexpr std::string_view missing_reply = "<missing-reply>";
    static constexpr std::string_view second_reply = "<second-reply>";
    static constexpr std::string_view invariant = "<invariant>";
    static constexpr std::string_view range_error = "<range-error>";
    static constexpr std::string_view deadlock = "<deadlock>";
    static constexpr std::string_view livelock = "<livelock>";
    static constexpr std::string_view queue_full = "<queue-full>";
    static constexpr std::string_view inevitable = "inevitable";
    static constexpr std::string_view optional = "optional";
    // The reply word: the reply of a void call ("{port}.return"), and an interface's own reply.
    static constexpr std::string_view reply = "return";
    // The event-queue overflow marker. In a verdict it is followed by the unit separator (0x1F) and
    // the label of the event that did not fit; in a label chain that label is the next entry.
    static constexpr std::string_view queue_overflow = "__queue_full__";
    static constexpr char queue_overflow_separator = '\x1f';
    // The label an overflow marker at the end of a chain stands for.
    static constexpr std::string_view queue_overflow_default_event = "w.return";
    static constexpr std::string_view defer_queue_full = "__defer_queue_full__";
    static constexpr std::string_view cycle_break = "__cycle_break__";
    // The two alternatives of a call suspended on an external port.
    static constexpr std::string_view no_fire = "__no_fire__";
    static constexpr std::string_view fire = "__fire__";
    // Trail entries of a replay: the trace matched to its end; a livelock's cycle starts here (also
    // in verify's livelock witness).
    static constexpr std::string_view match = "<match>";
    static constexpr std::string_view loop = "<loop>";
    // Never recorded in a trace, and a state it leaves is no trace's end.
    static constexpr std::string_view ack = "<ack>";
    // Begins an ambiguity record of a queue drain: "__qdrain__:{port}.{event}".
    static constexpr std::string_view qdrain_prefix = "__qdrain__:";
    // Begins a match that consumed a flush: "<match:flush>" and the flush label.
    static constexpr std::string_view match_flush_prefix = "<match:flush>";
    // Prefixes of handler-entry markers and suffixes of port-qualified special labels.
    static constexpr std::string_view handler_entry_prefix = "<handler-entry";
    static constexpr std::string_view queue_dispatch_prefix = "<queue-dispatch";
    // "<defer:{leaf}>": a deferred block of the leaf `leaf` of a system (`defer_origin_label`).
    static constexpr std::string_view defer_origin_prefix = "<defer:";
    static constexpr std::string_view flush_suffix = ".<flush>";
    static constexpr std::string_view external_suffix = ".<external>";
    static constexpr std::string_view inevitable_suffix = ".inevitable";
    static constexpr std::string_view optional_suffix = ".optional";
    static constexpr std::string_view reply_suffix = ".return";
    // Pieces of `.aut` labels that the trace cover and the walk pass silently: a blocking step, and
    // a state report ("{port}.<state>(...)").
    static constexpr std::string_view blocking_fragment = "<blocking>";
    static constexpr std::string_view state_fragment = "<state>";
    static constexpr std::string_view state_call_fragment = ".<state>(";
    // Pieces of labels no row stands for, which the cover, the walk and the compliance check pass
    // silently: the two tag markers ("tag(...", "tag)..."), a queue's out events ("{}.qout.{}") and
    // function returns ("__func_ret__:{}").
    static constexpr std::string_view tag_open_prefix = "tag(";
    static constexpr std::string_view tag_close_prefix = "tag)";
    static constexpr std::string_view qout_fragment = ".qout.";
    static constexpr std::string_view func_ret_prefix = "__func_ret__:";
};

// The named lists. Values index the membership bits of an interned label. Each list belongs to
// one user; its members are the rows that say so (or whose property it reads, as noted), in row
// order (DeadlockError: in verify's report order).
enum class LabelList : std::uint8_t {
    // The rows of class `Illegal`.
    IllegalClass,
    // End a label chain: every row whose chain role is not `Ordinary`.
    ErrorLabel,
    // The rows of each chain-ending shape (see ChainRole).
    SelfLoopStop,
    FreshStateStop,
    QueueFullStop,
    // Stop the breadth-first search early.
    EarlyStop,
    // Stop prefix sharing between the label chains of a composed system.
    ChainMarker,
    // Verdicts looked for anywhere in a completed run's labels.
    EarlyVerdict,
    // Verdicts that make a completed run terminal when last.
    TerminalVerdict,
    // Edges the `.aut` writer leaves out (the rows with `aut_dropped`).
    AutDropped,
    // The internal markers that can stand on an edge or in a chain.
    InternalMarker,
    // Texts that never reach an LTS (the external-suspension choices and the cycle break).
    NeverEmitted,
    // The four non-compliance verdicts of the in-process compliance check.
    NonCompliance,
    // The transition error labels of trace replay.
    TransitionError,
    // The verdict labels of trace replay: the transition errors and the verdicts of a state.
    ReplayVerdict,
    // Fixed members of the hidden-label sets of verification (each user adds per-port labels).
    ComponentHidden,
    InterfaceHidden,
    DeterminismHidden,
    // Self-loops that make a state a deadlock candidate's illegal end.
    IllegalSelfLoop,
    // The three illegal-action verdicts: their self-loops (edges into such states are pruned
    // from the deadlock graph), and a product's verdict steps that are illegal actions.
    IllegalLoop,
    // The error labels of the deadlock check (the rows with a `verify.error_order`).
    DeadlockError,
    // Internal steps of the livelock search.
    LivelockInternal,
    // The verdicts that end a simulate session: the transition errors and "<invariant>".
    SessionVerdict,
    // The verdicts in a replay's last trail whose note alone is its end-of-trace verdict.
    TraceEndVerdict,
    // The verdicts of a leaf's run that the replay engine words (a leaf's illegal actions and
    // missing replies are the cascade's own).
    LeafRunWorded,
    // Transition errors that belong to the leaf's run that got to them: at a stable node before
    // the run took a step, they are another run's.
    RunOwnedVerdict,
    // Verdict edges of the trace walker whatever class their edge carries (the other transition
    // errors are verdict edges with the class `Illegal` only).
    WalkVerdictEdge,
};
inline constexpr int label_list_count = static_cast<int>(LabelList::WalkVerdictEdge) + 1;

// What a label does inside a label chain.
enum class ChainRole : std::uint8_t {
    Ordinary,
    SelfLoopStop,   // a self-loop on the current state, then stop
    FreshStateStop, // an edge to a fresh end state, then stop
    QueueFullStop,  // "<queue-full>" to a fresh state with an "<illegal>" self-loop
    QueueOverflow,  // the six-edge overflow shape around the next label
    DeadlockStop,   // nothing, stop
    LivelockStop,   // a "tau" self-loop, stop
};

// The checks of `verify` that report findings of a label's kind.
enum class VerifyCheck : std::uint8_t {
    None,
    Illegal,
    Deadlock,
    Livelock,
    Deterministic,
    Compliance
};

// The two kinds of model whose checks report findings.
enum class VerifiedModel : std::uint8_t { Component, Interface };

// How `verify` reports a label: a finding of kind `kind` (empty: none).
struct VerifyRole {
    std::string_view kind = {};
    // The finding's message before the model's name (the deadlock and livelock checks).
    std::string_view message = {};
    // The place of the label among the deadlock check's error labels, which is the order its
    // findings are reported in; -1 when it is not one.
    int error_order = -1;
    // The check of a component and of an interface that reports the finding.
    VerifyCheck component = VerifyCheck::None;
    VerifyCheck interface = VerifyCheck::None;
    // An interface's checks end at this finding, with --keep-going too.
    bool interface_stops = false;
};

// A field that every row states: it has no default, so a row that leaves it out does not compile.
// Implicit from a value, so that a row reads `.cls = LabelClass::Tau`.
template <typename T> struct Stated {
    template <std::convertible_to<T> U> constexpr Stated(U&& v) : value(std::forward<U>(v)) {}
    T value;
};

// The fixed lists a row names itself (the lists read from another field are not named here).
class ListSet {
  public:
    constexpr ListSet() = default;
    constexpr ListSet(std::initializer_list<LabelList> lists) {
        for (LabelList l : lists)
            bits_ |= std::uint32_t{1} << static_cast<int>(l);
    }
    constexpr bool has(LabelList list) const { return (bits_ >> static_cast<int>(list)) & 1; }

  private:
    std::uint32_t bits_ = 0;
};
static_assert(label_list_count <= 32);

struct LabelRow {
    Stated<std::string_view> text;
    Stated<LabelClass> cls;     // as `classify_label` gives it
    Stated<LabelKindView> kind; // as `parse_label_view` gives it
    Stated<ChainRole> chain;
    ListSet lists = {};
    bool aut_dropped = false;     // the `.aut` writer leaves the edge out
    std::string_view aut_as = {}; // the text the `.aut` writer puts in its place; empty: its own
    VerifyRole verify = {};
};

// Every row. The label table interns their texts first, in this order: row i is label id i.
inline constexpr auto label_rows = [] {
    using RowClass = LabelClass;
    using RowKind = BasicLabelKind<std::string_view>;
    using RowList = LabelList;
    using RowRole = ChainRole;
    using RowVerdict = LabelVerdict;
    using RowCheck = VerifyCheck;
    // The verdict rows stand in LabelVerdict order, each before any alias of its verdict.
    return std::to_array<LabelRow>({
        {.text = text::tau,
         .cls = RowClass::Tau,
         .kind = RowKind::Tau{},
         .chain = RowRole::Ordinary,
         .lists = {RowList::InterfaceHidden, RowList::DeterminismHidden,
                   RowList::LivelockInternal}},
        {.text = text::inevitable,
         .cls = RowClass::Inevitable,
         .kind = RowKind::Modal{{}, Modality::Inevitable},
         .chain = RowRole::Ordinary,
         .lists = {RowList::ComponentHidden, RowList::InterfaceHidden, RowList::DeterminismHidden,
                   RowList::LivelockInternal}},
        {.text = text::optional,
         .cls = RowClass::Optional,
         .kind = RowKind::Modal{{}, Modality::Optional},
         .chain = RowRole::Ordinary,
         .lists = {RowList::ComponentHidden, RowList::InterfaceHidden, RowList::DeterminismHidden,
                   RowList::LivelockInternal}},
        {.text = text::flush,
         .cls = RowClass::Flush,
         .kind = RowKind::Flush{{}},
         .chain = RowRole::Ordinary,
         .lists = {RowList::InterfaceHidden, RowList::LivelockInternal}},
        {.text = text::defer,
         .cls = RowClass::Defer,
         .kind = RowKind::Defer{},
         .chain = RowRole::Ordinary},
        {.text = text::handler_entry,
         .cls = RowClass::HandlerEntry,
         .kind = RowKind::HandlerEntry{},
         .chain = RowRole::Ordinary},
        {.text = text::illegal,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::Illegal},
         .chain = RowRole::SelfLoopStop,
         .lists = {RowList::EarlyStop, RowList::ChainMarker, RowList::EarlyVerdict,
                   RowList::TerminalVerdict, RowList::TransitionError, RowList::ReplayVerdict,
                   RowList::SessionVerdict, RowList::IllegalSelfLoop, RowList::IllegalLoop,
                   RowList::TraceEndVerdict, RowList::LeafRunWorded},
         .verify = {.kind = "illegal",
                    .message = "illegal action performed in model",
                    .error_order = 0,
                    .component = RowCheck::Illegal,
                    .interface = RowCheck::Deadlock}},
        {.text = text::explicit_illegal,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::ExplicitIllegal},
         .chain = RowRole::SelfLoopStop,
         .lists = {RowList::EarlyStop, RowList::ChainMarker, RowList::EarlyVerdict,
                   RowList::TerminalVerdict, RowList::TransitionError, RowList::ReplayVerdict,
                   RowList::SessionVerdict, RowList::IllegalSelfLoop, RowList::IllegalLoop,
                   RowList::TraceEndVerdict},
         .aut_as = text::declarative_illegal},
        {.text = text::declarative_illegal,
         .cls = RowClass::Normal,
         .kind = RowKind::Verdict{RowVerdict::DeclarativeIllegal},
         .chain = RowRole::SelfLoopStop,
         .lists = {RowList::ChainMarker, RowList::TransitionError, RowList::ReplayVerdict,
                   RowList::SessionVerdict, RowList::ComponentHidden, RowList::DeterminismHidden,
                   RowList::IllegalLoop, RowList::TraceEndVerdict, RowList::WalkVerdictEdge}},
        {.text = text::non_compliance,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::NonCompliance},
         .chain = RowRole::SelfLoopStop,
         .lists = {RowList::ChainMarker, RowList::TerminalVerdict, RowList::NonCompliance,
                   RowList::TransitionError, RowList::ReplayVerdict, RowList::SessionVerdict,
                   RowList::LeafRunWorded, RowList::WalkVerdictEdge},
         .verify = {.kind = "non-compliance", .component = RowCheck::Compliance}},
        {.text = text::missing_reply,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::MissingReply},
         .chain = RowRole::FreshStateStop,
         .lists = {RowList::EarlyStop, RowList::ChainMarker, RowList::EarlyVerdict,
                   RowList::TerminalVerdict, RowList::TransitionError, RowList::ReplayVerdict,
                   RowList::SessionVerdict, RowList::TraceEndVerdict},
         .verify = {.kind = "missing-reply",
                    .message = "reply missing from model",
                    .error_order = 5,
                    .component = RowCheck::Deadlock,
                    .interface = RowCheck::Deadlock}},
        {.text = text::second_reply,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::SecondReply},
         .chain = RowRole::FreshStateStop,
         .lists = {RowList::EarlyStop, RowList::ChainMarker, RowList::EarlyVerdict,
                   RowList::TerminalVerdict, RowList::TransitionError, RowList::ReplayVerdict,
                   RowList::SessionVerdict, RowList::LeafRunWorded, RowList::RunOwnedVerdict},
         .verify = {.kind = "second-reply",
                    .message = "double reply in model",
                    .error_order = 6,
                    .component = RowCheck::Deadlock,
                    .interface = RowCheck::Deadlock,
                    .interface_stops = true}},
        {.text = text::invariant,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::Invariant},
         .chain = RowRole::FreshStateStop,
         .lists = {RowList::EarlyStop, RowList::ChainMarker, RowList::EarlyVerdict,
                   RowList::TerminalVerdict, RowList::ReplayVerdict, RowList::SessionVerdict,
                   RowList::TraceEndVerdict},
         .verify = {.kind = "invariant",
                    .message = "invariant violation in model",
                    .error_order = 3,
                    .component = RowCheck::Deadlock,
                    .interface = RowCheck::Deadlock}},
        {.text = text::range_error,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::RangeError},
         .chain = RowRole::FreshStateStop,
         .lists = {RowList::EarlyStop, RowList::ChainMarker, RowList::EarlyVerdict,
                   RowList::TerminalVerdict, RowList::TransitionError, RowList::ReplayVerdict,
                   RowList::SessionVerdict, RowList::LeafRunWorded, RowList::RunOwnedVerdict},
         .verify = {.kind = "range-error",
                    .message = "integer range error in model",
                    .error_order = 4,
                    .component = RowCheck::Deadlock,
                    .interface = RowCheck::Deadlock}},
        {.text = text::deadlock,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::Deadlock},
         .chain = RowRole::DeadlockStop,
         .lists = {RowList::ChainMarker, RowList::TerminalVerdict, RowList::ReplayVerdict,
                   RowList::TraceEndVerdict},
         .verify = {.kind = "deadlock",
                    .message = "deadlock in model",
                    .component = RowCheck::Deadlock,
                    .interface = RowCheck::Deadlock}},
        {.text = text::livelock,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::Livelock},
         .chain = RowRole::LivelockStop,
         .lists = {RowList::ChainMarker, RowList::EarlyVerdict, RowList::TerminalVerdict,
                   RowList::ReplayVerdict, RowList::TraceEndVerdict, RowList::LeafRunWorded},
         .verify = {.kind = "livelock",
                    .message = "livelock in model",
                    .component = RowCheck::Livelock,
                    .interface = RowCheck::Livelock}},
        {.text = text::queue_full,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::QueueFull},
         .chain = RowRole::QueueFullStop,
         .lists = {RowList::EarlyStop, RowList::TerminalVerdict, RowList::TransitionError,
                   RowList::ReplayVerdict, RowList::SessionVerdict, RowList::TraceEndVerdict,
                   RowList::LeafRunWorded, RowList::RunOwnedVerdict, RowList::WalkVerdictEdge},
         .verify = {.kind = "queue-full",
                    .message = "queue full in model",
                    .error_order = 1,
                    .component = RowCheck::Illegal,
                    .interface = RowCheck::Deadlock}},
        // Reads as "<non-compliance>" (a reply on one port after an out event on another).
        {.text = text::non_compliance_crossport,
         .cls = RowClass::Illegal,
         .kind = RowKind::Verdict{RowVerdict::NonCompliance},
         .chain = RowRole::SelfLoopStop,
         .lists = {RowList::TerminalVerdict, RowList::NonCompliance},
         .aut_as = text::non_compliance},
        {.text = text::non_compliance_refusal,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{{}, text::non_compliance_refusal},
         .chain = RowRole::Ordinary,
         .lists = {RowList::NonCompliance},
         .aut_dropped = true},
        {.text = text::non_compliance_inevitable,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{{}, text::non_compliance_inevitable},
         .chain = RowRole::Ordinary,
         .lists = {RowList::NonCompliance},
         .aut_dropped = true},
        {.text = text::non_deterministic,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{{}, text::non_deterministic},
         .chain = RowRole::Ordinary,
         .lists = {RowList::ReplayVerdict},
         .verify = {.kind = "non-deterministic",
                    .component = RowCheck::Deterministic,
                    .interface = RowCheck::Deterministic}},
        {.text = text::queue_overflow,
         .cls = RowClass::Normal,
         .kind = RowKind::Internal{text::queue_overflow},
         .chain = RowRole::QueueOverflow,
         .lists = {RowList::ChainMarker, RowList::EarlyVerdict, RowList::TerminalVerdict,
                   RowList::InternalMarker},
         .verify = {.kind = "queue-full",
                    .message = "queue full in model",
                    .error_order = 2,
                    .component = RowCheck::Illegal,
                    .interface = RowCheck::Deadlock}},
        {.text = text::queue_overflow_default_event,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{"w", text::reply},
         .chain = RowRole::Ordinary},
        // Never stands on an edge: it shows as "<queue-full>".
        {.text = text::defer_queue_full,
         .cls = RowClass::Normal,
         .kind = RowKind::Internal{text::defer_queue_full},
         .chain = RowRole::QueueFullStop,
         .lists = {RowList::ChainMarker, RowList::EarlyVerdict, RowList::TerminalVerdict,
                   RowList::InternalMarker}},
        {.text = text::cycle_break,
         .cls = RowClass::Normal,
         .kind = RowKind::Internal{text::cycle_break},
         .chain = RowRole::Ordinary,
         .lists = {RowList::InternalMarker, RowList::NeverEmitted}},
        {.text = text::no_fire,
         .cls = RowClass::Normal,
         .kind = RowKind::Internal{text::no_fire},
         .chain = RowRole::Ordinary,
         .lists = {RowList::NeverEmitted}},
        {.text = text::fire,
         .cls = RowClass::Normal,
         .kind = RowKind::Internal{text::fire},
         .chain = RowRole::Ordinary,
         .lists = {RowList::NeverEmitted}},
        {.text = text::match,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{{}, text::match},
         .chain = RowRole::Ordinary},
        {.text = text::loop,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{{}, text::loop},
         .chain = RowRole::Ordinary},
        {.text = text::ack,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{{}, text::ack},
         .chain = RowRole::Ordinary},
        {.text = text::reply,
         .cls = RowClass::Normal,
         .kind = RowKind::PortEvent{{}, text::reply},
         .chain = RowRole::Ordinary},
    });
}();
inline constexpr std::size_t label_row_count = label_rows.size();

// The index of the row of exactly `text`, or `label_row_count`. What runs at compile time looks
// rows up by index: under -fsanitize=undefined g++ takes no pointer into the table, nor a test of
// one, as a constant expression.
constexpr std::size_t find_label_row_index(std::string_view text) {
    std::size_t i = 0;
    while (i < label_row_count && label_rows[i].text.value != text)
        ++i;
    return i;
}

// The row of exactly `text`, or null.
constexpr const LabelRow* find_label_row(std::string_view text) {
    const std::size_t i = find_label_row_index(text);
    return i < label_row_count ? &label_rows[i] : nullptr;
}

// The index of the row of `text`; not a constant for a text without a row.
consteval std::uint32_t label_row_index(std::string_view text) {
    const std::size_t i = find_label_row_index(text);
    if (i < label_row_count)
        return static_cast<std::uint32_t>(i);
    throw "no row for this label text";
}

// Whether `row` is a member of `list`, from the field the list is read from.
constexpr bool row_in_list(const LabelRow& row, LabelList list) {
    switch (list) {
    case LabelList::IllegalClass:
        return row.cls.value == LabelClass::Illegal;
    case LabelList::ErrorLabel:
        return row.chain.value != ChainRole::Ordinary;
    case LabelList::SelfLoopStop:
        return row.chain.value == ChainRole::SelfLoopStop;
    case LabelList::FreshStateStop:
        return row.chain.value == ChainRole::FreshStateStop;
    case LabelList::QueueFullStop:
        return row.chain.value == ChainRole::QueueFullStop;
    case LabelList::AutDropped:
        return row.aut_dropped;
    case LabelList::DeadlockError:
        return row.verify.error_order >= 0;
    default:
        return row.lists.has(list);
    }
}

// The role of a label verify reports no finding of.
inline constexpr VerifyRole no_verify_role{};

// How `verify` reports the label `label_text`; `no_verify_role` for any other text.
constexpr const VerifyRole& verify_role(std::string_view label_text) {
    const std::size_t i = find_label_row_index(label_text);
    return i < label_row_count ? label_rows[i].verify : no_verify_role;
}

// The role of verify's findings of kind `kind` (every row of a kind agrees on it);
// `no_verify_role` for a kind no row has.
constexpr const VerifyRole& verify_kind_role(std::string_view kind) {
    for (const LabelRow& row : label_rows)
        if (!kind.empty() && row.verify.kind == kind)
            return row.verify;
    return no_verify_role;
}

// The label that closes the counter-example of a finding of kind `kind`: the text of the first
// row of that kind; empty for a kind no row has.
constexpr std::string_view verify_kind_label(std::string_view kind) {
    for (const LabelRow& row : label_rows)
        if (!kind.empty() && row.verify.kind == kind)
            return row.text.value;
    return {};
}

// How many labels the deadlock check reports as errors.
inline constexpr std::size_t deadlock_error_count = static_cast<std::size_t>(
    std::count_if(label_rows.begin(), label_rows.end(),
                  [](const LabelRow& r) { return r.verify.error_order >= 0; }));

// The roles of the deadlock check's error labels, in their order (DeadlockError's order).
inline constexpr auto deadlock_error_roles = [] {
    std::array<VerifyRole, deadlock_error_count> out{};
    for (const LabelRow& r : label_rows)
        if (r.verify.error_order >= 0)
            out.at(static_cast<std::size_t>(r.verify.error_order)) = r.verify;
    return out;
}();

// The kind names of the deadlock check's error labels (the transition errors), each once, in
// report order.
inline constexpr auto transition_error_kinds = [] {
    constexpr auto first_of_kind = [](std::size_t i) {
        return std::none_of(
            deadlock_error_roles.begin(),
            deadlock_error_roles.begin() + static_cast<std::ptrdiff_t>(i),
            [&](const VerifyRole& r) { return r.kind == deadlock_error_roles[i].kind; });
    };
    constexpr std::size_t count = [&] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < deadlock_error_count; ++i)
            n += first_of_kind(i) ? 1 : 0;
        return n;
    }();
    std::array<std::string_view, count> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < deadlock_error_count; ++i)
        if (first_of_kind(i))
            out.at(n++) = deadlock_error_roles[i].kind;
    return out;
}();

} // namespace corvane::lts

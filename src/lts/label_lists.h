#pragma once
// Every fixed label text and every fixed list of label texts the system tests labels against, in
// one place. Membership is an exact, whole-text, case-sensitive comparison. The lists overlap on
// purpose: each belongs to one user and differs from its neighbours in a few members (noted).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::lts {

// Label texts with a meaning of their own.
namespace text {
inline constexpr std::string_view tau = "tau";
inline constexpr std::string_view defer = "<defer>";
inline constexpr std::string_view flush = "<flush>";
inline constexpr std::string_view handler_entry = "<handler-entry>";
inline constexpr std::string_view illegal = "<illegal>";
inline constexpr std::string_view explicit_illegal = "<explicit-illegal>";
inline constexpr std::string_view declarative_illegal = "<declarative-illegal>";
inline constexpr std::string_view non_compliance = "<non-compliance>";
inline constexpr std::string_view non_compliance_crossport = "<non-compliance-crossport>";
inline constexpr std::string_view non_compliance_refusal = "<non-compliance-refusal>";
inline constexpr std::string_view non_compliance_inevitable = "<non-compliance-inevitable>";
inline constexpr std::string_view non_deterministic = "<non-deterministic>";
inline constexpr std::string_view missing_reply = "<missing-reply>";
inline constexpr std::string_view second_reply = "<second-reply>";
inline constexpr std::string_view invariant = "<invariant>";
inline constexpr std::string_view range_error = "<range-error>";
inline constexpr std::string_view deadlock = "<deadlock>";
inline constexpr std::string_view livelock = "<livelock>";
inline constexpr std::string_view queue_full = "<queue-full>";
inline constexpr std::string_view inevitable = "inevitable";
inline constexpr std::string_view optional = "optional";
// The event-queue overflow marker. In a verdict it is followed by the unit separator (0x1F) and
// the label of the event that did not fit; in a label chain that label is the next entry.
inline constexpr std::string_view queue_overflow = "__queue_full__";
inline constexpr char queue_overflow_separator = '\x1f';
// The label an overflow marker at the end of a chain stands for.
inline constexpr std::string_view queue_overflow_default_event = "w.return";
inline constexpr std::string_view defer_queue_full = "__defer_queue_full__";
inline constexpr std::string_view cycle_break = "__cycle_break__";
// The two alternatives of a call suspended on an external port.
inline constexpr std::string_view no_fire = "__no_fire__";
inline constexpr std::string_view fire = "__fire__";
// Begins an ambiguity record of a queue drain: "__qdrain__:{port}.{event}".
inline constexpr std::string_view qdrain_prefix = "__qdrain__:";
// Prefixes of handler-entry markers and suffixes of port-qualified special labels.
inline constexpr std::string_view handler_entry_prefix = "<handler-entry";
inline constexpr std::string_view queue_dispatch_prefix = "<queue-dispatch";
inline constexpr std::string_view defer_origin_prefix = "<defer:";
inline constexpr std::string_view flush_suffix = ".<flush>";
inline constexpr std::string_view external_suffix = ".<external>";
inline constexpr std::string_view inevitable_suffix = ".inevitable";
inline constexpr std::string_view optional_suffix = ".optional";
} // namespace text

// The named lists. Values index the membership bits of an interned label.
enum class LabelList : std::uint8_t {
    // Class `Illegal`: the verdicts except "<declarative-illegal>", plus the cross-port alias.
    IllegalClass,
    // End a label chain: every verdict, the cross-port alias and the two queue markers.
    ErrorLabel,
    // The chain-ending shapes, a partition of ErrorLabel together with the three single texts
    // "__queue_full__", "<deadlock>" and "<livelock>": a self-loop on the current state,
    SelfLoopStop,
    // an edge to a fresh end state,
    FreshStateStop,
    // "<queue-full>" to a fresh state with an "<illegal>" self-loop there.
    QueueFullStop,
    // Stop the breadth-first search early (not "<declarative-illegal>", "<non-compliance>",
    // "<deadlock>", "<livelock>", nor the markers).
    EarlyStop,
    // Stop prefix sharing between the label chains of a composed system (not "<queue-full>",
    // nor "<non-compliance-crossport>").
    ChainMarker,
    // Verdicts looked for anywhere in a completed run's labels (no "<deadlock>", "<queue-full>",
    // "<non-compliance>" or "<non-compliance-crossport>").
    EarlyVerdict,
    // Verdicts that make a completed run terminal when last (ErrorLabel without
    // "<declarative-illegal>").
    TerminalVerdict,
    // Edges the `.aut` writer leaves out.
    AutDropped,
    // The internal markers that can stand on an edge or in a chain.
    InternalMarker,
    // Texts that never reach an LTS (the external-suspension choices and the cycle break).
    NeverEmitted,
    // The four non-compliance verdicts of the in-process compliance check.
    NonCompliance,
    // The transition error labels of trace replay.
    TransitionError,
    // The verdict labels of trace replay: TransitionError, "<deadlock>", "<livelock>",
    // "<invariant>", "<non-deterministic>".
    ReplayVerdict,
    // Fixed members of the hidden-label sets of verification (each user adds per-port labels).
    ComponentHidden,
    InterfaceHidden,
    DeterminismHidden,
    // Self-loops that make a state a deadlock candidate's illegal end.
    IllegalSelfLoop,
    // Self-loops of the three illegal-action verdicts (edges into such states are pruned from
    // the deadlock graph).
    IllegalLoop,
    // The error labels of the deadlock check.
    DeadlockError,
    // Internal steps of the livelock search.
    LivelockInternal,
};
inline constexpr int label_list_count = static_cast<int>(LabelList::LivelockInternal) + 1;

// The members of `list`, in the order its user lists them.
std::span<const std::string_view> label_list(LabelList list);
// The list's name in tests and debug output, such as "EarlyStop".
std::string_view label_list_name(LabelList list);
// Exact-text membership; allocates nothing.
bool in_label_list(LabelList list, std::string_view label);

// How the `.aut` writer renames a label: whole-text pairs, then every handler-entry text (the
// `HandlerEntry` class) becomes "tau".
struct LabelRename {
    std::string_view from;
    std::string_view to;
};
inline constexpr std::array<LabelRename, 2> aut_renamed_labels{{
    {text::non_compliance_crossport, text::non_compliance},
    {text::explicit_illegal, text::declarative_illegal},
}};
// The text the `.aut` writer puts on an edge with `label`, or nothing when it leaves the edge out.
std::optional<std::string_view> aut_label_text(std::string_view label);

} // namespace corvane::lts

#pragma once
// The two readings of a transition label text: the parsed kind (`parse_label_view`) and the coarse
// class (`classify_label`). A label text is the whole identity of an edge's action; both readings
// are pure functions of its bytes (exact, case-sensitive, no trimming, no locale).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::lts {

// The coarse class of a label; one byte, values in this order.
enum class LabelClass : std::uint8_t {
    Normal,
    Tau,
    HandlerEntry,
    Inevitable,
    Optional,
    Flush,
    Defer,
    Illegal,
    External,
};

// The two kinds of spontaneous interface event.
enum class Modality : std::uint8_t { Inevitable, Optional };

// The verdict carried by a verdict label, in this order. Each has a row in `label_rows.h` (the
// first row whose kind carries it gives its text); one without does not compile.
enum class LabelVerdict : std::uint8_t {
    Illegal,
    ExplicitIllegal,
    DeclarativeIllegal,
    NonCompliance,
    MissingReply,
    SecondReply,
    Invariant,
    RangeError,
    Deadlock,
    Livelock,
    QueueFull,
};
inline constexpr int label_verdict_count = 11;

// The parsed label. `Text` is std::string for the owned form and std::string_view for a view
// into a label text (or an interned label) that allocates nothing.
template <typename Text> struct BasicLabelKind {
    struct PortEvent {
        Text port; // empty when the text has no "."
        Text event;
        bool operator==(const PortEvent&) const = default;
    };
    struct Modal {
        Text port; // empty for the bare words
        Modality modality;
        bool operator==(const Modal&) const = default;
    };
    struct Flush {
        Text port; // empty for "<flush>"
        bool operator==(const Flush&) const = default;
    };
    struct HandlerEntry {
        bool operator==(const HandlerEntry&) const = default;
    };
    struct Tau {
        bool operator==(const Tau&) const = default;
    };
    struct Defer {
        bool operator==(const Defer&) const = default;
    };
    struct Verdict {
        LabelVerdict verdict;
        bool operator==(const Verdict&) const = default;
    };
    struct Internal {
        Text text; // the whole marker, such as "__queue_full__"
        bool operator==(const Internal&) const = default;
    };
    using Variant =
        std::variant<PortEvent, Modal, Flush, HandlerEntry, Tau, Defer, Verdict, Internal>;
};

using LabelKind = BasicLabelKind<std::string>::Variant;
using LabelKindView = BasicLabelKind<std::string_view>::Variant;

// The parsed form of `text`; the view borrows from `text` and allocates nothing.
LabelKindView parse_label_view(std::string_view text);
// Owned copy of a view.
LabelKind to_owned(const LabelKindView& kind);

// The class of `text`; allocates nothing.
LabelClass classify_label(std::string_view text);

// A kind written back as a label text. Round trip holds except that any handler-entry text comes
// back as "<handler-entry>", "<non-compliance-crossport>" as "<non-compliance>", and an event
// text that begins with "." without that ".".
std::string label_kind_text(const LabelKindView& kind);
std::string label_kind_text(const LabelKind& kind);

// The text of a verdict, such as "<range-error>": its row's.
std::string_view verdict_text(LabelVerdict verdict);

// Debug forms: the variant names.
std::string_view debug_name(LabelClass cls);
std::string_view debug_name(Modality modality);

} // namespace corvane::lts

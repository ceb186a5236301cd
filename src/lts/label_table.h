#pragma once
// The process-wide table of interned labels. Every label text is stored once, with its kind, its
// class and its memberships of the fixed lists, and named by a 32-bit id. Interning is
// thread-safe; reading an interned label takes no lock and allocates nothing.
//
// Ids are handed out in the order labels are first interned, which may depend on thread timing:
// compare ids for equality only and never order anything by them (LabelId has no ordering).
#include "lts/detail/known_labels.h"
#include "lts/label_lists.h"
#include "lts/labels.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace corvane::lts {

// A default LabelId is id 0, "tau".
struct LabelId {
    std::uint32_t value = 0;
    friend constexpr bool operator==(LabelId, LabelId) = default;
};

// The id of `text` with the kind and class its text gives.
LabelId intern_label(std::string_view text);

// The id of `text` carrying the kind and class of `keep` (and, through it, of the label whose
// reading `keep` carries). The fixed-list memberships follow `text`. Relabelling a label to its
// own text gives the label itself.
LabelId relabel(LabelId keep, std::string_view text);

// The label of the same text with the kind and class the text gives: `id` itself unless `id`
// was relabelled. Labels compared by text are equal exactly when their plain labels are.
LabelId plain_label(LabelId id);

// The text, valid for the rest of the process.
std::string_view label_text(LabelId id);
LabelClass label_class(LabelId id);
// The parsed kind; its texts are views valid for the rest of the process.
LabelKindView label_kind(LabelId id);
bool label_in(LabelId id, LabelList list);

// How many labels the table holds.
std::size_t interned_label_count();

// Labels interned when the table is built, with fixed ids.
namespace known_label {
inline constexpr LabelId tau{detail::known_label_index(text::tau)};
inline constexpr LabelId defer{detail::known_label_index(text::defer)};
inline constexpr LabelId flush{detail::known_label_index(text::flush)};
inline constexpr LabelId handler_entry{detail::known_label_index(text::handler_entry)};
inline constexpr LabelId illegal{detail::known_label_index(text::illegal)};
inline constexpr LabelId explicit_illegal{detail::known_label_index(text::explicit_illegal)};
inline constexpr LabelId declarative_illegal{detail::known_label_index(text::declarative_illegal)};
inline constexpr LabelId non_compliance{detail::known_label_index(text::non_compliance)};
inline constexpr LabelId missing_reply{detail::known_label_index(text::missing_reply)};
inline constexpr LabelId second_reply{detail::known_label_index(text::second_reply)};
inline constexpr LabelId invariant{detail::known_label_index(text::invariant)};
inline constexpr LabelId range_error{detail::known_label_index(text::range_error)};
inline constexpr LabelId deadlock{detail::known_label_index(text::deadlock)};
inline constexpr LabelId livelock{detail::known_label_index(text::livelock)};
inline constexpr LabelId queue_full{detail::known_label_index(text::queue_full)};
inline constexpr LabelId queue_overflow{detail::known_label_index(text::queue_overflow)};
inline constexpr LabelId queue_overflow_default_event{
    detail::known_label_index(text::queue_overflow_default_event)};
inline constexpr LabelId defer_queue_full{detail::known_label_index(text::defer_queue_full)};
inline constexpr LabelId cycle_break{detail::known_label_index(text::cycle_break)};
} // namespace known_label

} // namespace corvane::lts

template <> struct std::hash<corvane::lts::LabelId> {
    std::size_t operator()(corvane::lts::LabelId id) const noexcept { return id.value; }
};

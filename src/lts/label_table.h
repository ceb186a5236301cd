#pragma once
// The process-wide table of interned labels. Every label text is stored once, with its kind, its
// class and its memberships of the fixed lists, and named by a 32-bit id. Interning is
// thread-safe; reading an interned label takes no lock and allocates nothing.
//
// Ids are handed out in the order labels are first interned, which may depend on thread timing:
// compare ids for equality only and never order anything by them (LabelId has no ordering).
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

// The labels of the rows (`label_rows`), interned when the table is built: row i is id i. A class
// of constants like `text`, named `known_label::tau` as a namespace would be.
struct known_label {
    known_label() = delete;

    static constexpr LabelId tau{label_row_index(text::tau)};
    static constexpr LabelId inevitable{label_row_index(text::inevitable)};
    static constexpr LabelId optional{label_row_index(text::optional)};
    static constexpr LabelId flush{label_row_index(text::flush)};
    static constexpr LabelId defer{label_row_index(text::defer)};
    static constexpr LabelId handler_entry{label_row_index(text::handler_entry)};
    static constexpr LabelId illegal{label_row_index(text::illegal)};
    static constexpr LabelId explicit_illegal{label_row_index(text::explicit_illegal)};
    static constexpr LabelId declarative_illegal{label_row_index(text::declarative_illegal)};
    static constexpr LabelId non_compliance{label_row_index(text::non_compliance)};
    static constexpr LabelId missing_reply{label_row_index(text::missing_reply)};
    static constexpr LabelId second_reply{label_row_index(text::second_reply)};
    static constexpr LabelId invariant{label_row_index(text::invariant)};
    static constexpr LabelId range_error{label_row_index(text::range_error)};
    static constexpr LabelId deadlock{label_row_index(text::deadlock)};
    static constexpr LabelId livelock{label_row_index(text::livelock)};
    static constexpr LabelId queue_full{label_row_index(text::queue_full)};
    static constexpr LabelId non_compliance_crossport{
        label_row_index(text::non_compliance_crossport)};
    static constexpr LabelId non_compliance_refusal{label_row_index(text::non_compliance_refusal)};
    static constexpr LabelId non_compliance_inevitable{
        label_row_index(text::non_compliance_inevitable)};
    static constexpr LabelId non_deterministic{label_row_index(text::non_deterministic)};
    static constexpr LabelId queue_overflow{label_row_index(text::queue_overflow)};
    static constexpr LabelId queue_overflow_default_event{
        label_row_index(text::queue_overflow_default_event)};
    static constexpr LabelId defer_queue_full{label_row_index(text::defer_queue_full)};
    static constexpr LabelId cycle_break{label_row_index(text::cycle_break)};
    static constexpr LabelId no_fire{label_row_index(text::no_fire)};
    static constexpr LabelId fire{label_row_index(text::fire)};
    static constexpr LabelId match{label_row_index(text::match)};
    static constexpr LabelId loop{label_row_index(text::loop)};
    static constexpr LabelId ack{label_row_index(text::ack)};
    static constexpr LabelId reply{label_row_index(text::reply)};
};

} // namespace corvane::lts

template <> struct std::hash<corvane::lts::LabelId> {
    std::size_t operator()(corvane::lts::LabelId id) const noexcept { return id.value; }
};

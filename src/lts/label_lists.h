#pragma once
// The fixed lists of label texts the system tests labels against, read from the rows of the label
// table (`label_rows.h`), and the questions other libraries ask the rows. Membership is an exact,
// whole-text, case-sensitive comparison.
#include "lts/label_rows.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::lts {

// The members of `list`, in row order (DeadlockError: in verify's report order).
std::span<const std::string_view> label_list(LabelList list);
// Exact-text membership; allocates nothing.
bool in_label_list(LabelList list, std::string_view label);

// The text the `.aut` writer puts on an edge with `label`, or nothing when it leaves the edge out:
// a row's `aut_as` or its own text, and "tau" for every handler-entry text (the `HandlerEntry`
// class).
std::optional<std::string_view> aut_label_text(std::string_view label);

// The kind names of the findings that `check` reports for a model of kind `model`, each once, in
// row order.
std::span<const std::string_view> verify_kinds(VerifyCheck check, VerifiedModel model);
// The kind names that some check of a model of kind `model` reports, each once, in row order.
std::span<const std::string_view> verify_kinds(VerifiedModel model);

// "<defer>" or a text beginning "<defer:".
bool is_defer_label(std::string_view label);
// The label of a deferred block of the leaf `leaf`: "<defer:{leaf}>".
std::string defer_origin_label(std::string_view leaf);
// The leaf a label "<defer:{leaf}>" names (possibly empty), or nothing for any other text.
std::optional<std::string_view> defer_origin_leaf(std::string_view label);
// "<match>" or a text beginning "<match:flush>".
bool is_match_marker(std::string_view label);

// A special label: its text begins with "<" ("<illegal>", "<defer:a>", "<handler-entry>").
constexpr bool is_special_label(std::string_view label) {
    return label.starts_with('<');
}
// "optional" or "inevitable": the word of a spontaneous event, bare or after a port's ".".
constexpr bool is_modal_event(std::string_view event) {
    return event == text::optional || event == text::inevitable;
}

} // namespace corvane::lts

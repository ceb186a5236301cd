#pragma once
// One interned label as the table stores it, for the readers inside this library.
#include "lts/label_table.h"

#include <cstdint>
#include <string_view>

namespace corvane::lts::detail {

struct LabelEntry {
    std::string_view text; // stored in the table, never moves
    LabelKindView kind;    // views into the text of `origin`
    LabelClass cls;
    ChainRole role;
    std::uint32_t lists; // bit i: member of LabelList i
    LabelId origin;      // the label whose reading this one carries (itself when not relabelled)
    LabelId plain;       // the label of the same text with that text's own reading
};

const LabelEntry& label_entry(LabelId id);
// The row of the label's text (`label_rows`), or null for a text without one.
const LabelRow* label_row(LabelId id);

} // namespace corvane::lts::detail

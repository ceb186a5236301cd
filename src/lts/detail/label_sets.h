#pragma once
// The fixed lists read from the rows at compile time, as text sets, for the readers inside this
// library.
#include "lts/detail/text_set.h"
#include "lts/label_rows.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace corvane::lts::detail {

struct ListMembers {
    std::array<std::string_view, label_row_count> texts{};
    std::size_t size = 0;
};

// The members of `list`: the rows in it, in row order; DeadlockError's in error order.
constexpr ListMembers list_members(LabelList list) {
    ListMembers out;
    if (list == LabelList::DeadlockError) {
        for (int order = 0; order < static_cast<int>(label_row_count); ++order)
            for (const LabelRow& row : label_rows)
                if (row.verify.error_order == order)
                    out.texts.at(out.size++) = row.text.value;
        return out;
    }
    for (const LabelRow& row : label_rows)
        if (row_in_list(row, list))
            out.texts.at(out.size++) = row.text.value;
    return out;
}

// Indexed by LabelList.
inline constexpr auto list_members_table = [] {
    std::array<ListMembers, label_list_count> table{};
    for (int i = 0; i < label_list_count; ++i)
        table.at(static_cast<std::size_t>(i)) = list_members(static_cast<LabelList>(i));
    return table;
}();

constexpr std::span<const std::string_view> list_texts(LabelList list) {
    const ListMembers& m = list_members_table.at(static_cast<std::size_t>(list));
    return {m.texts.data(), m.size};
}

constexpr TextSet list_set(LabelList list) {
    return TextSet(list_texts(list));
}

} // namespace corvane::lts::detail

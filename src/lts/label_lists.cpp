/*
 * Answers questions about label texts from tables that are computed at compile time out of
 * `label_rows`. The static assertions come first and stop the build when rows contradict each
 * other, so the lookups below can rely on those rules without testing them at run time. List
 * queries index one set per `LabelList`, and kind queries index a table by model and check. The
 * `.aut` and defer functions work on the label text itself, and no function here changes shared
 * state.
 */
#include "lts/label_lists.h"

#include "lts/detail/label_sets.h"
#include "lts/labels.h"

#include <algorithm>
#include <utility>

namespace corvane::lts {
namespace {

template <std::size_t... I> constexpr auto make_sets(std::index_sequence<I...>) {
    // Element i is the set for the enumerator with value i, so the enumerators must stay dense
    // from 0, with the last one fixing `label_list_count`.
    return std::array<detail::TextSet, sizeof...(I)>{
        detail::list_set(static_cast<LabelList>(I))...};
}

// Indexed by LabelList.
constexpr auto sets = make_sets(std::make_index_sequence<label_list_count>{});

// The checks of the rows that no field type can make.
constexpr bool texts_distinct_and_given() {
    for (std::size_t i = 0; i < label_row_count; ++i) {
        if (label_rows[i].text.value.empty())
            return false;
        // Comparing with earlier rows covers each pair once. A duplicate text would be
        // unreachable, since `find_label_row_index` stops at the first match.
        for (std::size_t j = 0; j < i; ++j)
            if (label_rows[j].text.value == label_rows[i].text.value)
                return false;
    }
    return true;
}
static_assert(texts_distinct_and_given(), "every row has a text of its own");

// A list read from another field is never named in `lists`.
constexpr bool derived_lists_not_named() {
    // `row_in_list` answers these lists from other fields and ignores `lists`, so naming one there
    // would have no effect.
    for (const LabelRow& row : label_rows)
        for (LabelList l : {LabelList::IllegalClass, LabelList::ErrorLabel, LabelList::SelfLoopStop,
                            LabelList::FreshStateStop, LabelList::QueueFullStop,
                            LabelList::AutDropped, LabelList::DeadlockError})
            if (row.lists.has(l))
                return false;
    return true;
}
static_assert(derived_lists_not_named());

// A replacement text must itself be a row, and a dropped row may not have one, because
// `aut_label_text` tests `aut_dropped` first and would never reach it.
constexpr bool aut_texts_are_rows() {
    for (const LabelRow& row : label_rows)
        if (!row.aut_as.empty() && (row.aut_dropped || find_label_row_index(row.aut_as) == label_row_count))
            return false;
    return true;
}
static_assert(aut_texts_are_rows());

// Error orders 0, 1, ... without a gap, each once, and a kind for each.
constexpr bool error_orders_dense() {
    std::size_t n = 0;
    for (const LabelRow& row : label_rows)
        if (row.verify.error_order >= 0) {
            ++n;
            if (row.verify.kind.empty() || row.verify.message.empty())
                return false;
        }
    // With n ordered rows and each of 0 to n-1 found exactly once, no row is left to hold a larger
    // order.
    for (std::size_t order = 0; order < n; ++order)
        if (std::count_if(label_rows.begin(), label_rows.end(), [&](const LabelRow& row) {
                return row.verify.error_order == static_cast<int>(order);
            }) != 1)
            return false;
    return true;
}
static_assert(error_orders_dense());

// Rows of one kind are reported alike.
constexpr bool kinds_agree() {
    for (const LabelRow& row : label_rows) {
        const VerifyRole& a = row.verify;
        // This is the first row of the kind, so comparing every row with it makes all rows of that
        // kind agree.
        const VerifyRole& b = verify_kind_role(a.kind);
        if (a.kind.empty()) {
            if (a.component != VerifyCheck::None || a.interface != VerifyCheck::None ||
                !a.message.empty() || a.error_order >= 0)
                return false;
            continue;
        }
        // `error_order` is left out because rows may share a kind but not a place: "queue-full"
        // has orders 1 and 2.
        if (a.message != b.message || a.component != b.component || a.interface != b.interface ||
            a.interface_stops != b.interface_stops)
            return false;
    }
    return true;
}
static_assert(kinds_agree());

// Holds only while `Compliance` is the last enumerator.
constexpr int check_count = static_cast<int>(VerifyCheck::Compliance) + 1;

// Distinct kind names, in row order.
struct Kinds {
    std::array<std::string_view, label_row_count> names{};
    std::size_t size = 0;
    constexpr void add(std::string_view kind) {
        // Searches just the filled part, as the unused entries are empty views.
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(size), kind) ==
            names.begin() + static_cast<std::ptrdiff_t>(size))
            names.at(size++) = kind;
    }
    constexpr std::span<const std::string_view> view() const { return {names.data(), size}; }
};

constexpr VerifyCheck check_of(const VerifyRole& role, VerifiedModel model) {
    return model == VerifiedModel::Interface ? role.interface : role.component;
}

// Indexed by model, then by check (VerifyCheck::None: every check).
constexpr auto kinds_by_check = [] {
    std::array<std::array<Kinds, check_count>, 2> table{};
    for (std::size_t m = 0; m < table.size(); ++m)
        for (const LabelRow& row : label_rows) {
            const VerifyCheck c = check_of(row.verify, static_cast<VerifiedModel>(m));
            if (c == VerifyCheck::None)
                continue;
            table.at(m).at(static_cast<std::size_t>(c)).add(row.verify.kind);
            // Slot 0 is free for the union because `None` was skipped above. For a component,
            // "queue-full" comes from two rows but is added once.
            table.at(m).at(0).add(row.verify.kind);
        }
    return table;
}();

} // namespace

std::span<const std::string_view> label_list(LabelList list) {
    return sets[static_cast<std::size_t>(list)].members();
}

bool in_label_list(LabelList list, std::string_view label) {
    return sets[static_cast<std::size_t>(list)].contains(label);
}

std::optional<std::string_view> aut_label_text(std::string_view label) {
    if (const LabelRow* row = find_label_row(label)) {
        if (row->aut_dropped)
            return std::nullopt;
        if (!row->aut_as.empty())
            return row->aut_as;
    }
    // Reached by rows with neither field set, such as "<handler-entry>", as well as by texts
    // without a row.
    if (classify_label(label) == LabelClass::HandlerEntry) {
        return text::tau;
    }
    // This view refers to the caller's characters, so it lasts only as long as they do.
    return label;
}

std::span<const std::string_view> verify_kinds(VerifyCheck check, VerifiedModel model) {
    // Without this test `None` would index slot 0 and return the kinds of every check.
    if (check == VerifyCheck::None)
        return {};
    return kinds_by_check[static_cast<std::size_t>(model)][static_cast<std::size_t>(check)].view();
}

std::span<const std::string_view> verify_kinds(VerifiedModel model) {
    return kinds_by_check[static_cast<std::size_t>(model)][0].view();
}

bool is_defer_label(std::string_view label) {
    return label == text::defer || label.starts_with(text::defer_origin_prefix);
}

std::string defer_origin_label(std::string_view leaf) {
    std::string out;
    out.reserve(text::defer_origin_prefix.size() + leaf.size() + 1);
    out.append(text::defer_origin_prefix).append(leaf).push_back('>');
    return out;
}

std::optional<std::string_view> defer_origin_leaf(std::string_view label) {
    const std::size_t prefix = text::defer_origin_prefix.size();
    // The length test keeps the subtraction below from wrapping. "<defer:>" has 8 characters
    // against a prefix of 7, giving an empty leaf, while "<defer>" fails the prefix test.
    if (label.size() <= prefix || !label.starts_with(text::defer_origin_prefix) ||
        !label.ends_with('>'))
        return std::nullopt;
    return label.substr(prefix, label.size() - prefix - 1);
}

bool is_match_marker(std::string_view label) {
    return label == text::match || label.starts_with(text::match_flush_prefix);
}

} // namespace corvane::lts

/*
 * Holds the array of label rows, the interning table and the verify data hung on the rows to one
 * consistent answer. The first tests start from a row or a verdict, go through its text to an id
 * or a row, and demand to arrive back where they began. The verify tests then compare the derived
 * kind lists, messages and closing labels with tables written out by hand. The last test does the
 * same for the defer and match markers, whose texts are recognised by their form.
 */
#include "lts/detail/label_entry.h"
#include "lts/label_lists.h"
#include "lts/label_rows.h"
#include "lts/label_table.h"
#include "lts/labels.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::lts {
namespace {

using Kinds = std::set<std::string_view>;

// Order and duplicates are lost here, so comparisons through this helper say nothing about either.
// The set copies the views and not their characters, so the named texts must outlive it.
Kinds as_set(std::span<const std::string_view> kinds) {
    return {kinds.begin(), kinds.end()};
}

// Each row is an interned label with its row's id, and the table reads it as the row says.
TEST(LabelRows, EveryRowIsTheLabelOfItsId) {
    for (std::size_t i = 0; i < label_row_count; ++i) {
        const LabelRow& row = label_rows[i];
        const std::string_view t = row.text.value;
        // Interning a row's text must give the row's index, so the ids from 0 to label_row_count -
        // 1 belong to the rows. Moving a row therefore changes its label's id.
        const LabelId id = intern_label(t);
        EXPECT_EQ(id.value, i) << t;
        // Addresses are compared, so both lookups must return the array's own element; an equal
        // copy would fail.
        EXPECT_EQ(detail::label_row(id), &row) << t;
        EXPECT_EQ(find_label_row(t), &row) << t;
        EXPECT_EQ(label_class(id), row.cls.value) << t;
        EXPECT_EQ(label_kind(id), row.kind.value) << t;
        // Membership of ErrorLabel is tied to the chain column: any role other than Ordinary puts
        // the label in that list.
        EXPECT_EQ(label_in(id, LabelList::ErrorLabel), row.chain.value != ChainRole::Ordinary) << t;
        // The lists are walked by number, which needs the enumerators to run from 0 to
        // label_list_count - 1 without gaps.
        for (int l = 0; l < label_list_count; ++l) {
            const auto list = static_cast<LabelList>(l);
            EXPECT_EQ(label_in(id, list), row_in_list(row, list)) << t << " list " << l;
        }
    }
    // A label without a row gives null, and the text lookup is case sensitive, so the upper-case
    // spelling finds nothing.
    EXPECT_EQ(detail::label_row(intern_label("p.ev")), nullptr);
    EXPECT_EQ(find_label_row("<ILLEGAL>"), nullptr);
    // A relabelled label has the row of its text.
    EXPECT_EQ(detail::label_row(relabel(known_label::declarative_illegal, "<illegal>")),
              detail::label_row(known_label::illegal));
}

// A verdict's text is the first row that carries it; the cross-port alias reads as
// "<non-compliance>" without being its text.
TEST(LabelRows, EachVerdictHasItsRow) {
    for (int v = 0; v < label_verdict_count; ++v) {
        const auto verdict = static_cast<LabelVerdict>(v);
        // The path is verdict, text, row, kind, and it must end at the verdict it began with. The
        // assertion that follows stops the test before a null row is read.
        const LabelRow* row = find_label_row(verdict_text(verdict));
        ASSERT_NE(row, nullptr) << v;
        EXPECT_EQ(row->kind.value,
                  (LabelKindView{BasicLabelKind<std::string_view>::Verdict{verdict}}));
    }
    EXPECT_EQ(to_owned(parse_label_view("<non-compliance-crossport>")),
              (LabelKind{BasicLabelKind<std::string>::Verdict{LabelVerdict::NonCompliance}}));
}

// A counter-example closes with its kind's label: the kind's name in angle brackets, for every
// kind a check reports (the "queue-full" of both of its rows is "<queue-full>").
TEST(LabelRows, EveryVerifyKindClosesWithItsLabel) {
    for (const VerifiedModel model : {VerifiedModel::Component, VerifiedModel::Interface})
        for (const std::string_view kind : verify_kinds(model))
            EXPECT_EQ(verify_kind_label(kind), "<" + std::string(kind) + ">") << kind;
    // A name that is no kind gives an empty text and not a bracketed one: "deterministic" does not
    // become "<deterministic>", and the empty name does not become "<>".
    EXPECT_EQ(verify_kind_label("deterministic"), "");
    EXPECT_EQ(verify_kind_label(""), "");
}

// The kind names verify's hand lists held, each check's as a set (their users look kinds up).
TEST(LabelRows, VerifyKindsAreTheChecksLists) {
    using C = VerifyCheck;
    using M = VerifiedModel;
    // For a component "queue-full" belongs to the illegal check; for an interface it is listed
    // under the deadlock check, together with "illegal".
    EXPECT_EQ(as_set(verify_kinds(C::Illegal, M::Component)), (Kinds{"illegal", "queue-full"}));
    EXPECT_EQ(as_set(verify_kinds(C::Deadlock, M::Component)),
              (Kinds{"deadlock", "invariant", "range-error", "second-reply", "missing-reply"}));
    EXPECT_EQ(as_set(verify_kinds(C::Livelock, M::Component)), (Kinds{"livelock"}));
    EXPECT_EQ(as_set(verify_kinds(C::Deterministic, M::Component)), (Kinds{"non-deterministic"}));
    EXPECT_EQ(as_set(verify_kinds(C::Compliance, M::Component)), (Kinds{"non-compliance"}));
    // An interface's illegal step is reported by its deadlock check (as a deadlock).
    EXPECT_EQ(as_set(verify_kinds(C::Deadlock, M::Interface)),
              (Kinds{"illegal", "deadlock", "invariant", "queue-full", "range-error",
                     "second-reply", "missing-reply"}));
    EXPECT_EQ(as_set(verify_kinds(C::Livelock, M::Interface)), (Kinds{"livelock"}));
    EXPECT_EQ(as_set(verify_kinds(C::Illegal, M::Interface)), Kinds{});
    EXPECT_EQ(as_set(verify_kinds(C::Compliance, M::Interface)), Kinds{});
    EXPECT_EQ(as_set(verify_kinds(C::None, M::Component)), Kinds{});
    // Without a check the function gives the kinds of the whole model. For a component the five
    // checks above add up to 2 + 5 + 1 + 1 + 1 = 10 names with no overlap; an interface has the
    // same names less "non-compliance".
    EXPECT_EQ(as_set(verify_kinds(M::Interface)),
              (Kinds{"illegal", "deadlock", "livelock", "invariant", "queue-full", "range-error",
                     "second-reply", "missing-reply", "non-deterministic"}));
    EXPECT_EQ(as_set(verify_kinds(M::Component)),
              (Kinds{"illegal", "deadlock", "livelock", "invariant", "queue-full", "range-error",
                     "second-reply", "missing-reply", "non-deterministic", "non-compliance"}));

    // Compared as a vector because the order counts here. It is the order of the deadlock error
    // rows below, with "queue-full" named once although two rows carry it.
    EXPECT_EQ(
        std::vector<std::string_view>(transition_error_kinds.begin(), transition_error_kinds.end()),
        (std::vector<std::string_view>{"illegal", "queue-full", "invariant", "range-error",
                                       "missing-reply", "second-reply"}));
    Kinds stops;
    for (const LabelRow& row : label_rows)
        if (row.verify.interface_stops)
            stops.insert(row.verify.kind);
    EXPECT_EQ(stops, (Kinds{"second-reply"}));
    EXPECT_TRUE(verify_kind_role("second-reply").interface_stops);
    // A failed lookup returns a reference to the one shared no_verify_role, so callers can read
    // the result without a null test and can recognise a miss by its address.
    EXPECT_EQ(&verify_kind_role("no-such-kind"), &no_verify_role);
    EXPECT_EQ(&verify_kind_role(""), &no_verify_role);
    // This lookup takes a label's text, where verify_kind_role takes a kind's name; both share the
    // same fallback object.
    EXPECT_EQ(&verify_role("p.ev"), &no_verify_role);
}

// The deadlock check's error rows: label, kind and message in report order.
TEST(LabelRows, DeadlockErrorRowsInReportOrder) {
    struct ErrorRow {
        std::string_view label, kind, message;
    };
    const std::vector<ErrorRow> expected{
        {"<illegal>", "illegal", "illegal action performed in model"},
        {"<queue-full>", "queue-full", "queue full in model"},
        {"__queue_full__", "queue-full", "queue full in model"},
        {"<invariant>", "invariant", "invariant violation in model"},
        {"<range-error>", "range-error", "integer range error in model"},
        {"<missing-reply>", "missing-reply", "reply missing from model"},
        {"<second-reply>", "second-reply", "double reply in model"},
    };
    const auto labels = label_list(LabelList::DeadlockError);
    // Both sizes are asserted first, since one index runs through all three sequences in the loop.
    ASSERT_EQ(labels.size(), expected.size());
    ASSERT_EQ(deadlock_error_roles.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(labels[r], expected[r].label) << r;
        EXPECT_EQ(deadlock_error_roles[r].kind, expected[r].kind) << r;
        EXPECT_EQ(deadlock_error_roles[r].message, expected[r].message) << r;
        // The role must be the row's own member and not a copy of it.
        EXPECT_EQ(&verify_role(labels[r]), &find_label_row(labels[r])->verify) << r;
    }
    // These labels are not among the deadlock error rows, yet they carry a role of their own.
    EXPECT_EQ(verify_role(text::deadlock).message, "deadlock in model");
    EXPECT_EQ(verify_role(text::livelock).message, "livelock in model");
    EXPECT_EQ(verify_role(text::non_deterministic).kind, "non-deterministic");
    EXPECT_EQ(verify_role(text::non_compliance).kind, "non-compliance");
}

TEST(LabelRows, DeferAndMatchMarkers) {
    struct Case {
        std::string_view label;
        bool defer;
        // No value means that the label names no leaf, while an empty view means that it names an
        // empty one, as "<defer:>" does.
        std::optional<std::string_view> leaf;
        bool match;
    };
    // The prefix "<defer:" is enough to make a defer label, but a leaf is read only when the
    // closing bracket is there: "<defer:a.b" is a defer label without a leaf. A match marker does
    // need its bracket, and text may follow it, as in "<match:flush>p.<flush>".
    const std::vector<Case> cases{
        {"<defer>", true, std::nullopt, false},
        {"<defer:leaf>", true, "leaf", false},
        {"<defer:>", true, "", false},
        {"<defer:", true, std::nullopt, false},
        {"<defer:a.b", true, std::nullopt, false},
        {"<defer", false, std::nullopt, false},
        {"<deferred>", false, std::nullopt, false},
        {"x<defer>", false, std::nullopt, false},
        {"<match>", false, std::nullopt, true},
        {"<match:flush>", false, std::nullopt, true},
        {"<match:flush>p.<flush>", false, std::nullopt, true},
        {"<match", false, std::nullopt, false},
        {"<match:flus", false, std::nullopt, false},
        {"", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_defer_label(c.label), c.defer) << c.label;
        EXPECT_EQ(defer_origin_leaf(c.label), c.leaf) << c.label;
        EXPECT_EQ(is_match_marker(c.label), c.match) << c.label;
    }
    // Building and reading an origin label must be inverse to each other, and the built text must
    // also classify as Defer.
    EXPECT_EQ(defer_origin_label("leaf"), "<defer:leaf>");
    EXPECT_EQ(defer_origin_leaf(defer_origin_label("a")), "a");
    EXPECT_EQ(classify_label(defer_origin_label("a")), LabelClass::Defer);
}

} // namespace
} // namespace corvane::lts

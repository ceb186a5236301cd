/*
 * Tests the two independent readings of a label's text: parse_label_view, which gives a structured
 * kind, and classify_label, which gives a coarse class. One table of texts with their expected
 * kind and class feeds both the parsing test and the test that writes kinds back as text. A wider
 * sweep over generated texts then checks that the two readings agree outside a few named
 * exceptions. The last test fixes the texts and debug names by enumerator order.
 */
#include "lts/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::lts {
namespace {

using K = BasicLabelKind<std::string>;

// Port first, then event; a text without a port is expected as an event with an empty port.
LabelKind event(std::string port, std::string ev) {
    return K::PortEvent{port, ev};
}
LabelKind modal(std::string port, Modality m) {
    return K::Modal{port, m};
}
LabelKind flush(std::string port) {
    return K::Flush{port};
}
LabelKind verdict(LabelVerdict v) {
    return K::Verdict{v};
}
LabelKind internal(std::string t) {
    return K::Internal{t};
}

// Kind and class are written down separately because neither follows from the other:
// "<declarative-illegal>" is a verdict but has class Normal.
struct Row {
    std::string text;
    LabelKind kind;
    LabelClass cls;
};

// Every form the system produces, and the edges of each rule.
const std::vector<Row>& rows() {
    using C = LabelClass;
    using V = LabelVerdict;
    // Suffix forms are recognised before the general split, which cuts at the first dot. So
    // "a.b.<flush>" is a flush of port "a.b", while "p.a.b" is event "a.b" of port "p". The
    // handler prefixes win over both: "<handler-entry.<flush>" is no flush. A leading "__" makes
    // an internal label only when no dot follows, so "__x.y" is an event of port "__x". Built on
    // the first call and shared by the tests.
    static const std::vector<Row> r{
        {"tau", K::Tau{}, C::Tau},
        {"<defer>", K::Defer{}, C::Defer},
        {"<defer:a.b>", event("<defer:a", "b>"), C::Defer},
        {"<defer:ab>", event("", "<defer:ab>"), C::Defer},
        {"<defer:", event("", "<defer:"), C::Defer},
        {"<flush>", flush(""), C::Flush},
        {"p.<flush>", flush("p"), C::Flush},
        {"a.b.<flush>", flush("a.b"), C::Flush},
        {".<flush>", flush(""), C::Flush},
        {"<handler-entry>", K::HandlerEntry{}, C::HandlerEntry},
        {"<handler-entry", K::HandlerEntry{}, C::HandlerEntry},
        {"<handler-entry:p.e>", K::HandlerEntry{}, C::HandlerEntry},
        {"<handler-entry.<flush>", K::HandlerEntry{}, C::HandlerEntry},
        {"<queue-dispatch", K::HandlerEntry{}, C::HandlerEntry},
        {"<queue-dispatch p.e>", K::HandlerEntry{}, C::HandlerEntry},
        {"<queue-dispatc", event("", "<queue-dispatc"), C::Normal},
        {"inevitable", modal("", Modality::Inevitable), C::Inevitable},
        {"p.inevitable", modal("p", Modality::Inevitable), C::Inevitable},
        {".inevitable", modal("", Modality::Inevitable), C::Inevitable},
        {"optional", modal("", Modality::Optional), C::Optional},
        {"p.optional", modal("p", Modality::Optional), C::Optional},
        {".optional", modal("", Modality::Optional), C::Optional},
        {"<defer:x.optional", modal("<defer:x", Modality::Optional), C::Optional},
        {"p.<external>", event("p", "<external>"), C::External},
        {".<external>", event("", "<external>"), C::External},
        {"<external>", event("", "<external>"), C::Normal},
        {"<illegal>", verdict(V::Illegal), C::Illegal},
        {"<explicit-illegal>", verdict(V::ExplicitIllegal), C::Illegal},
        {"<declarative-illegal>", verdict(V::DeclarativeIllegal), C::Normal},
        {"<non-compliance>", verdict(V::NonCompliance), C::Illegal},
        {"<non-compliance-crossport>", verdict(V::NonCompliance), C::Illegal},
        {"<missing-reply>", verdict(V::MissingReply), C::Illegal},
        {"<second-reply>", verdict(V::SecondReply), C::Illegal},
        {"<invariant>", verdict(V::Invariant), C::Illegal},
        {"<range-error>", verdict(V::RangeError), C::Illegal},
        {"<deadlock>", verdict(V::Deadlock), C::Illegal},
        {"<livelock>", verdict(V::Livelock), C::Illegal},
        {"<queue-full>", verdict(V::QueueFull), C::Illegal},
        {"<illegal>x", event("", "<illegal>x"), C::Normal},
        {"<non-compliance-refusal>", event("", "<non-compliance-refusal>"), C::Normal},
        {"<non-compliance-inevitable>", event("", "<non-compliance-inevitable>"), C::Normal},
        {"<non-deterministic>", event("", "<non-deterministic>"), C::Normal},
        {"__queue_full__", internal("__queue_full__"), C::Normal},
        {"__defer_queue_full__", internal("__defer_queue_full__"), C::Normal},
        {"__cycle_break__", internal("__cycle_break__"), C::Normal},
        {"__", internal("__"), C::Normal},
        {"_", event("", "_"), C::Normal},
        {"__x.y", event("__x", "y"), C::Normal},
        {"p.ev", event("p", "ev"), C::Normal},
        {"p.return", event("p", "return"), C::Normal},
        {"p.true", event("p", "true"), C::Normal},
        {"p.Mode:On", event("p", "Mode:On"), C::Normal},
        {"p.a.b", event("p", "a.b"), C::Normal},
        {"ev", event("", "ev"), C::Normal},
        {"", event("", ""), C::Normal},
        {".", event("", ""), C::Normal},
        {"p.", event("p", ""), C::Normal},
        {".ev", event("", "ev"), C::Normal},
        {"TAU", event("", "TAU"), C::Normal},
        {" tau", event("", " tau"), C::Normal},
        {"tau ", event("", "tau "), C::Normal},
    };
    return r;
}

TEST(Labels, EveryRowParsesAndClassifies) {
    for (const Row& row : rows()) {
        EXPECT_EQ(to_owned(parse_label_view(row.text)), row.kind) << '"' << row.text << '"';
        // Names are compared in place of enumerators so that a failure prints a readable class.
        EXPECT_EQ(debug_name(classify_label(row.text)), debug_name(row.cls))
            << '"' << row.text << '"';
    }
}

TEST(Labels, WritingBackGivesTheTextExceptForTheNamedCases) {
    // Pairs of a text and what it is written back as. A handler entry keeps nothing of its text,
    // so each spelling returns as "<handler-entry>", and the cross-port alias returns as the
    // verdict's own text. An empty port loses its dot, so ".ev" becomes "ev"; an empty event does
    // not, so "p." is absent here and must come back unchanged.
    const std::vector<std::pair<std::string, std::string>> changed{
        {"<handler-entry", "<handler-entry>"},
        {"<handler-entry:p.e>", "<handler-entry>"},
        {"<handler-entry.<flush>", "<handler-entry>"},
        {"<queue-dispatch", "<handler-entry>"},
        {"<queue-dispatch p.e>", "<handler-entry>"},
        {"<non-compliance-crossport>", "<non-compliance>"},
        {".<external>", "<external>"},
        {".", ""},
        {".ev", "ev"},
        // The suffix forms with an empty port come back as the bare words.
        {".<flush>", "<flush>"},
        {".inevitable", "inevitable"},
        {".optional", "optional"},
    };
    // Each text is expected back unchanged unless the list above names it, so a new row that does
    // not survive the round trip needs an entry there.
    for (const Row& row : rows()) {
        std::string expected = row.text;
        for (const auto& [from, to] : changed) {
            if (from == row.text) {
                expected = to;
            }
        }
        EXPECT_EQ(label_kind_text(row.kind), expected) << '"' << row.text << '"';
        // The borrowed kind must be written the same way as the owned one.
        EXPECT_EQ(label_kind_text(parse_label_view(row.text)), expected);
    }
}

// The class a kind implies, where the two readings agree.
LabelClass implied_class(const LabelKindView& kind) {
    using V = BasicLabelKind<std::string_view>;
    // A modal kind is the one case where the alternative alone does not settle the class; the
    // modality has to be read too.
    if (auto* m = std::get_if<V::Modal>(&kind)) {
        return m->modality == Modality::Inevitable ? LabelClass::Inevitable : LabelClass::Optional;
    }
    if (std::holds_alternative<V::Flush>(kind)) {
        return LabelClass::Flush;
    }
    if (std::holds_alternative<V::HandlerEntry>(kind)) {
        return LabelClass::HandlerEntry;
    }
    if (std::holds_alternative<V::Tau>(kind)) {
        return LabelClass::Tau;
    }
    if (std::holds_alternative<V::Defer>(kind)) {
        return LabelClass::Defer;
    }
    // Holds for every verdict except the declarative one, which the caller leaves out by its text.
    if (std::holds_alternative<V::Verdict>(kind)) {
        return LabelClass::Illegal;
    }
    // Port events and internal labels end up here.
    return LabelClass::Normal;
}

// Over texts glued from the pieces the rules look at, the readings differ only where the
// vocabulary says they do: ".<external>" endings and "<defer:" origins parse as events,
// "<declarative-illegal>" is a verdict of class Normal.
TEST(Labels, TheTwoReadingsDisagreeOnlyInTheKnownPlaces) {
    // Suffixes appear with and without their dot, and some pieces are cut off before the bracket,
    // so that joining them hits the borders between rules. The empty piece lets texts of one or
    // two pieces, and the empty text itself, take part.
    const std::vector<std::string> pieces{
        "",
        "tau",
        ".",
        "p",
        "__",
        "_",
        "<defer:",
        "<defer>",
        "<flush>",
        ".<flush>",
        "inevitable",
        ".inevitable",
        "optional",
        ".optional",
        ".<external>",
        "<external>",
        "<handler-entry",
        "<queue-dispatch",
        "<illegal>",
        "<declarative-illegal>",
        "<non-compliance-crossport>",
        "x.y",
        ">",
        "<",
    };
    int texts = 0;
    for (const std::string& a : pieces) {
        for (const std::string& b : pieces) {
            for (const std::string& c : pieces) {
                std::string t = a + b + c;
                ++texts;
                // The kind holds views into t, so t has to stay alive and unchanged while the kind
                // is in use.
                LabelKindView kind = parse_label_view(t);
                LabelClass cls = classify_label(t);
                bool event =
                    std::holds_alternative<BasicLabelKind<std::string_view>::PortEvent>(kind);
                // For example, "p" with ".<external>" parses as a port event, which implies
                // Normal, but is classified External. Likewise "<defer:" with "x.y" and ">" is an
                // event of class Defer. Each exception also demands the event kind and the exact
                // class, so a different disagreement on such a text still fails.
                bool known = (event && cls == LabelClass::External && t.ends_with(".<external>")) ||
                             (event && cls == LabelClass::Defer && t.starts_with("<defer:")) ||
                             t == "<declarative-illegal>";
                if (!known) {
                    EXPECT_EQ(debug_name(implied_class(kind)), debug_name(cls)) << '"' << t << '"';
                }
            }
        }
    }
    // 24 pieces in three places give 24 * 24 * 24 = 13824 texts; the bound catches a list that has
    // shrunk until the sweep proves little.
    EXPECT_GT(texts, 10000);
}

TEST(Labels, VerdictTextsAndDebugNames) {
    // The position is the enumerator's number, so the order must follow LabelVerdict. The
    // cross-port alias is absent because no verdict is written that way.
    const std::vector<std::string_view> texts{
        "<illegal>",       "<explicit-illegal>", "<declarative-illegal>", "<non-compliance>",
        "<missing-reply>", "<second-reply>",     "<invariant>",           "<range-error>",
        "<deadlock>",      "<livelock>",         "<queue-full>",
    };
    // Asserted, since the loop indexes texts by verdict number.
    ASSERT_EQ(texts.size(), std::size_t(label_verdict_count));
    for (int i = 0; i < label_verdict_count; ++i) {
        EXPECT_EQ(verdict_text(static_cast<LabelVerdict>(i)), texts[i]);
        // Parsing a verdict's text must lead back to the same verdict.
        EXPECT_EQ(to_owned(parse_label_view(texts[i])), verdict(static_cast<LabelVerdict>(i)));
    }
    // Listed in the numeric order of LabelClass; reordering the enumerators breaks this check.
    const std::vector<std::string_view> names{"Normal",     "Tau",      "HandlerEntry",
                                              "Inevitable", "Optional", "Flush",
                                              "Defer",      "Illegal",  "External"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(debug_name(static_cast<LabelClass>(i)), names[i]);
    }
    EXPECT_EQ(debug_name(Modality::Inevitable), "Inevitable");
    EXPECT_EQ(debug_name(Modality::Optional), "Optional");
}

} // namespace
} // namespace corvane::lts

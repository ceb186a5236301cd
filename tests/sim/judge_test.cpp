/*
 * Checks how a golden simulate output is compared with ours, from the words that name a
 * classification to the final outcome. The tests follow the path of the data: text is normalized,
 * lines are sorted into kinds, paired lines give a kind of difference, and the classification
 * turns that kind into pass, fail or excused. The comparison cases mostly start from one shared
 * door output in which single lines are replaced or dropped. The decision table is checked from
 * several sides at once: written by hand here, asked of the judge directly, reached through real
 * texts, and read back from the generated rules document.
 */
#include "sim/judge/judge.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

using C = judge::Classification;
using K = judge::DiffKind;

TEST(JudgeClass, Keywords) {
    struct Case {
        const char* word;
        std::optional<judge::Classification> want;
    };
    // Case and surrounding white space do not matter, but the inside of the word does: an
    // underscore is accepted between the two parts, a hyphen or a blank is not. "Artifact" alone
    // is a second name for GoldenArtifact, not for StateArtifact. A word that names no class, the
    // blank one included, gives nullopt and no default class.
    const std::vector<Case> cases = {
        {"shape", C::Shape},
        {"exact", C::Exact},
        {"  EXACT\t", C::Exact},
        {"goldenartifact", C::GoldenArtifact},
        {"GoldenArtifact", C::GoldenArtifact},
        {"golden_artifact", C::GoldenArtifact},
        {"Artifact", C::GoldenArtifact},
        {"nondet", C::Nondet},
        {" NonDeterministic\n", C::Nondet},
        {"stateartifact", C::StateArtifact},
        {"State_Artifact", C::StateArtifact},
        {"\u00a0shape\u3000", C::Shape}, // Unicode blanks are trimmed too
        {"state-artifact", std::nullopt},
        {"golden artifact", std::nullopt},
        {"shapes", std::nullopt},
        {"#shape", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judge::parse_judge_class(c.word), c.want) << '"' << c.word << '"';
}

TEST(JudgeNormalize, Texts) {
    struct Case {
        const char* what;
        std::string text;
        std::string want;
    };
    // A dropped temporary takes the blank after it along, not the one before. So "(sut) (tvn_tmp1
    // . 0) (x . 1)" becomes "(sut) (x . 1)", but a temporary that ends its group leaves "(x . 1)
    // )" with a blank before the parenthesis. With two temporaries in a row the first takes the
    // blank between them and the second leaves the one before it, giving "(sut) )". Slashes are
    // halved in one pass from the left: "c///d" turns its first two into one, keeps the third and
    // ends as "c//d".
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"only line feeds", "\n\n", ""},
        {"trailing blanks and the final line feed", "a \t\n", "a"},
        {"Unicode trailing blanks", "a\u00a0\u3000", "a"},
        {"CR before LF", "a\r\nb\r\n", "a\nb"},
        {"a CR inside a line stays", "a\rb", "a\rb"},
        {"trailing empty and blank lines", "a\n\n \n\t\n", "a"},
        {"leading empty lines stay", "\n\nx", "\n\nx"},
        {"leading blanks stay", "  x", "  x"},
        {"doubled slashes in an error line, left to right", "a//b.tvn:1:2: error: c///d",
         "a/b.tvn:1:2: error: c//d"},
        {"four slashes become two", "error: ////", "error: //"},
        {"slashes outside error lines", "a//b.tvn:1:2: warning: c", "a//b.tvn:1:2: warning: c"},
        {"eligible labels sorted, duplicates kept", "(eligible \"b\" \"a\" \"b\")",
         "(eligible \"a\" \"b\" \"b\")"},
        {"eligible split at any white space", "(eligible  \"b\"\t\"a\" )",
         "(eligible \"a\" \"b\")"},
        {"eligible by byte order", "(eligible \"b\" \"B\" \"<defer>\" \"a\")",
         "(eligible \"<defer>\" \"B\" \"a\" \"b\")"},
        {"eligible with only closing parentheses", "(eligible)))", "(eligible)"},
        {"eligible head alone", "(eligible", "(eligible)"},
        {"repeated eligible heads", "(eligible(eligible \"x\"))", "(eligible \"x\")"},
        {"an indented eligible line is not rewritten", " (eligible b a)", " (eligible b a)"},
        {"temporary before a binding, with its blank", "(state ((sut) (tvn_tmp1 . 0) (x . 1)))",
         "(state ((sut) (x . 1)))"},
        {"temporary last in its group leaves the blank before it",
         "(state ((sut) (x . 1) (tvn_tmp1 . 0)))", "(state ((sut) (x . 1) ))"},
        {"temporary last in its group, another group follows",
         "(state ((sut) (x . 1) (tvn_tmp1 . 0)) ((p)))", "(state ((sut) (x . 1) ) ((p)))"},
        {"two temporaries", "(state ((sut) (tvn_tmp1 . 0) (tvn_tmp2 . 1)))", "(state ((sut) ))"},
        {"the line end is trimmed again after a dropped temporary",
         "(state ((sut) (tvn_tmp1 . 0)   ", "(state ((sut)"},
        {"an unclosed temporary is copied", "(state ((sut) (tvn_tmp9", "(state ((sut) (tvn_tmp9"},
        {"temporaries outside state lines stay", "(trail (tvn_tmp1 . 0))",
         "(trail (tvn_tmp1 . 0))"},
        {"qualified enum value in a state line", "(state ((sut) (s . I.Door:NoDoor)))",
         "(state ((sut) (s . Door:NoDoor)))"},
        {"qualified enum value elsewhere stays", "x a.b.E:F", "x a.b.E:F"},
        {"temporary dropped before the enum rewrite",
         "(state ((sut) (tvn_tmp1 . A.B:C) (s . A.B:C)))", "(state ((sut) (s . B:C)))"},
        {"non-ASCII text is copied", "(state ((sut) (\u00e9 . \u00fc)))  \n\u2192 x",
         "(state ((sut) (\u00e9 . \u00fc)))\n\u2192 x"},
    };
    // The description, not the text, is printed on a failure, since many of the texts differ just
    // in blanks or control characters that would be hard to tell apart.
    for (const Case& c : cases)
        EXPECT_EQ(judge::normalize_judge_text(c.text), c.want) << c.what;
}

TEST(JudgeLineKinds, ByLeadingWords) {
    struct Case {
        const char* line;
        judge::JudgeLineKind want;
    };
    using L = judge::JudgeLineKind;
    // Several cases pin which rule wins when a line fits two. A state line that contains "error:"
    // stays a state line, and "<a -> b>" is a verdict although it holds an arrow, because it both
    // opens with "<" and closes with ">". "<external>.p.e -> sut.p.e" does not close that way and
    // is an arrow line; a lone "<" is neither. Leading blanks are skipped here, so an indented
    // eligible line has the eligible kind even though the normalizer leaves its labels unsorted.
    const std::vector<Case> cases = {
        {"(header ((sut) S component))", L::HeaderLine},
        {"(headerless", L::HeaderLine},
        {"  (state)", L::StateLine},
        {"(state ((sut) (x . error: y)))", L::StateLine},
        {"(trail \"a\")", L::TrailLine},
        {"(labels)", L::LabelsLine},
        {"\t(eligible \"a\")", L::EligibleLine},
        {"m.tvn:1:2: error: boom", L::VerdictLine},
        {"<deadlock>", L::VerdictLine},
        {"  <illegal>", L::VerdictLine},
        {"<a -> b>", L::VerdictLine},
        {"<>", L::VerdictLine},
        {"<", L::OtherLine},
        {"<external>.p.e -> sut.p.e", L::ArrowLine},
        {"sut.p.r <- sut.p.r", L::ArrowLine},
        {"sut.p.e ...", L::ArrowLine},
        {"just text", L::OtherLine},
        {"", L::OtherLine},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judge::classify_judge_line(c.line), c.want) << c.line;
}

// A simulate output of nine lines; the cases below change some of them.
std::vector<std::string> door_lines() {
    // The positions matter: 1 header, 2 and 4 arrows, 3 and 5 states, 6 trail, 7 labels, 8
    // eligible, 9 verdict. The comparison cases address lines by these numbers and repeat them in
    // the expected messages, so a line added or moved here changes both.
    return {
        "(header ((sut) Door component) ((p) IDoor provides))",
        "<external>.p.open -> sut.p.open",
        "(state ((sut) (x . 1)))",
        "sut.p.opened -> <external>.p.opened",
        "(state ((sut) (x . 2)))",
        "(trail \"p.open\" \"p.opened\")",
        "(labels \"p.close\" \"p.open\")",
        "(eligible \"p.close\")",
        "<deadlock>",
    };
}

// Each line gets a line feed, the last one too. Normalizing removes the final one again, so it
// does not count as an additional line in a comparison.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The door output with the given lines (numbered from 1) replaced, or dropped when empty.
std::string door_with(std::vector<std::pair<int, std::string>> changes) {
    std::vector<std::string> lines = door_lines();
    // Numbers must lie between 1 and 9, as the index is not checked. Every change is made before
    // anything is erased, so a number keeps meaning the line of the full output: {5, ...} together
    // with {9, ""} still hits the second state line and the verdict.
    for (const auto& [number, line] : changes)
        lines[static_cast<std::size_t>(number - 1)] = line;
    // An empty replacement is the mark for a dropped line, so these helpers cannot produce an
    // output with an empty line inside; a case that needs one has to spell out its text.
    std::erase(lines, std::string());
    return join_lines(lines);
}

TEST(JudgeCompare, Results) {
    const std::string door = join_lines(door_lines());
    // The message for the two waived classes. It names no line, because the result does not depend
    // on where the texts differ.
    const std::string waived = "golden comparison waived; correctness on L1-L3";
    struct Case {
        const char* what;
        std::string golden;
        std::string ours;
        judge::Classification c;
        // The expected values stand in this order: the key made of class and kind, the message,
        // the outcome, and the kind. The message is empty when the texts are identical after
        // normalizing.
        judge::JudgeResult want;
    };
    const std::vector<Case> cases = {
        {"two empty texts",
         "",
         "",
         C::Exact,
         {"ExactxIdentical", "", judge::Outcome::Pass, K::Identical}},
        {"empty and blank lines",
         "",
         "\n \n",
         C::Exact,
         {"ExactxIdentical", "", judge::Outcome::Pass, K::Identical}},
        {"noise only under Exact",
         door,
         "(header ((sut) Door component) ((p) IDoor provides))  \r\n"
         "<external>.p.open -> sut.p.open\n"
         "(state ((sut) (tvn_tmp4 . 0) (x . 1)))\n"
         "sut.p.opened -> <external>.p.opened\n"
         "(state ((sut) (x . 2)))\n"
         "(trail \"p.open\" \"p.opened\")\n"
         "(labels \"p.close\" \"p.open\")\n"
         "(eligible \"p.close\")\n"
         "<deadlock>\n\n\n",
         C::Exact,
         {"ExactxIdentical", "", judge::Outcome::Pass, K::Identical}},
        {"state line 3 and verdict line 9: the verdict weighs more",
         door,
         door_with({{3, "(state ((sut) (x . 5)))"}, {9, "<illegal>"}}),
         C::Shape,
         {"ShapexVerdictDiffers", "line 9: golden `<deadlock>` vs ours `<illegal>`",
          judge::Outcome::Fail, K::VerdictDiffers}},
        {"two trail lines: the first is named",
         "(trail \"a\")\n(trail \"b\")\n",
         "(trail \"x\")\n(trail \"y\")\n",
         C::Shape,
         {"ShapexCosmeticOnly", "line 1: golden `(trail \"a\")` vs ours `(trail \"x\")`",
          judge::Outcome::Pass, K::CosmeticOnly}},
        {"labels differ under Exact",
         door,
         door_with({{7, "(labels \"p.open\")"}}),
         C::Exact,
         {"ExactxCosmeticOnly",
          "line 7: golden `(labels \"p.close\" \"p.open\")` vs ours `(labels \"p.open\")`",
          judge::Outcome::Fail, K::CosmeticOnly}},
        {"ours one line short",
         door,
         door_with({{9, ""}}),
         C::Shape,
         {"ShapexSectionMissing", "line 9: golden has `<deadlock>`, ours ends",
          judge::Outcome::Fail, K::SectionMissing}},
        {"a missing section outweighs a state value",
         door,
         door_with({{5, "(state ((sut) (x . 7)))"}, {9, ""}}),
         C::StateArtifact,
         {"StateArtifactxSectionMissing", "line 9: golden has `<deadlock>`, ours ends",
          judge::Outcome::Fail, K::SectionMissing}},
        {"a dropped arrow shifts the verdict against the eligible line",
         door,
         door_with({{2, ""}}),
         C::Shape,
         {"ShapexVerdictDiffers", "line 8: golden `(eligible \"p.close\")` vs ours `<deadlock>`",
          judge::Outcome::Fail, K::VerdictDiffers}},
        {"ours one line longer",
         "a\n",
         "a\nb\n",
         C::Shape,
         {"ShapexSectionExtra", "line 2: ours has extra `b`", judge::Outcome::Fail,
          K::SectionExtra}},
        {"an empty golden against one line",
         "",
         "(state)",
         C::Shape,
         {"ShapexSectionExtra", "line 1: ours has extra `(state)`", judge::Outcome::Fail,
          K::SectionExtra}},
        {"equal weights: the first state line",
         door,
         door_with({{3, "(state ((sut) (x . 8)))"}, {5, "(state ((sut) (x . 9)))"}}),
         C::Shape,
         {"ShapexStateValuesDiffer",
          "line 3: golden `(state ((sut) (x . 1)))` vs ours `(state ((sut) (x . 8)))`",
          judge::Outcome::Fail, K::StateValuesDiffer}},
        {"a later heavier kind wins",
         door,
         door_with({{6, "(trail)"}, {8, "(eligible \"p.open\")"}}),
         C::Shape,
         {"ShapexEligibleDiffers",
          "line 8: golden `(eligible \"p.close\")` vs ours `(eligible \"p.open\")`",
          judge::Outcome::Fail, K::EligibleDiffers}},
        {"a state value under StateArtifact is excused",
         door,
         door_with({{3, "(state ((sut) (x . 5)))"}}),
         C::StateArtifact,
         {"StateArtifactxStateValuesDiffer",
          "line 3: golden `(state ((sut) (x . 1)))` vs ours `(state ((sut) (x . 5)))`",
          judge::Outcome::Excused, K::StateValuesDiffer}},
        {"a queue group on either side makes it a queue difference",
         "(state ((sut) (x . 1)))",
         "(state ((sut) (x . 1) (*q* p.a)))",
         C::StateArtifact,
         {"StateArtifactxQueueMarkersDiffer",
          "line 1: golden `(state ((sut) (x . 1)))` vs ours `(state ((sut) (x . 1) (*q* p.a)))`",
          judge::Outcome::Excused, K::QueueMarkersDiffer}},
        {"an eligible line under StateArtifact fails",
         door,
         door_with({{8, "(eligible \"p.open\")"}}),
         C::StateArtifact,
         {"StateArtifactxEligibleDiffers",
          "line 8: golden `(eligible \"p.close\")` vs ours `(eligible \"p.open\")`",
          judge::Outcome::Fail, K::EligibleDiffers}},
        {"the last temporary's blank is a state difference",
         "(state ((sut) (x . 1)))",
         "(state ((sut) (x . 1) (tvn_tmp1 . 0)))",
         C::Shape,
         {"ShapexStateValuesDiffer",
          "line 1: golden `(state ((sut) (x . 1)))` vs ours `(state ((sut) (x . 1) ))`",
          judge::Outcome::Fail, K::StateValuesDiffer}},
        {"a golden header against an ours state line",
         "(header ((sut) A component))",
         "(state)",
         C::Shape,
         {"ShapexArrowsDiffer", "line 1: golden `(header ((sut) A component))` vs ours `(state)`",
          judge::Outcome::Fail, K::ArrowsDiffer}},
        {"an arrow on our side only",
         "text",
         "a -> b",
         C::Shape,
         {"ShapexArrowsDiffer", "line 1: golden `text` vs ours `a -> b`", judge::Outcome::Fail,
          K::ArrowsDiffer}},
        {"a golden trail line against an ours header line",
         "(trail)",
         "(header)",
         C::Shape,
         {"ShapexCosmeticOnly", "line 1: golden `(trail)` vs ours `(header)`", judge::Outcome::Pass,
          K::CosmeticOnly}},
        {"the golden line's kind decides: state against eligible",
         "(state)",
         "(eligible)",
         C::Shape,
         {"ShapexStateValuesDiffer", "line 1: golden `(state)` vs ours `(eligible)`",
          judge::Outcome::Fail, K::StateValuesDiffer}},
        {"messages show the normalized lines",
         "(eligible \"b\" \"a\")  ",
         "(eligible \"c\")",
         C::Shape,
         {"ShapexEligibleDiffers",
          "line 1: golden `(eligible \"a\" \"b\")` vs ours `(eligible \"c\")`",
          judge::Outcome::Fail, K::EligibleDiffers}},
        {"GoldenArtifact on different texts",
         door,
         "x -> y\n<illegal>\n",
         C::GoldenArtifact,
         {"GoldenArtifact=>Excused", waived, judge::Outcome::Excused, K::Identical}},
        {"Nondet on different texts",
         "",
         door,
         C::Nondet,
         {"Nondet=>Excused", waived, judge::Outcome::Excused, K::Identical}},
    };
    // The whole result is compared, so a change in the wording of a message breaks these cases
    // just as a change of outcome does.
    for (const Case& c : cases)
        EXPECT_EQ(judge::judge_compare(c.golden, c.ours, c.c), c.want) << c.what;
}

// The cells of the rules document's decision table, by row name, in column order.
std::vector<std::pair<std::string, std::vector<std::string>>> document_decision_rows() {
    const std::string doc = judge::write_judge_doc();
    // Reading starts at the heading of section 8, which keeps the tables of the sections before it
    // out of the result.
    const std::size_t at = doc.find("### \u00a78");
    EXPECT_NE(at, std::string::npos);
    std::istringstream in(doc.substr(at));
    std::string line;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    while (std::getline(in, line)) {
        // Rows of the table body begin with a class name in backquotes. The column heads begin
        // with "| Classification" and the separator with "|---", so this test skips both, along
        // with plain text.
        if (!line.starts_with("| `"))
            continue;
        std::vector<std::string> cells;
        // Worked through for "| `Exact` | Pass |": without the first bar the text splits into "
        // `Exact` " and " Pass ". Nothing follows the last bar, so it adds no cell. Cutting one
        // character from each end then leaves "`Exact`" and "Pass", which relies on exactly one
        // blank on both sides of a cell.
        std::istringstream cells_in(line.substr(1));
        std::string cell;
        while (std::getline(cells_in, cell, '|'))
            if (!cell.empty())
                cells.push_back(cell.substr(1, cell.size() - 2));
        // The first cell still has its backquotes; they are cut so that the name can be compared
        // with classification_name.
        const std::string name = cells.front().substr(1, cells.front().size() - 2);
        // With the name taken out, cell 0 is the first kind of difference, and the index of a cell
        // equals the index of its fixture.
        cells.erase(cells.begin());
        rows.emplace_back(name, cells);
    }
    return rows;
}

// Every cell of the decision table: a pair of texts that differ by that kind, judged under that
// class, agrees with the table as written by hand and with the document's cell.
TEST(JudgeDecision, EveryCellAgreesWithTheDocument) {
    struct KindFixture {
        judge::DiffKind kind;
        const char* golden;
        const char* ours;
    };
    // The order is that of the document's columns, since one index picks the fixture, the outcome
    // by hand and the document's cell. Each pair differs in one way, so no heavier kind can hide
    // the one meant. A new kind needs its entry here and in each row below: one initializer too
    // few still compiles and would leave null texts at the end.
    const std::array<KindFixture, judge::diff_kind_count> fixtures{{
        {K::Identical, "x\n", "x\n"},
        {K::CosmeticOnly, "(trail \"a\")", "(trail \"b\")"},
        {K::EligibleDiffers, "(eligible \"a\")", "(eligible \"b\")"},
        {K::StateValuesDiffer, "(state ((sut) (x . 1)))", "(state ((sut) (x . 2)))"},
        {K::QueueMarkersDiffer, "(state ((sut) (*q* p.a)))", "(state ((sut) (*q* p.b)))"},
        {K::ArrowsDiffer, "sut.p.a -> <external>.p.a", "sut.p.b -> <external>.p.b"},
        {K::VerdictDiffers, "<deadlock>", "<illegal>"},
        {K::SectionMissing, "x\ny", "x"},
        {K::SectionExtra, "x", "x\ny"},
    }};
    const judge::Outcome P = judge::Outcome::Pass, F = judge::Outcome::Fail,
                         E = judge::Outcome::Excused;
    // Written out instead of computed, so that it does not follow a change in the judge. Exact
    // passes identical texts and nothing else; Shape also passes cosmetic differences;
    // StateArtifact goes on to excuse state values and queue markers, but still fails an eligible
    // line. The last two rows excuse every kind, even Identical, which is therefore not a pass
    // there.
    const std::vector<
        std::pair<judge::Classification, std::array<judge::Outcome, judge::diff_kind_count>>>
        table = {
            {C::Exact, {P, F, F, F, F, F, F, F, F}},
            {C::Shape, {P, P, F, F, F, F, F, F, F}},
            {C::StateArtifact, {P, P, F, E, E, F, F, F, F}},
            {C::GoldenArtifact, {E, E, E, E, E, E, E, E, E}},
            {C::Nondet, {E, E, E, E, E, E, E, E, E}},
        };
    const auto rows = document_decision_rows();
    // Asserted, not expected: the loop indexes the rows by the table's size and would read past
    // the end if the document had fewer. The number of cells in each row is asserted for the same
    // reason.
    ASSERT_EQ(rows.size(), table.size());
    for (std::size_t r = 0; r < table.size(); ++r) {
        const auto& [c, outcomes] = table[r];
        // For these two classes judge_compare reports the kind Identical whatever the texts hold,
        // so the fixture's own kind cannot be expected from it.
        const bool waived = c == C::GoldenArtifact || c == C::Nondet;
        EXPECT_EQ(rows[r].first, judge::classification_name(c));
        ASSERT_EQ(rows[r].second.size(), fixtures.size());
        for (std::size_t k = 0; k < fixtures.size(); ++k) {
            const KindFixture& f = fixtures[k];
            const judge::JudgeResult result = judge::judge_compare(f.golden, f.ours, c);
            const std::string cell = std::string(judge::classification_name(c)) + " x " +
                                     std::string(judge::diff_kind_name(f.kind));
            EXPECT_EQ(result.kind, waived ? K::Identical : f.kind) << cell;
            EXPECT_EQ(result.outcome, outcomes[k]) << cell;
            // Asks for the cell by the fixture's kind. For the waived classes this is the one call
            // that reaches the columns after Identical, because the comparison above does not pass
            // the real kind on in its result.
            EXPECT_EQ(judge::judge_decision(c, f.kind), outcomes[k]) << cell;
            EXPECT_EQ(rows[r].second[k], judge::outcome_name(outcomes[k])) << cell;
        }
    }
}

// Fixes the layout of the generated text, down to blank lines and the end, while the meaning of
// the decision cells is checked in the test before.
TEST(JudgeDoc, Layout) {
    const std::string doc = judge::write_judge_doc();
    EXPECT_TRUE(doc.starts_with("### \u00a76 Normalizers (in order)\n\n| # |"));
    EXPECT_NE(doc.find("|---------|\n| 1 | `strip_trailing_ws` |"), std::string::npos);
    EXPECT_NE(doc.find(" |\n\n### \u00a77 "), std::string::npos);
    EXPECT_NE(doc.find(" |\n\n### \u00a78 "), std::string::npos);
    // Three line feeds in a row would be two blank lines; sections are parted by a single one.
    EXPECT_EQ(doc.find("\n\n\n"), std::string::npos);
    EXPECT_NE(doc.find("\n| Classification \\ DiffKind | Identical |"), std::string::npos);
    // Ten columns: one for the class name and nine for the kinds of difference. A new kind widens
    // this separator as well as the row expected at the end.
    EXPECT_NE(doc.find("\n|---|---|---|---|---|---|---|---|---|---|\n| `Exact` |"),
              std::string::npos);
    // The Nondet row ends the document with one line feed, so a section or row added after it
    // fails here.
    EXPECT_TRUE(doc.ends_with("| `Nondet` | Excused | Excused | Excused | Excused | Excused | "
                              "Excused | Excused | Excused | Excused |\n"));
}

} // namespace
} // namespace corvane::sim

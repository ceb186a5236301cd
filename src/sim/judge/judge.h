#pragma once
// The golden judge: whether a new simulate output may stand in for a stored (golden) one. Both
// texts are normalized (noise such as trailing blanks, label order in the eligible line and ANF
// temporaries is removed), the differing lines are weighed, and the heaviest difference is looked
// up in a decision table under the golden's classification. The table and the normalizers are
// data, shared with the generated rules document, so the document cannot drift from the judge.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sim::judge {

// How strictly a golden is compared. The order is the order of the declaration everywhere.
enum class Classification { Shape, Exact, GoldenArtifact, Nondet, StateArtifact };

// The kind of difference found, as declared (not by severity: see `diff_kind_weight`).
enum class DiffKind {
    Identical,
    CosmeticOnly,
    EligibleDiffers,
    StateValuesDiffer,
    QueueMarkersDiffer,
    ArrowsDiffer,
    VerdictDiffers,
    SectionMissing,
    SectionExtra,
};

enum class Outcome { Pass, Fail, Excused };

// What a line of simulate output is, by its leading words.
enum class JudgeLineKind {
    HeaderLine,
    StateLine,
    ArrowLine,
    TrailLine,
    LabelsLine,
    EligibleLine,
    VerdictLine,
    OtherLine,
};

inline constexpr int classification_count = 5;
inline constexpr int diff_kind_count = 9;

// The names, printed exactly so.
std::string_view classification_name(Classification c);
std::string_view diff_kind_name(DiffKind k);
std::string_view outcome_name(Outcome o);

struct JudgeResult {
    std::string key;    // "ShapexArrowsDiffer", or "Nondet=>Excused" for a waived class
    std::string reason; // the chosen difference's message; empty when there is none
    Outcome outcome = Outcome::Pass;
    DiffKind kind = DiffKind::Identical;
    bool operator==(const JudgeResult&) const = default;
};

// The classification keyword: trimmed, ASCII letters folded to lower case, then looked up
// ("shape", "exact", "artifact", "state_artifact", ...); nothing for any other word.
std::optional<Classification> parse_judge_class(std::string_view word);

// The text with every normalizer applied to each line, trailing empty lines removed, and the
// lines joined by LF without a final one.
std::string normalize_judge_text(std::string_view text);

JudgeLineKind classify_judge_line(std::string_view line);

// The decision table's cell.
Outcome judge_decision(Classification c, DiffKind k);

// Compares ours with golden under `c`. A waived classification (every cell Excused) compares
// nothing.
JudgeResult judge_compare(std::string_view golden, std::string_view ours, Classification c);

// The rules as Markdown: the normalizers, the difference kinds and the decision table.
std::string write_judge_doc();

} // namespace corvane::sim::judge

// The comparison of the golden judge: the classification keyword, the line kinds, and the walk
// over the normalized lines that reports the heaviest difference.
#include "sim/judge/detail/judge_tables.h"
#include "sim/judge/detail/lines.h"

#include "lib/utf8.h"
#include "lts/label_lists.h"

#include <fmt/format.h>

namespace corvane::sim::judge {
namespace {

// Indexed by enum value, so the order must follow the declaration of Classification, as the rows
// of decision_table do.
constexpr std::array<std::string_view, classification_count> class_names{
    "Shape", "Exact", "GoldenArtifact", "Nondet", "StateArtifact"};
// Also indexed by enum value. The static_assert in judge_tables.h checks diff_kinds, not this
// list, so a new kind must be placed here by hand.
constexpr std::array<std::string_view, diff_kind_count> kind_names{
    "Identical",    "CosmeticOnly",   "EligibleDiffers", "StateValuesDiffer", "QueueMarkersDiffer",
    "ArrowsDiffer", "VerdictDiffers", "SectionMissing",  "SectionExtra"};
constexpr std::array<std::string_view, 3> outcome_names{"Pass", "Fail", "Excused"};

struct Keyword {
    std::string_view word;
    Classification c;
};
// The words stand in lower case because parse_judge_class folds its input before comparing.
constexpr std::array<Keyword, 9> keywords{{
    {"shape", Classification::Shape},
    {"exact", Classification::Exact},
    {"goldenartifact", Classification::GoldenArtifact},
    {"golden_artifact", Classification::GoldenArtifact},
    {"artifact", Classification::GoldenArtifact},
    {"nondet", Classification::Nondet},
    {"nondeterministic", Classification::Nondet},
    {"stateartifact", Classification::StateArtifact},
    {"state_artifact", Classification::StateArtifact},
}};

constexpr std::string_view waived_reason = "golden comparison waived; correctness on L1-L3";

// The kind of a differing pair of lines, by the kinds of the golden and our line.
DiffKind pair_kind(std::string_view golden, std::string_view ours) {
    // The first test that fits wins: golden `(state (x . 1))` against our `a -> b` is
    // ArrowsDiffer, not StateValuesDiffer. Verdicts and arrows count on either side; after them
    // the golden line's kind decides.
    const JudgeLineKind g = classify_judge_line(golden);
    const JudgeLineKind o = classify_judge_line(ours);
    const auto either = [&](JudgeLineKind k) { return g == k || o == k; };
    if (either(JudgeLineKind::VerdictLine))
        return DiffKind::VerdictDiffers;
    if (either(JudgeLineKind::ArrowLine) || g == JudgeLineKind::HeaderLine)
        return DiffKind::ArrowsDiffer;
    if (g == JudgeLineKind::EligibleLine)
        return DiffKind::EligibleDiffers;
    if (g == JudgeLineKind::StateLine)
        return golden.find("*q*") != std::string_view::npos ||
                       ours.find("*q*") != std::string_view::npos
                   ? DiffKind::QueueMarkersDiffer
                   : DiffKind::StateValuesDiffer;
    // Golden trail, labels and other lines can end here although their text differs;
    // decision_table passes this kind for Shape and StateArtifact but fails it for Exact.
    return DiffKind::CosmeticOnly;
}

// The heaviest differing line of two normalized texts, the first among equals. The lines are
// kept as views and the message is built once, for the winner only.
struct LineDifference {
    // The views point into the compared texts, which must outlive this. An empty one means that
    // side had run out of lines.
    DiffKind kind = DiffKind::CosmeticOnly;
    std::size_t index = 0;
    std::optional<std::string_view> golden;
    std::optional<std::string_view> ours;
};

std::optional<LineDifference> heaviest_difference(std::string_view golden, std::string_view ours) {
    std::optional<LineDifference> best;
    detail::LineCursor golden_lines{golden};
    detail::LineCursor ours_lines{ours};
    for (std::size_t i = 0;; ++i) {
        const std::optional<std::string_view> g = golden_lines.next();
        const std::optional<std::string_view> o = ours_lines.next();
        if (!g && !o)
            return best;
        if (g && o && *g == *o)
            continue;
        const DiffKind kind = !o   ? DiffKind::SectionMissing
                              : !g ? DiffKind::SectionExtra
                                   : pair_kind(*g, *o);
        // Strictly greater keeps the earliest among equals. Enum values would not do in place of
        // weights: StateValuesDiffer weighs 6, the later QueueMarkersDiffer only 5.
        if (!best || detail::diff_kind_weight(kind) > detail::diff_kind_weight(best->kind))
            best = LineDifference{kind, i, g, o};
    }
}

std::string difference_message(const LineDifference& d) {
    const std::size_t number = d.index + 1;
    if (!d.ours)
        return fmt::format("line {}: golden has `{}`, ours ends", number, *d.golden);
    if (!d.golden)
        return fmt::format("line {}: ours has extra `{}`", number, *d.ours);
    return fmt::format("line {}: golden `{}` vs ours `{}`", number, *d.golden, *d.ours);
}

} // namespace

std::string_view classification_name(Classification c) {
    return class_names[static_cast<std::size_t>(c)];
}
std::string_view diff_kind_name(DiffKind k) {
    return kind_names[static_cast<std::size_t>(k)];
}
std::string_view outcome_name(Outcome o) {
    return outcome_names[static_cast<std::size_t>(o)];
}

std::optional<Classification> parse_judge_class(std::string_view word) {
    std::string folded(lib::trim_white_space(word));
    // Folds ASCII letters only, whatever the locale: "Golden_Artifact" becomes "golden_artifact".
    // A word not in the table gives nullopt.
    for (char& ch : folded)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    for (const Keyword& k : keywords)
        if (k.word == folded)
            return k.c;
    return std::nullopt;
}

// The order of the tests matters. Prefixes come first, so a `(state` line holding "->" stays a
// StateLine; "error:" is sought before the arrows, so `error: a -> b` is a VerdictLine.
JudgeLineKind classify_judge_line(std::string_view line) {
    line = lib::trim_white_space_start(line);
    if (line.starts_with("(header"))
        return JudgeLineKind::HeaderLine;
    if (line.starts_with("(state"))
        return JudgeLineKind::StateLine;
    if (line.starts_with("(trail"))
        return JudgeLineKind::TrailLine;
    if (line.starts_with("(labels"))
        return JudgeLineKind::LabelsLine;
    if (line.starts_with("(eligible"))
        return JudgeLineKind::EligibleLine;
    if (line.find("error:") != std::string_view::npos)
        return JudgeLineKind::VerdictLine;
    // The '>' must be the last character; a special label with text after it falls through to the
    // arrow test.
    if (lts::is_special_label(line) && line.ends_with('>'))
        return JudgeLineKind::VerdictLine;
    for (std::string_view arrow : {"->", "<-", "..."})
        if (line.find(arrow) != std::string_view::npos)
            return JudgeLineKind::ArrowLine;
    return JudgeLineKind::OtherLine;
}

Outcome judge_decision(Classification c, DiffKind k) {
    // For example, StateArtifact with StateValuesDiffer is Excused, while the same class with
    // ArrowsDiffer is Fail.
    return detail::decision_table[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
}

JudgeResult judge_compare(std::string_view golden, std::string_view ours, Classification c) {
    JudgeResult result;
    // A waived class skips normalizing and comparing. Identical is then only a column to look up
    // in a row that is Excused throughout, and does not say that the texts match.
    if (detail::is_waived(c)) {
        result.key = fmt::format("{}=>Excused", classification_name(c));
        result.reason = waived_reason;
        result.kind = DiffKind::Identical;
        result.outcome = judge_decision(c, result.kind);
        return result;
    }
    // These strings own the text that the views in `d` point into, so they must live until
    // difference_message has built the reason.
    const std::string g = normalize_judge_text(golden);
    const std::string o = normalize_judge_text(ours);
    if (g == o) {
        result.kind = DiffKind::Identical;
    } else if (const std::optional<LineDifference> d = heaviest_difference(g, o)) {
        result.kind = d->kind;
        result.reason = difference_message(*d);
    } else {
        // The texts differ only where the line split cannot see it.
        result.kind = DiffKind::CosmeticOnly;
        result.reason = "differs only in normalized noise";
    }
    result.key = fmt::format("{}x{}", classification_name(c), diff_kind_name(result.kind));
    // Only the heaviest kind reaches the table, so changing a weight can change the outcome as
    // well as the message.
    result.outcome = judge_decision(c, result.kind);
    return result;
}

} // namespace corvane::sim::judge

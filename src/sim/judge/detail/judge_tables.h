#pragma once
// The judge's tables, held once: the comparison applies them and the rules document prints them.
#include "sim/judge/judge.h"

#include <array>
#include <string>
#include <string_view>

namespace corvane::sim::judge::detail {

// One line rewrite. `scratch` is a buffer the rewrite may use and leave in any state.
using LineRewrite = void (*)(std::string& line, std::string& scratch);

void strip_trailing_ws(std::string& line, std::string& scratch);
void normalize_loc_paths(std::string& line, std::string& scratch);
void sort_eligible(std::string& line, std::string& scratch);
void drop_tvn_tmp(std::string& line, std::string& scratch);
void strip_enum_qualifier_in_state(std::string& line, std::string& scratch);

struct Normalizer {
    std::string_view name;
    std::string_view description;
    std::string_view example;
    LineRewrite apply;
};

// Applied to every line in this order.
inline constexpr std::array<Normalizer, 5> normalizers{{
    {"strip_trailing_ws", "trim trailing spaces and the final newline", R"("a \n" -> "a")",
     strip_trailing_ws},
    {"normalize_loc_paths", "collapse `dir//file` to `dir/file` in error: locs",
     "\u2026//x.tvn -> \u2026/x.tvn", normalize_loc_paths},
    {"sort_eligible", "sort the (eligible \u2026) token set (order not meaningful)",
     "(eligible b a) -> (eligible a b)", sort_eligible},
    {"drop_tvn_tmp", "drop tvn ANF temporaries tvn_tmp* from (state \u2026)",
     "(\u2026 (tvn_tmp1 . 0)) -> (\u2026)", drop_tvn_tmp},
    {"strip_enum_qualifier",
     "reduce a qualified enum VALUE to its shortest shape Enum:Field in (state \u2026); a state "
     "shows a value, not a type, so scope (namespace/interface/component) is irrelevant \u2014 "
     "and tvn itself is inconsistent (qualified at a var's default, bare after assignment)",
     "I.Door:NoDoor -> Door:NoDoor", strip_enum_qualifier_in_state},
}};

struct DiffKindRow {
    DiffKind kind;
    std::string_view meaning;
    int weight; // among the differing lines the heaviest is reported
};

// In declaration order.
inline constexpr std::array<DiffKindRow, diff_kind_count> diff_kinds{{
    {DiffKind::Identical, "byte-identical after normalization", 0},
    {DiffKind::CosmeticOnly, "differs only inside normalizer-covered noise (safety net)", 1},
    {DiffKind::EligibleDiffers, "only the (eligible \u2026) set differs", 4},
    {DiffKind::StateValuesDiffer, "same arrows, some (state \u2026) value differs", 6},
    {DiffKind::QueueMarkersDiffer, "same arrows, (*q* \u2026) markers differ", 5},
    {DiffKind::ArrowsDiffer, "the half-arrow sequence differs (structural)", 7},
    {DiffKind::VerdictDiffers, "terminal verdict / error: line differs or is missing/extra", 9},
    {DiffKind::SectionMissing, "a section present in golden, absent in ours", 8},
    {DiffKind::SectionExtra, "a section present in ours, absent in golden", 8},
}};

static_assert([] {
    for (std::size_t i = 0; i < diff_kinds.size(); ++i)
        if (static_cast<std::size_t>(diff_kinds[i].kind) != i)
            return false;
    return true;
}());

inline constexpr int diff_kind_weight(DiffKind k) {
    return diff_kinds[static_cast<std::size_t>(k)].weight;
}

// Rows in `Classification` declaration order, columns in `DiffKind` declaration order.
inline constexpr auto decision_table = [] {
    constexpr Outcome P = Outcome::Pass;
    constexpr Outcome F = Outcome::Fail;
    constexpr Outcome E = Outcome::Excused;
    return std::array<std::array<Outcome, diff_kind_count>, classification_count>{{
        /* Shape          */ {P, P, F, F, F, F, F, F, F},
        /* Exact          */ {P, F, F, F, F, F, F, F, F},
        /* GoldenArtifact */ {E, E, E, E, E, E, E, E, E},
        /* Nondet         */ {E, E, E, E, E, E, E, E, E},
        /* StateArtifact  */ {P, P, F, E, E, F, F, F, F},
    }};
}();

// The document lists the classifications from the strictest to the most lenient.
inline constexpr std::array<Classification, classification_count> document_class_order{
    Classification::Exact, Classification::Shape, Classification::StateArtifact,
    Classification::GoldenArtifact, Classification::Nondet};

// A classification whose every cell is Excused: its goldens are not compared at all.
inline constexpr bool is_waived(Classification c) {
    for (Outcome o : decision_table[static_cast<std::size_t>(c)])
        if (o != Outcome::Excused)
            return false;
    return true;
}

} // namespace corvane::sim::judge::detail

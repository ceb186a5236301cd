// The judge's rules as a Markdown document, printed from the tables the judge itself applies.
#include "sim/judge/detail/judge_tables.h"

namespace corvane::sim::judge {

// Builds the document in one string, taking the rows of each table from the shared arrays at call
// time, so an entry added there appears here without an edit. Entry texts go in unescaped: a bare
// `|` inside one would end its cell early.
std::string write_judge_doc() {
    std::string doc;
    doc += "### \u00a76 Normalizers (in order)\n\n";
    doc += "| # | name | description | example |\n|---|------|-------------|---------|\n";
    // The printed number is the index plus one and follows the order in which normalize_judge_text
    // applies the entries.
    for (std::size_t i = 0; i < detail::normalizers.size(); ++i) {
        const detail::Normalizer& n = detail::normalizers[i];
        doc += "| " + std::to_string(i + 1) + " | `";
        doc.append(n.name).append("` | ").append(n.description).append(" | ");
        doc.append(n.example).append(" |\n");
    }

    doc += "\n### \u00a77 DiffKind catalogue (most-severe first)\n\n";
    doc += "| DiffKind | meaning |\n|----------|---------|\n";
    for (const detail::DiffKindRow& row : detail::diff_kinds) {
        doc.append("| `").append(diff_kind_name(row.kind)).append("` | ");
        doc.append(row.meaning).append(" |\n");
    }

    doc += "\n### \u00a78 Decision table \u2014 `(Classification, DiffKind) -> Outcome`\n\n";
    doc += "| Classification \\ DiffKind |";
    for (const detail::DiffKindRow& row : detail::diff_kinds)
        doc.append(" ").append(diff_kind_name(row.kind)).append(" |");
    doc += "\n|---|";
    // One cell per kind, after the one already written for the label column, keeps this row as
    // wide as the header.
    for (std::size_t i = 0; i < detail::diff_kinds.size(); ++i)
        doc += "---|";
    doc += '\n';
    for (Classification c : detail::document_class_order) {
        doc.append("| `").append(classification_name(c)).append("` |");
        // Walks diff_kinds in the same order as the header row, which is what puts each outcome
        // under its own kind.
        for (const detail::DiffKindRow& row : detail::diff_kinds)
            doc.append(" ").append(outcome_name(judge_decision(c, row.kind))).append(" |");
        doc += '\n';
    }
    return doc;
}

} // namespace corvane::sim::judge

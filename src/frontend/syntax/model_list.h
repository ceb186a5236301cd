#pragma once
// The model listing of one file (`parse -l`): every interface, component, foreign component and
// system with its namespace-qualified name, in text order. A text the grammar rejects is still
// listed, by a tolerant scan of its braces and keywords.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::frontend::syntax {

struct ModelListEntry {
    std::string name; // qualified by its namespaces
    std::string kind; // "interface", "component", "foreign" or "system"
};
using ModelListing = std::vector<ModelListEntry>;

// Lists the models of `text` (imports are neither read nor listed).
ModelListing list_models(std::string_view text, std::string_view file_name);

} // namespace corvane::frontend::syntax

#pragma once
// The generation entry: the one way every command obtains the `Lts` of its selected model. A
// system goes to `generate_lts_for_system` (the composer); a component or interface to
// `select_lts_generator`, which runs the breadth-first search over the model's expander, or the
// vector generator when CRV_LPS2LTS is exactly "1".
#include "lib/result.h"
#include "load/loader.h"
#include "search/search.h"
#include "model/context.h"

namespace corvane::lts {

// True when the selection is a system.
bool is_system(const model::ModelContext& selection);

// The name the selection's model goes by (its declaration's name).
std::string_view model_name_of(const model::ModelContext& selection);

// For components and interfaces; a system here is an internal error.
lib::Result<SearchLts> select_lts_generator(const load::LoadedModel& model,
                                            const model::ModelContext& selection);

// For systems: the composer over the loaded syntax tree.
lib::Result<SearchLts> generate_lts_for_system(const load::LoadedModel& model,
                                               const model::ModelContext& selection);

// Both of the above, `with_tree` telling whether the caller handed over the syntax tree (only
// the system entry does).
lib::Result<SearchLts> generate_lts(const load::LoadedModel& model,
                                    const model::ModelContext& selection, bool with_tree);

} // namespace corvane::lts

#pragma once
// The generation entry: the one way every command obtains the `Lts` of its selected model. A
// system goes to the composer with the loaded syntax tree (never to the vector generator); a
// component or interface to the search's `select_lts_generator`.
#include "compose/compose.h"
#include "lib/result.h"
#include "load/loader.h"
#include "model/context.h"
#include "search/generate.h"

namespace corvane::compose {

// The composer over the loaded syntax tree, with the generation's workers, leaf compression,
// build and interpreter options.
lib::Result<search::SearchLts> generate_lts_for_system(const load::LoadedModel& model,
                                                       const model::ModelContext& selection,
                                                       const search::GenerateOptions& options,
                                                       const ComposerSwitches& switches);

// The LTS of any model: a system by the composer, anything else by `select_lts_generator`.
lib::Result<search::SearchLts> generate_model_lts(const load::LoadedModel& model,
                                                  const model::ModelContext& selection,
                                                  const search::GenerateOptions& options,
                                                  const ComposerSwitches& switches);

} // namespace corvane::compose

/*
 * Turns a selected model into an LTS by one of two routes. generate_model_lts asks
 * search::is_system first: a system goes through generate_lts_for_system, which packs the options
 * into a ComposeOptions, and anything else goes to the search. The composer switches count on the
 * system route alone, since the other call is not handed them.
 */
#include "compose/generate.h"

namespace corvane::compose {

lib::Result<search::SearchLts> generate_lts_for_system(const load::LoadedModel& model,
                                                       const model::ModelContext& selection,
                                                       const search::GenerateOptions& options,
                                                       const ComposerSwitches& switches) {
    ComposeOptions compose;
    compose.workers = options.workers;
    compose.compress_leaves = options.compress_leaves;
    compose.defer_origin = options.defer_origin;
    compose.switches = switches;
    compose.build = options.build;
    compose.exec = options.exec;
    // Of `model` only the syntax tree in `file` is passed on, beside the selection.
    return compose_system(selection, model.file, compose);
}

lib::Result<search::SearchLts> generate_model_lts(const load::LoadedModel& model,
                                                  const model::ModelContext& selection,
                                                  const search::GenerateOptions& options,
                                                  const ComposerSwitches& switches) {
    if (search::is_system(selection))
        return generate_lts_for_system(model, selection, options, switches);
    return search::select_lts_generator(model, selection, options);
}

} // namespace corvane::compose

#include "search/generate.h"

#include "search/model_expander.h"

#include "lib/failure.h"
#include "lib/utf8.h"

#include <cstdlib>
#include <variant>

namespace corvane::lts {

namespace {

bool vector_generator_chosen() {
    // Read at every call: exactly "1", nothing else.
    const char* value = std::getenv("CRV_LPS2LTS");
    return value && lib::is_valid_utf8(value) && std::string_view(value) == "1";
}

} // namespace

bool is_system(const model::ModelContext& selection) {
    return selection.model().is_system;
}

std::string_view model_name_of(const model::ModelContext& selection) {
    return selection.model().model_decl.name;
}

lib::Result<SearchLts> select_lts_generator(const load::LoadedModel& model,
                                            const model::ModelContext& selection) {
    if (vector_generator_chosen() && !is_system(selection))
        return lib::Error{"the vector state-space generator is not available in this build yet", 1};
    return generate_lts(model, selection, false);
}

lib::Result<SearchLts> generate_lts_for_system(const load::LoadedModel& model,
                                               const model::ModelContext& selection) {
    return generate_lts(model, selection, true);
}

lib::Result<SearchLts> generate_lts(const load::LoadedModel& model,
                                    const model::ModelContext& selection, bool with_tree) {
    if (is_system(selection)) {
        if (!with_tree)
            lib::internal_error("system LTS generation requires the AST File \u2014 call "
                                "generate_lts_for_system");
        return lib::Error{"the composition of systems is not available in this build yet", 1};
    }
    // The expander's `start_run` empties the caches and gives every external requires port
    // its empty queue before the initial state is captured.
    lib::Result<std::unique_ptr<StateExpander>> expander = make_model_expander(model, selection);
    if (!expander)
        return expander.error();
    SearchOptions options;
    options.model_name = std::string(model_name_of(selection));
    options.workers = selection.threads;
    options.early_stop = selection.early_stop;
    options.keep_state_records = selection.keep_state_records;
    return parallel_bfs(**expander, search_options_from_environment(std::move(options)));
}

} // namespace corvane::lts

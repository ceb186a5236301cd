/*
 * Picks the generator for a component or interface and sets up the breadth-first run: compile the
 * program, open a session, wrap it in an expander and hand that to the search. Systems are refused
 * on this path.
 */
#include "search/generate.h"

#include "exec/program.h"
#include "search/model_expander.h"
#include "model/core.h"

#include "lib/failure.h"

#include <variant>

namespace corvane::search {

bool is_system(const model::ModelContext& selection) {
    return selection.model().is_system;
}

std::string_view model_name_of(const model::ModelContext& selection) {
    return selection.model().model_decl.name;
}

lib::Result<SearchLts> select_lts_generator(const load::LoadedModel& model,
                                            const model::ModelContext& selection,
                                            const GenerateOptions& options) {
    // A system skips the vector generator even when that is chosen, and so ends in the internal
    // error of `generate_lts`.
    if (options.vector_generator && !is_system(selection))
        return vector::vector_bfs_generate(selection, options.vector, options.exec, options.report);
    return generate_lts(model, selection, options);
}

lib::Result<SearchLts> generate_lts(const load::LoadedModel& model,
                                    const model::ModelContext& selection,
                                    const GenerateOptions& options) {
    (void)model;
    if (is_system(selection))
        lib::internal_error("system LTS generation requires the AST File \u2014 call "
                            "generate_lts_for_system");
    // A fresh session for the run: its sessions start with empty scratch and records. The
    // expander's `start_run` gives every external requires port its empty queue before the
    // initial state is captured.
    exec::Session session(exec::compile_exec_program(selection.core), options.exec,
                          options.report);
    // The session moves into the expander, which stays owned here until the search returns, as the
    // search only borrows it.
    std::unique_ptr<StateExpander> expander =
        make_model_expander(selection, std::move(session));
    // Works on a copy because the caller's options are const. The four fields set below replace
    // whatever `options.search` holds for them, so setting them there has no effect.
    SearchOptions search = options.search;
    search.model_name = std::string(model_name_of(selection));
    search.workers = options.workers;
    search.early_stop = options.early_stop;
    search.records = options.records;
    return parallel_bfs(*expander, search);
}

} // namespace corvane::search

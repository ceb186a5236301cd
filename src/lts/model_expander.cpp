/*
 * Answers every call with an error and reads neither argument, so callers must test the result
 * before using an expander.
 */
#include "lts/model_expander.h"

namespace corvane::lts {

lib::Result<std::unique_ptr<StateExpander>>
make_model_expander(const load::LoadedModel& model, const model::ModelContext& selection) {
    (void)model;
    (void)selection;
    return lib::Error{"the state-space generation of components and interfaces is not available "
                      "in this build yet",
                      1};
}

} // namespace corvane::lts

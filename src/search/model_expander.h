#pragma once
// The one seam between the search and the executor: the expander of a selected component or
// interface. Each worker holds its own copy of the model context and expands a state with the
// run-to-completion executor.
#include "lib/result.h"
#include "load/loader.h"
#include "search/expander.h"
#include "model/context.h"

#include <memory>

namespace corvane::lts {

lib::Result<std::unique_ptr<StateExpander>>
make_model_expander(const load::LoadedModel& model, const model::ModelContext& selection);

} // namespace corvane::lts

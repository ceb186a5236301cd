#pragma once
// The one seam between the search and the executor: the expander of a selected component or
// interface, which will hold a copy of the model context per worker and expand a state with the
// run-to-completion executor. Until the executor is part of the build, the result is an error
// that says so; nothing else of the generation path changes when it lands.
#include "lib/result.h"
#include "load/loader.h"
#include "model/context.h"
#include "lts/expander.h"

#include <memory>

namespace corvane::lts {

lib::Result<std::unique_ptr<StateExpander>>
make_model_expander(const load::LoadedModel& model, const model::ModelContext& selection);

} // namespace corvane::lts

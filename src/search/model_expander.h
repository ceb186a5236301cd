#pragma once
// The one seam between the search and the executor: the expander of a selected component or
// interface. It owns a copy of the model context and an interpreter session; each worker's clone
// holds its own copy of the context and a fork of the session (the same compiled program,
// options and report), and expands a state with the run-to-completion executor.
#include "exec/session.h"
#include "search/expander.h"
#include "model/context.h"

#include <memory>

namespace corvane::search {

// The expander of `selection` (a component or interface) running the executor in `session`, a
// session of the selection's model. The state the executor expands is named by its final id, the
// states it creates get ids of the search.
std::unique_ptr<StateExpander> make_model_expander(model::ModelContext selection,
                                                   exec::Session session);

} // namespace corvane::search

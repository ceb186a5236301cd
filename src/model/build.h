#pragma once
// Model selection and the construction of a model context.
//
// Construction never ends the process: a name that selects no model or several, and a model
// that exceeds a construction bound, come back as a `lib::Error` whose message the command
// prints. It may run on any thread (a system's leaf contexts are built this way); its switches
// come from the caller (`BuildOptions`).
#include "frontend/syntax/ast.h"
#include "lib/result.h"
#include "load/loader.h"
#include "load/select.h"
#include "model/core.h"

#include <memory>
#include <string>
#include <variant>

namespace corvane::model {

struct BuildOptions {
    bool predicate_abstraction = false; // CRV_PRED_ABS
    bool minimise_provides = true;      // off: CRV_LPS2LTS_PROVIDES_BISIM=0
    // Tag the reachability markers of the handler and function bodies (and give every function
    // body one at its head), so that generation records which of them ran.
    bool reach_markers = false;
    // Protocol automata with more states are refused (a runaway interface).
    std::size_t max_protocol_states = kMaxProtocolStates;
    // Join this pool (contexts whose values must meet share one); null: a new pool.
    std::shared_ptr<TextPool> pool;

    friend bool operator==(const BuildOptions&, const BuildOptions&) = default;
};

// The context, or a refused selection or construction (its message lines and exit code 1).
using BuildResult = lib::Result<ModelContext>;

// Builds the context of the model `name` (components before interfaces, an exact name before
// "."-suffix matches); an empty name takes the last component, else the last interface.
BuildResult build_model_context(const frontend::syntax::File& file, const std::string& name,
                                const BuildOptions& options = {});

// The loader's road: the default model when `name` is empty, the construction, then the model
// path and the command's settings.
BuildResult select_model(const load::LoadedModel& model, const std::string& name,
                         const std::string& model_path, const load::ContextSettings& settings,
                         const BuildOptions& options = {});

} // namespace corvane::model

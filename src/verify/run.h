#pragma once
// The `verify` run: load the model, list the models to verify, and for each one select it,
// generate its LTS (in full when the fail-fast generation showed no transition error), build its
// graph and run the checks of its kind; report everything through one reporter and return the
// exit code. Nothing here reads the command line or the environment.
#include "compose/compose.h"
#include "lib/result.h"
#include "lts/lts.h"
#include "load/loader.h"
#include "load/select.h"
#include "model/context.h"
#include "search/generate.h"
#include "verify/checks.h"
#include "verify/models.h"
#include "verify/options.h"
#include "verify/profile.h"
#include "verify/report.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::verify {

// What every model selection and generation of the run receives.
struct ModelOptions {
    load::ContextSettings queues;
    search::GenerateOptions generate; // its `early_stop` is the fail-fast mode
    compose::ComposerSwitches compose;
};

struct VerifyRequest {
    std::string model_path; // as typed
    std::optional<std::string> model_name;
    std::vector<std::string> import_paths;
    bool keep_going = false;
    bool no_interfaces = false;
    bool no_unreachable = false;
    bool skip_wfc = false;
    bool json = false;
    bool verbose = false;
    unsigned debug = 0; // how often -d was given
};

// The model's LTS, with the context it was generated from.
struct Generated {
    model::ModelContext context;
    search::SearchLts lts;
};

// A failed selection or generation as a command reports it: the message names the command,
// except the composer's refusal and an error that stops the run, which stand alone.
lib::Error generation_error(std::string_view command, const lib::Error& error);

// When the fail-fast generation stopped early without showing a transition error (the checks
// would see only part of the state space), the model selected and generated again without the
// early stop; otherwise `generated` unchanged. Interfaces are never regenerated.
lib::Result<Generated> ensure_full_lts(const load::LoadedModel& model, const std::string& name,
                                       const std::string& model_path, const ModelOptions& options,
                                       Generated generated,
                                       const std::vector<std::string>& requires_ports,
                                       const CheckOptions& checks);

// The non-determinism finding of a component whose generation noted `notes` (at least one):
// the shortest way to a noted state and the note's label.
VerifyError determinism_finding(const VerifyGraph& graph, std::span<const lts::StateNote> notes,
                                std::string_view model,
                                const std::vector<std::string>& requires_ports);

// The provides interfaces of the component `context` selects, each port's protocol graph under
// its port's name, composed as compliance compares the component with them, and the port names
// in that order; none when an interface has no states (`without_states` hears which).
std::optional<std::pair<VerifyGraph, std::vector<std::string>>> composed_provides_interfaces(
    const load::LoadedModel& model, const model::ModelContext& context,
    const std::string& model_path, const ModelOptions& options,
    const std::function<void(const std::string& iface, const std::string& port)>& without_states);

// The whole command: the exit code (the loader's on a failed load, a generation failure's on a
// failed generation, else 0 or 1). Writes the summary, the bail audit and the run log, except
// after a model that stops the run, whose message alone is written (in JSON mode as the error
// record, and the summary after it). Memory that runs out: in JSON mode the error record with
// the out-of-memory line and the summary, exit code 1; in text mode std::bad_alloc goes on.
int run_verify(const VerifyRequest& request, const ModelOptions& options, const VerifyEnv& env);

} // namespace corvane::verify

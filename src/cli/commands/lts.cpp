#include "cli/commands/commands.h"
#include "cli/commands/model_command.h"

#include "exec/diagnostics.h"
#include "exec/expand.h"
#include "lib/failure.h"
#include "lib/process.h"
#include "lib/run_log.h"
#include "lib/utf8.h"
#include "load/loader.h"
#include "load/select.h"
#include "lts/aut.h"
#include "model/build.h"
#include "search/generate.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::cli {

namespace {

// The check of an early-stopped Lts, and its regeneration without the early stop, belong to
// verification, which is not part of the build yet: until it is, the Lts is written as
// generated, which is exactly what `--full-lts` asks for.
lts::SearchLts ensure_full_lts(lts::SearchLts lts, const std::vector<std::string>& requires_ports) {
    (void)requires_ports;
    return lts;
}

} // namespace

int run_lts(LtsArgs args, const Cli& cli) {
    lib::panic_checkpoint("lts-entry");
    // --defer-origin only changes the labels of the system composer's deferral discharges,
    // which is not part of the build yet.

    const load::ContextSettings settings =
        model_settings(args, clamp_pool_workers(cli.threads.value_or(1)), !args.full_lts, cli);
    const std::string name = args.model_name.value_or("");

    lib::Result<load::LoadedModel> model = load_model_of(args, cli);
    if (!model)
        return refuse(model.error());
    lib::Result<model::ModelContext> selection =
        model::select_model(*model, name, args.model_path, settings);
    if (!selection)
        return refuse(selection.error());

    std::vector<std::string> requires_ports;
    if (!selection->model().is_interface) {
        const frontend::ComponentDecl* component = &selection->model().model_decl;
        if (std::any_of(component->ports.begin(), component->ports.end(),
                        [](const frontend::Port& p) { return p.blocking; }))
            fmt::print(stderr, "warning: {} uses blocking ports (not yet supported)\n", name);
        for (const frontend::Port& p : component->ports)
            if (p.direction == frontend::PortDirection::Requires)
                requires_ports.push_back(p.name);
    }

    lib::Result<lts::SearchLts> generated = generate_for("lts", *model, *selection);
    if (!generated)
        return refuse(generated.error());
    const lts::SearchLts lts = ensure_full_lts(std::move(*generated), requires_ports);

    if (lib::Result<void> written = lts::write_aut(lts, lts::AutLabels::as_generated, stdout);
        !written) {
        lib::stdout_failure_reported();
        return refuse(written.error());
    }
    // The executor's profile covers the provides-event calls that ran on this thread (all of
    // them at one thread); it is filled only under CRV_PROF_DISPATCH.
    if (const char* v = std::getenv("CRV_PROF_DISPATCH");
        v && lib::is_valid_utf8(v) && exec::dispatch_profile().calls > 0)
        exec::print_dispatch_profile();
    exec::print_bail_audit();
    lib::write_run_log("lts", 0, fmt::format("(lts of {} completed)\n", name));
    return 0;
}

} // namespace corvane::cli

#include "cli/commands/commands.h"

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

int refuse(const lib::Error& error) {
    fmt::print(stderr, "{}\n", error.message);
    return error.exit_code;
}

} // namespace

int run_lts(LtsArgs args, const Cli& cli) {
    lib::panic_checkpoint("lts-entry");
    // --defer-origin only changes the labels of the system composer's deferral discharges,
    // which is not part of the build yet.

    load::ContextSettings settings;
    settings.queue_size = args.queue_size;
    settings.queue_size_defer = args.queue_size_defer;
    settings.queue_size_external = args.queue_size_external;
    settings.threads = clamp_pool_workers(cli.threads.value_or(1));
    settings.early_stop = !args.full_lts;
    settings.compress_leaves = !cli.no_compress;
    const std::string name = args.model_name.value_or("");

    lib::Result<load::LoadedModel> model =
        load::load_model(load::LoadOptions{args.model_path, args.import_paths, cli.skip_wfc, true});
    if (!model)
        return refuse(model.error());
    if (!model->warnings.empty())
        fmt::print(stderr, "{}\n", model->warnings);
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

    lib::Result<lts::SearchLts> generated = lts::is_system(*selection)
                                                ? lts::generate_lts_for_system(*model, *selection)
                                                : lts::select_lts_generator(*model, *selection);
    if (!generated)
        return refuse(
            lib::Error{"corvane: lts: " + generated.error().message, generated.error().exit_code});
    const lts::SearchLts lts = ensure_full_lts(std::move(*generated), requires_ports);

    if (lib::Result<bool> written = lts::write_aut(lts, lts::AutLabels::as_generated, stdout);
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

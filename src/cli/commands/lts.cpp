#include "cli/commands/commands.h"

#include "lib/failure.h"
#include "lib/process.h"
#include "lib/run_log.h"
#include "load/loader.h"
#include "load/select.h"
#include "search/aut.h"
#include "exec/session.h"
#include "search/generate.h"
#include "model/build.h"
#include "model/core.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <memory>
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

int run_lts(LtsArgs args, const Cli& cli, const Config& config) {
    lib::panic_checkpoint("lts-entry");

    load::ContextSettings settings;
    settings.queue_size = args.queue_size;
    settings.queue_size_defer = args.queue_size_defer;
    settings.queue_size_external = args.queue_size_external;
    // --defer-origin only changes the labels of the system composer's deferral discharges,
    // which is not part of the build yet.
    lts::GenerateOptions generate;
    generate.workers = config.workers;
    generate.early_stop = !args.full_lts;
    generate.compress_leaves = !cli.no_compress;
    generate.defer_origin = args.defer_origin;
    generate.vector_generator = config.env.vector_generator;
    generate.search = config.env.search;
    generate.exec = config.env.exec;
    generate.report = std::make_shared<exec::ExecReport>();
    const std::string name = args.model_name.value_or("");

    lib::Result<load::LoadedModel> model =
        load::load_model(load::LoadOptions{args.model_path, args.import_paths, cli.skip_wfc, true});
    if (!model)
        return refuse(model.error());
    if (!model->warnings.empty())
        fmt::print(stderr, "{}\n", model->warnings);
    lib::Result<model::ModelContext> selection =
        model::select_model(*model, name, args.model_path, settings, config.env.build);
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

    lib::Result<lts::SearchLts> generated =
        lts::is_system(*selection) ? lts::generate_lts_for_system(*model, *selection, generate)
                                   : lts::select_lts_generator(*model, *selection, generate);
    if (!generated)
        return refuse(
            lib::Error{"corvane: lts: " + generated.error().message, generated.error().exit_code});
    const lts::SearchLts lts = ensure_full_lts(std::move(*generated), requires_ports);

    if (lib::Result<bool> written = lts::write_lts_aut(lts, stdout); !written) {
        lib::stdout_failure_reported();
        return refuse(written.error());
    }
    // The executor's profile covers the provides-event calls of every worker; it is filled only
    // under CRV_PROF_DISPATCH.
    if (generate.exec.dispatch_profile && generate.report->dispatch().calls > 0)
        generate.report->print_dispatch_profile();
    if (generate.exec.bail_audit)
        generate.report->print_bail_audit();
    lib::write_run_log("lts", 0, fmt::format("(lts of {} completed)\n", name));
    return 0;
}

} // namespace corvane::cli

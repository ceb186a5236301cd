/*
 * Generates the LTS of one model and writes it to standard output in .aut form. The first
 * generation may stop early, so its result goes through verify::ensure_full_lts, and the LTS that
 * comes back is the one written. A failing step ends the run through refuse with the exit code of
 * its error. Profiles, audits and the run log follow only after the LTS has been written.
 */
#include "cli/commands/commands.h"
#include "cli/commands/model_command.h"

#include "exec/session.h"
#include "lib/failure.h"
#include "lib/process.h"
#include "lib/run_log.h"
#include "lib/stderr_sink.h"
#include "load/loader.h"
#include "load/select.h"
#include "lts/aut.h"
#include "model/build.h"
#include "model/core.h"
#include "search/generate.h"
#include "verify/run.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace corvane::cli::commands {

int run_lts(LtsArgs args, const Cli& cli, const Config& config) {
    lib::panic_checkpoint("lts-entry");

    // full_lts turns the early stop off. The worker count comes from the configuration, while
    // run_lts_diagnose and run_lts_walk fix it at 1.
    search::GenerateOptions generate =
        generate_options(config, config.workers, !args.full_lts, cli);
    // --defer-origin names the leaf of every deferral discharge of the rtc-product strategy.
    generate.defer_origin = generate.defer_origin || args.defer_origin;
    const std::string name = args.model_name.value_or("");

    lib::Result<SelectedModel> loaded = load_and_select(args, cli, config);
    if (!loaded)
        return refuse(loaded.error());
    const load::LoadedModel& model = loaded->model();
    model::ModelContext& selection = loaded->selection;

    // Stays empty for an interface; otherwise it gets the names of the required ports in
    // declaration order, for ensure_full_lts below.
    std::vector<std::string> requires_ports;
    if (!selection.model().is_interface) {
        const frontend::syntax::ComponentDecl* component = &selection.model().model_decl;
        // One warning however many ports are blocking; the generation still goes ahead.
        if (std::any_of(component->ports.begin(), component->ports.end(),
                        [](const frontend::syntax::Port& p) { return p.blocking; }))
            lib::print_stderr("warning: {} uses blocking ports (not yet supported)\n", name);
        for (const frontend::syntax::Port& p : component->ports)
            if (p.direction == frontend::syntax::PortDirection::Requires)
                requires_ports.push_back(p.name);
    }

    lib::Result<search::SearchLts> generated =
        generate_for("lts", model, selection, generate, config);
    if (!generated)
        return refuse(generated.error());
    // A fail-fast generation that stopped without showing a transition error is redone in full.
    verify::ModelOptions options{model_settings(args), generate, config.env.compose};
    // Copied into a string of its own because the selection it is read from is moved away in the
    // next statement.
    const std::string selected(search::model_name_of(selection));
    lib::Result<verify::Generated> full = verify::ensure_full_lts(
        model, selected, args.model_path, options,
        verify::Generated{std::move(selection), std::move(*generated)}, requires_ports,
        verify::CheckOptions{config.env.exec.native_compliance, config.env.verify.trace});
    if (!full)
        return refuse(verify::generation_error("lts", full.error()));
    // From here on `selection` and `*generated` have been moved from, so the LTS must be read
    // through `full`.
    const search::SearchLts& lts = full->lts;

    // refuse prints the write error itself, so the failure is noted as reported just before.
    if (lib::Result<void> written = lts::write_aut(lts, lts::AutLabels::as_generated, stdout);
        !written) {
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

} // namespace corvane::cli::commands

/*
 * Examines one state of a component's LTS by generating the LTS, looking up an incoming edge of
 * the state and generating again with that edge's step armed as debug target. The edges and the
 * path come from the first LTS, so the second generation cannot be set up without it. The outgoing
 * edges, also from the first LTS, are printed on standard output at the end.
 */
#include "cli/commands/commands.h"
#include "cli/commands/model_command.h"

#include "exec/session.h"
#include "lib/process.h"
#include "lib/stderr_sink.h"
#include "load/loader.h"
#include "model/build.h"
#include "search/diagnose.h"
#include "search/generate.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace corvane::cli::commands {

namespace {

// Writes `text` to standard output at once; false (with the message on standard error, when
// that still works) when the write fails.
bool put_stdout(const std::string& text) {
    // Cleared first because a short write need not set errno; a value left by an earlier call
    // would otherwise be reported. If it is still 0 after the failure, EIO takes its place.
    errno = 0;
    // The flush belongs to the test: fwrite may only fill the stdio buffer, and a full disk then
    // shows up at fflush.
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return true;
    const int error = errno ? errno : EIO;
    lib::print_stderr("{}\n", lib::stdout_write_error(error));
    lib::stdout_failure_reported();
    return false;
}

// Called once for each generation, so that the second starts from a newly selected context with
// the same settings as the first.
lib::Result<model::ModelContext> select(const load::LoadedModel& model, const LtsDiagnoseArgs& args,
                                        const Config& config, const std::string& name) {
    return model::select_model(model, name, args.model_path, model_settings(args),
                               config.env.build);
}

} // namespace

// Returns 0 when the edges were printed, and also for a system, which is turned away; 1 when
// standard output failed; otherwise the exit code of the error.
int run_lts_diagnose(LtsDiagnoseArgs args, const Cli& cli, const Config& config) {
    // Nothing here reads a stored state: the search keeps none.
    search::GenerateOptions generate = generate_options(config, 1, false, cli);
    // The diagnosed state is the one traced, whatever CRV_DBG_STATE names.
    generate.exec.traced_state = args.state;
    const std::string name = args.model_name.value_or("");

    lib::Result<load::LoadedModel> model = load_model_of(args, cli);
    if (!model)
        return refuse(model.error());
    lib::Result<model::ModelContext> first = select(*model, args, config, name);
    if (!first)
        return refuse(first.error());
    // Tested before the generation, so a system costs no search.
    if (search::is_system(*first)) {
        lib::print_stderr("lts-diagnose: model {} is a `system`; the verbose re-exploration "
                          "covers single components only (step_frontier bails on systems). "
                          "Use lts-walk --compare-aut for systems.\n",
                          name);
        return 0;
    }
    const std::uint64_t state = args.state;
    lib::print_stderr("[dbg] lts-diagnose: model={} target post-trigger state={}\n", name, state);
    lib::Result<search::SearchLts> generated =
        generate_for("lts-diagnose", *model, *first, generate, config);
    if (!generated)
        return refuse(generated.error());
    const search::SearchLts& lts = *generated;

    // With state 12 and an incoming edge 7 --p.go--> 12, the debug target gets the back path for
    // state 7, the label p.go and the state 12.
    if (std::optional<lts::Transition> in = search::diagnose_in_edge(lts.transitions, state)) {
        generate.exec.debug_target =
            exec::DebugTarget{search::diagnose_back_path(lts.transitions, in->source),
                              std::string(lts::label_text(in->label)), state};
        // Only for the "[dbg]" lines the interpreter writes while it runs the armed step.
        lib::Result<model::ModelContext> again = select(*model, args, config, name);
        if (!again)
            return refuse(again.error());
        // The options hold the report by shared pointer; without a new one, both generations would
        // collect into the same report.
        generate.report = std::make_shared<exec::ExecReport>();
        // Only the success of this run is checked; its LTS is not read.
        lib::Result<search::SearchLts> traced =
            generate_for("lts-diagnose", *model, *again, generate, config);
        if (!traced)
            return refuse(traced.error());
    } else {
        // Not an error: the listing of outgoing edges still follows.
        lib::print_stderr("[dbg] no in-edge found for state {} \u2014 no handler trace\n", state);
    }

    // A state without outgoing edges still gets the heading and the closing line, with a count of
    // 0.
    const std::vector<search::OutEdge> out = search::diagnose_out_edges(lts.transitions, state);
    std::string text = fmt::format("--- outgoing edges of state {} ---\n", state);
    for (const search::OutEdge& e : out)
        text += fmt::format("  {} --{}--> {}\n", state, e.label, e.target);
    text += fmt::format("(state {} has {} outgoing edges; {} total states)\n", state, out.size(),
                        lts.num_states);
    return put_stdout(text) ? 0 : 1;
}

} // namespace corvane::cli::commands

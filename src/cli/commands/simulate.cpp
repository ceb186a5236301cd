/*
 * Loads and selects a model, then runs it in the mode that sim::choose_mode picks from the
 * options: a trace check, a JSON or text loop, or a batch run over a trail. Each mode adjusts the
 * shared context first and only then makes its replay session from it. The trace check and the
 * loops return from inside the switch, while the two batch modes leave it and share the code after
 * it.
 */
#include "cli/commands/commands.h"
#include "cli/commands/model_command.h"

#include "lib/failure.h"
#include "lib/process.h"
#include "lib/run_log.h"
#include "lib/stderr_sink.h"
#include "load/loader.h"
#include "load/trail.h"
#include "sim/check_trace.h"
#include "sim/json_repl.h"
#include "sim/simulate.h"
#include "sim/text_repl.h"

#include <fmt/core.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corvane::cli::commands {

namespace {

sim::SimulateOptions simulate_options(const SimulateArgs& args, const Cli& cli,
                                      const Config& config) {
    sim::SimulateOptions options;
    options.trail = args.trail;
    options.check_trace = args.check_trace;
    options.repl = args.repl;
    options.json = cli.output == OutputFormat::Json;
    options.defer_any_order = args.defer_any_order;
    // Either source can turn this on; the arguments cannot turn off what the configuration has
    // set.
    options.defer_origin = args.defer_origin || config.env.defer_origin;
    options.flush = args.flush;
    options.repl_self_check = config.env.repl_self_check;
    options.engine = config.env.engine;
    options.walk = config.env.walk;
    options.exec = config.env.exec;
    // A switch of `verify` (how it checks compliance) does not change the replay: the LTS the
    // trail is walked on is the one `lts` writes.
    options.exec.native_compliance = false;
    options.system.cascade = config.env.cascade;
    options.system.build = config.env.build;
    return options;
}

} // namespace

int run_simulate(SimulateArgs args, const Cli& cli, const Config& config) {
    lib::panic_checkpoint("simulate-entry");
    // Built before the load because a failed load already needs the mode to decide how to report.
    const sim::SimulateOptions options = simulate_options(args, cli, config);

    lib::Result<load::LoadedModel> model = load_model_of(args, cli);
    if (!model) {
        const lib::Error& error = model.error();
        const std::string text = error.message + "\n";
        // A JSON client gets the error through write_repl_error as well; standard error and the
        // run log receive the text in every mode.
        if (sim::choose_mode(options) == sim::SimulateMode::JsonRepl)
            sim::write_repl_error(error.message);
        lib::write_stderr(text);
        lib::write_run_log("simulate", error.exit_code, text);
        return error.exit_code;
    }
    lib::Result<model::ModelContext> selection = select_model_of(args, *model, config);
    if (!selection)
        return refuse(selection.error());
    model::ModelContext& ctx = *selection;
    // Set before the switch, since each branch makes its session from this context.
    sim::set_run_switches(ctx, options);

    switch (sim::choose_mode(options)) {
    case sim::SimulateMode::CheckTrace: {
        // Comes before replay_session, here and in both loops; the batch modes do not set the
        // extend mode.
        sim::set_extend_mode(ctx, 1);
        // The expected trace goes through the same reader as a batch trail.
        lib::Result<std::vector<std::string>> golden = load::read_trail(options.check_trace);
        if (!golden)
            return refuse(golden.error());
        replay::engine::ReplaySession rs = sim::replay_session(ctx, options);
        return sim::check_trace(*model, ctx, std::move(*golden), rs);
    }
    case sim::SimulateMode::JsonRepl: {
        sim::set_extend_mode(ctx, 1);
        replay::engine::ReplaySession rs = sim::replay_session(ctx, options);
        const int code =
            sim::json_repl_loop(rs, *model, ctx, {.self_check = options.repl_self_check});
        if (code == 1)
            lib::stdout_failure_reported(); // the client went away: nothing to tell it
        return code;
    }
    case sim::SimulateMode::TextRepl: {
        sim::set_extend_mode(ctx, 1);
        replay::engine::ReplaySession rs = sim::replay_session(ctx, options);
        // open_line_input is passed uncalled, which leaves it to the loop to call it.
        return sim::text_repl_loop(*model, ctx, rs, sim::open_line_input);
    }
    // Both leave the switch; below, options.json chooses between their runners.
    case sim::SimulateMode::BatchJson:
    case sim::SimulateMode::Batch:
        break;
    }

    lib::Result<std::vector<std::string>> trail = load::read_trail(options.trail);
    if (!trail)
        return refuse(trail.error());
    replay::engine::ReplaySession rs = sim::replay_session(ctx, options);
    // The two runners have the same signature, so one call serves both.
    const auto run = options.json ? sim::run_batch_json : sim::run_batch_text;
    const sim::BatchOutcome outcome = run(*model, ctx, rs, *trail, args.model_name.value_or(""),
                                          stdout, stderr);
    // An outcome that stays out of the run log returns its exit code at once, skipping the
    // standard output handling below.
    if (!outcome.writes_run_log)
        return outcome.exit_code;
    // For the outcomes that remain, exit code 1 is taken as a failure of standard output and noted
    // before the log is written.
    if (outcome.exit_code == 1)
        lib::stdout_failure_reported();
    lib::write_run_log("simulate", outcome.exit_code, outcome.run_log);
    return outcome.exit_code;
}

} // namespace corvane::cli::commands

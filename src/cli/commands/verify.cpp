/*
 * Turns the parsed arguments of verify, the global flags and the run's configuration into the
 * options, environment and request that verify::run_verify takes, and hands its return value back
 * as the command's own.
 */
#include "cli/commands/commands.h"
#include "cli/commands/model_command.h"

#include "lib/failure.h"
#include "verify/run.h"

namespace corvane::cli::commands {

int run_verify(VerifyArgs args, const Cli& cli, const Config& config) {
    lib::panic_checkpoint("verify-entry");
    verify::ModelOptions options;
    // Reads args while it is still whole, so it has to stay ahead of the moves into the request.
    options.queues = model_settings(args);
    // An absent or 0 `--threads` leaves a model its own single worker.
    options.generate = generate_options(config, config.workers, !args.full_lts, cli);
    options.compose = composer_switches(config);
    verify::VerifyEnv env = config.env.verify;
    // The variable table stores this switch with the executor's options, so it is copied across
    // here.
    env.native_compliance = config.env.exec.native_compliance;
    env.tools = config.env.tools;

    verify::VerifyRequest request;
    request.model_path = std::move(args.model_path);
    request.model_name = std::move(args.model_name);
    request.import_paths = std::move(args.import_paths);
    request.keep_going = args.keep_going;
    request.no_interfaces = args.no_interfaces;
    request.no_unreachable = args.no_unreachable;
    request.skip_wfc = cli.skip_wfc;
    request.json = cli.output == OutputFormat::Json;
    request.verbose = cli.verbose;
    request.debug = cli.debug;
    return verify::run_verify(request, options, env);
}

} // namespace corvane::cli::commands

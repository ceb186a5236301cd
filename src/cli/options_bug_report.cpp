// the arguments of `bug-report`.
#include "cli/options.h"

namespace corvane::cli {

// Declares the arguments of `bug-report` and turns the parse result into a record of optional
// values, a list of import directories and plain flags. Two pairs of options are refused during
// parsing, through exclusions tied to the option objects, so the filling function copies values
// without checking them against each other. Nothing is marked as required, so a call without
// arguments parses too.
Command& augment_bug_report_args(Command& cmd) {
    cmd.value("out", "-o,--out", "FILE",
              "Output path; extension picks format (.zip / .tar.gz / .tgz / .tar)",
              ValueType::Path);
    // Unlike the shared `--model` option, which selects a component by name, this one takes a
    // file. The reference is kept for an exclusion declared further down.
    CLI::Option& model =
        cmd.value("model", "--model", "TVN", "Include this .tvn file (flattened via `parse -E`)",
                  ValueType::Path);
    cmd.repeatable("imports", "-I,--import", "DIR", "Import directory for --model (repeatable)",
                   ValueType::Path);
    CLI::Option& anonymize = cmd.flag("anonymize", "--anonymize",
                                      "Force-anonymize the model (skips the anonymize prompt)");
    // An exclusion in CLI11 holds in both directions, so this one call refuses the pair in
    // whichever order the two flags are given. With neither flag both fields are false, which is
    // the third case the record can express: no choice made yet.
    cmd.flag("no_anonymize", "--no-anonymize",
             "Force-DO-NOT-anonymize the model (skips the anonymize prompt)")
        .excludes(&anonymize);
    cmd.value("panic_log", "--panic-log", "FILE",
              "Include this captured panic stderr (overrides last-panic.log auto-pickup)",
              ValueType::Path);
    // May be given together with `--panic-log`: that option names a file, this one only turns off
    // the automatic pickup.
    cmd.flag("no_last_panic", "--no-last-panic", "Skip auto-pickup of last-panic.log");
    cmd.value("capture_output", "--capture-output", "FILE",
              "Include this captured run output (overrides last-run.log auto-pickup)",
              ValueType::Path);
    cmd.flag("no_last_run", "--no-last-run", "Skip auto-pickup of last-run.log");
    cmd.flag("no_infer", "--no-infer", "Skip argv inference from last-{panic,run}.log");
    cmd.value("description", "--description", "TEXT", "Free-text \"what went wrong\" note",
              ValueType::Text);
    cmd.flag("no_env", "--no-env", "Skip env-var collection (privacy override)");
    cmd.flag("yes", "-y,--yes",
             "Non-interactive: skip all prompts, take each default. The \"include source\" default "
             "is NO unless --model was explicit or --include-source was passed, so scripted runs "
             "never bundle source by accident");
    cmd.flag("include_source", "--include-source",
             "Force \"yes\" to the source-inclusion prompt \u2014 explicitly opts a "
             "non-interactive run into bundling the inferred model. No effect when source is "
             "already locked in via `--model`. Pair with `--yes` for CI use")
        .excludes(&model);
    return cmd;
}

BugReportArgs bug_report_args_from_matches(const Matches& m) {
    BugReportArgs a;
    a.out = m.optional_path("out");
    a.model = m.optional_path("model");
    a.panic_log = m.optional_path("panic_log");
    a.capture_output = m.optional_path("capture_output");
    a.description = m.optional_text("description");
    a.imports = m.paths("imports");
    a.anonymize = m.flag("anonymize");
    a.no_anonymize = m.flag("no_anonymize");
    a.no_last_panic = m.flag("no_last_panic");
    a.no_last_run = m.flag("no_last_run");
    a.no_infer = m.flag("no_infer");
    a.no_env = m.flag("no_env");
    a.yes = m.flag("yes");
    a.include_source = m.flag("include_source");
    return a;
}

} // namespace corvane::cli

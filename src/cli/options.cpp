// The arguments of every subcommand: `augment_X_args` declares them on the subcommand's
// description, `X_args_from_matches` fills the record from its parse result.
#include "cli/options.h"

namespace corvane::cli {

// ---------------------------------------------------------------------------------------------
// The shared model options, and the arguments of `lts`.

void declare_model_path(Command& cmd, const char* help) {
    cmd.positional("model_path", "MODEL_PATH", help, true, ValueType::Text);
}

void declare_model_name(Command& cmd, const char* help) {
    cmd.value("model_name", "-m,--model", "MODEL", help, ValueType::Text);
}

void declare_import_paths(Command& cmd, const char* help) {
    cmd.repeatable("import_paths", "-I,--import", "DIR", help, ValueType::Text);
}

void declare_queue_sizes(Command& cmd, const char* event, const char* defer, const char* external) {
    cmd.value("queue_size", "-q,--queue-size", "N", event, ValueType::Unsigned);
    cmd.value("queue_size_defer", "--queue-size-defer", "N", defer, ValueType::Unsigned);
    cmd.value("queue_size_external", "--queue-size-external", "N", external, ValueType::Unsigned);
}

Command& augment_lts_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd);
    declare_import_paths(cmd);
    declare_queue_sizes(cmd, model_help::queue_size, model_help::queue_size_defer,
                        model_help::queue_size_external);
    cmd.flag("full_lts", "--full-lts",
             "Emit the full LTS instead of the fail-fast one. By default `lts` stops exploration "
             "on the first error edge \u2014 the same (possibly truncated) graph `verify` consumes "
             "\u2014 so the two commands agree. `--full-lts` forces a complete exploration of "
             "every reachable state");
    cmd.flag("defer_origin", "--defer-origin",
             "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
             "RTC-product system LTS. OFF by default (bare `<defer>`, matching tvn). No effect on "
             "non-system models");
    cmd.set_help_when_bare(true);
    return cmd;
}

LtsArgs lts_args_from_matches(const Matches& m) {
    LtsArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.import_paths = m.texts("import_paths");
    queue_sizes_from_matches(a, m);
    a.full_lts = m.flag("full_lts");
    a.defer_origin = m.flag("defer_origin");
    return a;
}

// ---------------------------------------------------------------------------------------------
// The arguments of `parse`, `inspect-ports` and `trace`.

Command& augment_parse_args(Command& cmd) {
    declare_model_path(cmd);
    declare_import_paths(cmd);
    CLI::Option& preprocess =
        cmd.flag("preprocess", "-E,--preprocess",
                 "Resolve imports and write the flattened source to stdout (gcc-style "
                 "preprocessor mode). Skips WFC");
    CLI::Option& no_directives = cmd.flag(
        "no_directives", "-D,--no-directives",
        "With `-E`: omit the `#file`/`#imported` directive lines, emitting only the "
        "concatenated source. Re-parsing such output loses the per-file (line, col) tracking "
        "\u2014 locations report against the flattened stream instead of the original sources");
    cmd.needs(no_directives, preprocess);
    cmd.flag("list_models", "-l,--list-models",
             "Print `<name> <type>` for each model declared in FILE \u2014 one per line, in source "
             "order \u2014 then exit. `<type>` is one of `interface`, `component`, `foreign`, "
             "`system`. Only models declared in FILE are listed (imports are not resolved), "
             "mirroring `tvn parse --list-models`");
    cmd.set_help_when_bare(true);
    return cmd;
}

ParseArgs parse_args_from_matches(const Matches& m) {
    ParseArgs a;
    a.model_path = m.text("model_path");
    a.import_paths = m.texts("import_paths");
    a.preprocess = m.flag("preprocess");
    a.no_directives = m.flag("no_directives");
    a.list_models = m.flag("list_models");
    return a;
}

Command& augment_inspect_ports_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd,
                       "Restrict introspection to model MODEL (e.g. `-m hello_bool`). When omitted "
                       "the subcommand picks a default the same way `verify` does (the file's "
                       "main-component / iface)");
    declare_import_paths(cmd);
    cmd.set_help_when_bare(true);
    return cmd;
}

InspectPortsArgs inspect_ports_args_from_matches(const Matches& m) {
    InspectPortsArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.import_paths = m.texts("import_paths");
    return a;
}

Command& augment_trace_args(Command& cmd) {
    cmd.positional("file", "FILE", "Trace input FILE (default: stdin)", false, ValueType::Text);
    return cmd;
}

TraceArgs trace_args_from_matches(const Matches& m) {
    TraceArgs a;
    a.file = m.optional_text("file");
    return a;
}

// ---------------------------------------------------------------------------------------------
// The arguments of `lts-diagnose`.

Command& augment_lts_diagnose_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd, "Select component by name");
    declare_import_paths(cmd);
    CLI::Option& state = cmd.value(
        "state", "--state", "N",
        "Post-trigger LTS state id whose handler exploration to trace verbosely (the state "
        "the trigger event lands on; find it with `lts-walk --compare-aut`). Equivalent to "
        "`CRV_DBG_STATE`",
        ValueType::Unsigned);
    cmd.require(state);
    declare_queue_sizes(cmd, "Event queue size", "Defer queue size", "External queue size");
    cmd.set_help_when_bare(true);
    return cmd;
}

LtsDiagnoseArgs lts_diagnose_args_from_matches(const Matches& m) {
    LtsDiagnoseArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.import_paths = m.texts("import_paths");
    a.state = m.unsigned_value("state");
    queue_sizes_from_matches(a, m);
    return a;
}

// ---------------------------------------------------------------------------------------------
// The arguments of `traces` and `verify`.

Command& augment_traces_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd);
    declare_import_paths(cmd);
    cmd.value(
        "output_dir", "-o,--output-dir", "DIR",
        "Write traces to DIR as `<model>.trace.<N>` (default \".\"); `-` writes all traces to "
        "stdout. (Long form is `--output-dir`; the global `--output` selects the text/json "
        "report mode.)",
        ValueType::Text);
    cmd.flag("flush", "-f,--flush", "Include `<flush>` events in the traces");
    cmd.flag("illegal", "-i,--illegal", "Include traces that lead to an illegal");
    declare_queue_sizes(cmd, model_help::queue_size, model_help::queue_size_defer,
                        model_help::queue_size_external);
    cmd.flag("defer_origin", "--defer-origin",
             "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
             "system LTS. OFF by default (bare `<defer>`). Replay such traces with `simulate "
             "--defer-origin`. No effect on non-system models");
    cmd.set_help_when_bare(true);
    return cmd;
}

TracesArgs traces_args_from_matches(const Matches& m) {
    TracesArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.output_dir = m.optional_text("output_dir");
    a.import_paths = m.texts("import_paths");
    queue_sizes_from_matches(a, m);
    a.flush = m.flag("flush");
    a.illegal = m.flag("illegal");
    a.defer_origin = m.flag("defer_origin");
    return a;
}

Command& augment_verify_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd, "Restrict verification to model MODEL");
    declare_import_paths(cmd);
    cmd.flag("keep_going", "-k,--keep-going",
             "Keep verifying after finding an error (default: stop on first)");
    cmd.flag("no_interfaces", "--no-interfaces", "Skip interface verification");
    cmd.flag("no_unreachable", "-U,--no-unreachable", "Skip the unreachable code check");
    declare_queue_sizes(cmd, model_help::queue_size, model_help::queue_size_defer,
                        model_help::queue_size_external);
    cmd.flag("full_lts", "--full-lts",
             "Explore the full LTS instead of stopping at the first error edge. Verify is "
             "fail-fast by default (it stops exploring once a reachable error is found, which is "
             "all the report needs); `--full-lts` forces a complete exploration of every "
             "reachable state. Same flag as `lts`");
    cmd.set_help_when_bare(true);
    return cmd;
}

VerifyArgs verify_args_from_matches(const Matches& m) {
    VerifyArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.import_paths = m.texts("import_paths");
    queue_sizes_from_matches(a, m);
    a.keep_going = m.flag("keep_going");
    a.no_interfaces = m.flag("no_interfaces");
    a.no_unreachable = m.flag("no_unreachable");
    a.full_lts = m.flag("full_lts");
    return a;
}

// ---------------------------------------------------------------------------------------------
// The arguments of `lts-walk` and `simulate`.

namespace {
const char* const trail_help = "Read trace from FILE (default: stdin)";
}

Command& augment_lts_walk_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd);
    declare_import_paths(cmd);
    cmd.value("trail", "-t,--trail", "FILE", trail_help, ValueType::Text);
    declare_queue_sizes(cmd, "Event queue size", "Defer queue size", "External queue size");
    cmd.flag("show_eligible", "--show-eligible", "Print weak-outgoing label set at each step");
    cmd.flag("state_as_tau", "--state-as-tau",
             "Treat `port.<state>(...)` labels as tau when looking for the next step (off by "
             "default \u2014 ltscompare's `--tau` only covers `<flush>`)");
    cmd.value("compare_aut", "--compare-aut", "FILE",
              "Walk the same trace through a second LTS read from FILE (Aldebaran .aut) and at "
              "every step diff the weak-refusal sets. Halts on the first non-empty diff, dumping "
              "the full state context. Use to localize structural divergence vs. a tvn/golden LTS",
              ValueType::Text);
    cmd.set_help_when_bare(true);
    return cmd;
}

LtsWalkArgs lts_walk_args_from_matches(const Matches& m) {
    LtsWalkArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.trail = m.optional_text("trail");
    a.compare_aut = m.optional_text("compare_aut");
    a.import_paths = m.texts("import_paths");
    queue_sizes_from_matches(a, m);
    a.show_eligible = m.flag("show_eligible");
    a.state_as_tau = m.flag("state_as_tau");
    return a;
}

Command& augment_simulate_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd);
    declare_import_paths(cmd);
    cmd.value("trail", "-t,--trail", "FILE", trail_help, ValueType::Text);
    declare_queue_sizes(cmd, model_help::queue_size, model_help::queue_size_defer,
                        model_help::queue_size_external);
    cmd.flag("repl", "--repl",
             "REPL mode: stay running, after each RTC print the `(eligible \u2026)` menu (to "
             "stderr) and read the next environment choice from stdin (one event per line); the "
             "chosen event is executed and driven to the end of its RTC (or to a valued "
             "requires-call awaiting a reply value). The canonical simulate output goes to stdout; "
             "`quit`/EOF ends the session. Environment choices in, produced events + verdicts "
             "deduced. On a terminal the prompt offers Tab completion of the eligible events, "
             "command history, and a `help` command");
    cmd.value("check_trace", "--check-trace", "FILE",
              "Test the REPL against a golden trace FILE: drive the interactive engine using the "
              "trace as the \"user\" \u2014 at each turn the next env-choosable trace event is "
              "selected (it MUST be eligible), the RTC is executed, and each produced event is "
              "matched against the head of the trace (a mismatch fails with exit 1). The canonical "
              "simulate output is printed to stdout so it can be diffed against the golden "
              "`simulate.N`. Implies `--repl`",
              ValueType::Text);
    cmd.flag("defer_any_order", "--defer-any-order",
             "Follow the trace's defer discharge order instead of assuming a global defer FIFO. "
             "The system LTS is over-approximating (the FIFO is not modelled \u2014 too "
             "expensive), so with this flag every valid LTS-generated trace renders rather than "
             "bailing on a non-FIFO cross-leaf discharge. See docs/global_defer_sync.md");
    cmd.flag("defer_origin", "--defer-origin",
             "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
             "RTC-product system LTS. OFF by default (bare `<defer>`). A trace generated with this "
             "flag must be replayed with it; selfcheck uses it on both ends. Has no effect on "
             "non-system models");
    cmd.flag("flush", "-f,--flush",
             "Explicit-flush mode: the model's traces were cut with `(flush #t)` (tvn META), so "
             "the interactive Extend renderer auto-produces the `p.<flush>` after every queue "
             "drain \u2014 mirroring `tvn traces --flush`. Without it a drain renders silently "
             "(batch's flush-less spelling). See flush_mode");
    cmd.set_help_when_bare(true);
    return cmd;
}

SimulateArgs simulate_args_from_matches(const Matches& m) {
    SimulateArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.trail = m.optional_text("trail");
    a.check_trace = m.optional_text("check_trace");
    a.import_paths = m.texts("import_paths");
    queue_sizes_from_matches(a, m);
    a.repl = m.flag("repl");
    a.defer_any_order = m.flag("defer_any_order");
    a.defer_origin = m.flag("defer_origin");
    a.flush = m.flag("flush");
    return a;
}

// ---------------------------------------------------------------------------------------------
// The arguments of `anonymize` and `sim-judge`.

Command& augment_anonymize_args(Command& cmd) {
    cmd.positional("model_path", "MODEL_PATH",
                   "Path to the `.tvn` source file to anonymize. Use `-` to read from stdin "
                   "(matches the convention of `parse -E`'s output \u2192 pipeline use)",
                   true, ValueType::Text);
    cmd.set_help_when_bare(true);
    return cmd;
}

Command& augment_sim_judge_args(Command& cmd) {
    cmd.positional("golden", "GOLDEN", "Reference (golden) output file", false, ValueType::Text);
    cmd.positional("ours", "OURS", "Our output file to judge", false, ValueType::Text);
    cmd.value("class", "--class", "CLASS",
              "Classification: shape (default) | exact | goldenartifact | nondet | stateartifact. "
              "When omitted, a `<golden>.judge` sidecar (first non-comment line) supplies the "
              "per-(model,trace) class",
              ValueType::Text);
    cmd.flag("emit_doc", "--emit-doc",
             "Emit the normative doc sections (\u00a76/\u00a77/\u00a78) from the code, for the "
             "drift check (scripts/check_judge_doc.sh). Ignores golden/ours");
    return cmd;
}

SimJudgeArgs sim_judge_args_from_matches(const Matches& m) {
    SimJudgeArgs a;
    a.golden = m.optional_text("golden");
    a.ours = m.optional_text("ours");
    a.class_ = m.optional_text("class");
    a.emit_doc = m.flag("emit_doc");
    return a;
}

// ---------------------------------------------------------------------------------------------
// The arguments of `bug-report`.

Command& augment_bug_report_args(Command& cmd) {
    cmd.value("out", "-o,--out", "FILE",
              "Output path; extension picks format (.zip / .tar.gz / .tgz / .tar)",
              ValueType::Path);
    CLI::Option& model =
        cmd.value("model", "--model", "TVN", "Include this .tvn file (flattened via `parse -E`)",
                  ValueType::Path);
    cmd.repeatable("imports", "-I,--import", "DIR", "Import directory for --model (repeatable)",
                   ValueType::Path);
    CLI::Option& anonymize = cmd.flag("anonymize", "--anonymize",
                                      "Force-anonymize the model (skips the anonymize prompt)");
    CLI::Option& no_anonymize =
        cmd.flag("no_anonymize", "--no-anonymize",
                 "Force-DO-NOT-anonymize the model (skips the anonymize prompt)");
    cmd.excludes(no_anonymize, anonymize);
    cmd.value("panic_log", "--panic-log", "FILE",
              "Include this captured panic stderr (overrides last-panic.log auto-pickup)",
              ValueType::Path);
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
    CLI::Option& include_source =
        cmd.flag("include_source", "--include-source",
                 "Force \"yes\" to the source-inclusion prompt \u2014 explicitly opts a "
                 "non-interactive run into bundling the inferred model. No effect when source is "
                 "already locked in via `--model`. Pair with `--yes` for CI use");
    cmd.excludes(include_source, model);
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

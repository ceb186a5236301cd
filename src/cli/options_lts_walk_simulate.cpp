// the arguments of `lts-walk` and `simulate`.
#include "cli/options.h"

namespace corvane::cli {

namespace {
// Declares and fills the arguments of two subcommands that take a model and a trace, `lts-walk`
// and `simulate`. Both build on the shared model options and add the same `--trail` option, whose
// help text is held here so that the two stay alike. Each fill function copies what was given and
// draws no conclusions from combinations of options; that is left to the code that receives the
// record.
const char* const trail_help = "Read trace from FILE (default: stdin)";
}

Command& augment_lts_walk_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd);
    declare_import_paths(cmd);
    // Left optional, with no file name put in its place: the absence itself is what tells the
    // handler to read stdin.
    cmd.value("trail", "-t,--trail", "FILE", trail_help, ValueType::Text);
    declare_queue_sizes(cmd, "Event queue size", "Defer queue size", "External queue size");
    cmd.flag("show_eligible", "--show-eligible", "Print weak-outgoing label set at each step");
    cmd.flag("state_as_tau", "--state-as-tau",
             "Treat `port.<state>(...)` labels as tau when looking for the next step (off by "
             "default \u2014 ltscompare's `--tau` only covers `<flush>`)");
    // The second LTS is compared with the model's own and does not replace it, so model_path stays
    // required with this option as well.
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
    // The choices come from stdin, and a missing `--trail` also means stdin, so the handler has to
    // settle which of the two uses the stream.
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
    // Matters for a trace in which two leaves discharge their defers in another order than a
    // single global queue would give; a trace that keeps to that order does not depend on it.
    cmd.flag("defer_any_order", "--defer-any-order",
             "Follow the trace's defer discharge order instead of assuming a global defer FIFO. "
             "The system LTS is over-approximating (the FIFO is not modelled \u2014 too "
             "expensive), so with this flag every valid LTS-generated trace renders rather than "
             "bailing on a non-FIFO cross-leaf discharge. See docs/global_defer_sync.md");
    // The tag is part of the label, so `<defer>` and `<defer:<inst>>` are different labels and a
    // trace made with one setting does not match under the other. Nothing at this stage can notice
    // a mismatch, because only the command line is looked at here, not the trace.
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
    // Holds the flag alone: `simulate m.tvn --check-trace t` gives repl false and check_trace set,
    // so code that asks whether the interactive engine is wanted has to look at both.
    a.repl = m.flag("repl");
    a.defer_any_order = m.flag("defer_any_order");
    a.defer_origin = m.flag("defer_origin");
    a.flush = m.flag("flush");
    return a;
}

} // namespace corvane::cli

// the arguments of `anonymize` and `sim-judge`.
#include "cli/options.h"

namespace corvane::cli {

// Declares the command-line arguments of two subcommands and copies the second one's parse result
// into its record. The id string that opens each declaration is the key the filling function reads
// the value back by, so both sides must spell it alike; the compiler does not check this.
Command& augment_anonymize_args(Command& cmd) {
    cmd.positional("model_path", "MODEL_PATH",
                   "Path to the `.tvn` source file to anonymize. Use `-` to read from stdin "
                   "(matches the convention of `parse -E`'s output \u2192 pipeline use)",
                   true, ValueType::Text);
    cmd.set_help_when_bare(true);
    return cmd;
}

// Both files are optional to the parser, as `--emit-doc` does without them. A plain judging run
// therefore has to check for itself that golden and ours are set.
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

} // namespace corvane::cli

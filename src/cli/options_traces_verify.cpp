// the arguments of `traces` and `verify`.
#include "cli/options.h"

namespace corvane::cli {

// Declares and fills the arguments of `traces` and `verify`. Both start from the shared model
// options and the three queue sizes; what differs is mainly a set of flags, each copied to a field
// of its own. No option here needs or excludes another, so every combination of flags reaches the
// handler.
Command& augment_traces_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd);
    declare_import_paths(cmd);
    // A value of `-` means stdout, so the handler has to test for it before using the text as a
    // directory. The default "." is not passed to the parser: without the option the field carries
    // no directory.
    cmd.value(
        "output_dir", "-o,--output-dir", "DIR",
        "Write traces to DIR as `<model>.trace.<N>` (default \".\"); `-` writes all traces to "
        "stdout. (Long form is `--output-dir`; the global `--output` selects the text/json "
        "report mode.)",
        ValueType::Text);
    cmd.flag("flush", "-f,--flush", "Include `<flush>` events in the traces");
    // Case matters: `-i` is this flag, `-I` is the import option.
    cmd.flag("illegal", "-i,--illegal", "Include traces that lead to an illegal");
    declare_queue_sizes(cmd, model_help::queue_size, model_help::queue_size_defer,
                        model_help::queue_size_external);
    // When off, the discharge edges of two different leaves carry the same bare label, so a trace
    // does not show which leaf was meant.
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
    // Separate from `--keep-going`: this flag governs how much of the state graph is explored,
    // that one whether verification carries on after an error. Either can be given without the
    // other.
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

} // namespace corvane::cli
